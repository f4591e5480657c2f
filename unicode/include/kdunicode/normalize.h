#pragma once
// Unicode normalisation of wide (UTF-16) text: NFD, NFC, NFKD, NFKC.
#include <kdunicode/unicode.h>

#include <kdbase/wstring.h>

namespace kdunicode {

enum class normalization_form : int { none = 0, nfd = 1, nfc = 2, nfkd = 3, nfkc = 4 };

// Answers of normalization_quick_check.
inline constexpr int quick_check_no = 0;
inline constexpr int quick_check_yes = 1;
inline constexpr int quick_check_maybe = 2;

// Whether the text is already in the form: quick_check_yes, _no or _maybe.
// Callers normalise unless the answer is yes. The option takes keep_hangul and
// keep_cjk_compat.
int normalization_quick_check(const corvo::wstring& text, normalization_form form, int option);

// The text in the form (a copy for normalization_form::none). Malformed UTF-16 is
// accepted: unpaired surrogates pass through.
corvo::wstring normalize(const corvo::wstring& text, normalization_form form, int option);

// Sorts every run of non-starters by combining class, stably. True when anything moved.
bool canonical_reorder(corvo::wstring& text);

// Canonical composition of text that is already decomposed and reordered. True
// when anything was composed.
bool compose(corvo::wstring& text, int option);

}  // namespace kdunicode
