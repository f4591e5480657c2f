/*
 * Normalises text in three passes. Each code point, as step_at reads it, is fully decomposed into
 * a UTF-16 buffer by the recursive append_decomposed. The buffer then becomes a vector of code
 * points, and each run of non-starters is stably sorted by combining class. For NFC and NFKC the
 * vector is then canonically composed in place before it is written back as UTF-16.
 * normalization_quick_check reads the text once with the same step_at rules, and canonical_reorder
 * and compose run the later passes on their own.
 */
#include "lookup.h"

#include <kdunicode/normalize.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kdunicode {

namespace {

// Lies above U+10FFFF, so it is never a real code point; append_decomposed copies its units
// without a lookup.
constexpr std::uint32_t broken_pair = 0xFFFFFFFF;

bool is_high_surrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// One code point of a text as the quick check and the decomposition step see it:
// a high surrogate followed by anything but a low surrogate is one broken code
// point of two units.
struct unit_step {
    std::uint32_t code_point;
    std::size_t length;
};

// A valid pair is combined, e.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone
// high surrogate in the last unit is a one-unit step with its own value, and a high surrogate
// before any other unit swallows that unit into a broken_pair.
unit_step step_at(const char16_t* units, std::size_t count, std::size_t i) {
    const char16_t u = units[i];
    if (is_high_surrogate(u) && i + 1 < count) {
        const char16_t next = units[i + 1];
        if (is_low_surrogate(next))
            return {0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) + (next - 0xDC00u), 2};
        return {broken_pair, 2};
    }
    return {u, 1};
}

// Pairs become one code point; unpaired surrogates stay code points of their own.
std::vector<std::uint32_t> to_code_points(const corvo::wstring& text) {
    // Unlike step_at, a high surrogate without a low one becomes a code point of its own, and the
    // unit after it is read separately.
    std::vector<std::uint32_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (is_high_surrogate(u) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            out.push_back(0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
            ++i;
        } else {
            out.push_back(u);
        }
    }
    return out;
}

// Unpaired surrogates are at most 0xFFFF and go back out as single units, so they survive the
// round trip; only values above U+10FFFF become U+FFFD.
corvo::wstring to_utf16(const std::vector<std::uint32_t>& cps) {
    corvo::wstring out;
    out.reserve(cps.size());
    for (auto cp : cps) {
        if (cp <= 0xFFFF) {
            out += static_cast<char16_t>(cp);
        } else if (cp <= 0x10FFFF) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += u'\uFFFD';
        }
    }
    return out;
}

std::uint8_t class_of(std::uint32_t cp) {
    return detail::record_of(cp).combining_class;
}

// Stable sort of every run of non-starters by combining class.
bool reorder(std::vector<std::uint32_t>& cps) {
    // Compares only the class, so stable_sort keeps marks of equal class in their order; starters
    // end each run and never move.
    auto by_class = [](std::uint32_t a, std::uint32_t b) { return class_of(a) < class_of(b); };
    bool moved = false;
    std::size_t i = 0;
    while (i < cps.size()) {
        if (class_of(cps[i]) == 0) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < cps.size() && class_of(cps[end]) != 0) ++end;
        // A sort per run keeps long runs of marks from costing quadratic time.
        const auto first = cps.begin() + static_cast<std::ptrdiff_t>(i);
        const auto last = cps.begin() + static_cast<std::ptrdiff_t>(end);
        // Sorting only unsorted runs makes moved true just when something changed, and
        // canonical_reorder uses that to leave the text alone.
        if (!std::is_sorted(first, last, by_class)) {
            std::stable_sort(first, last, by_class);
            moved = true;
        }
        i = end;
    }
    return moved;
}

// Canonical composition: a character joins the last starter unless something
// between them blocks it (a starter, or a mark of the same or a higher class).
bool compose_code_points(std::vector<std::uint32_t>& cps, int option) {
    // Fewer than two code points can never form a pair.
    if (cps.size() < 2) return false;
    bool composed = false;
    std::size_t starter_pos = 0;
    std::uint32_t starter = cps[0];
    // A text that begins with a non-starter has nothing to compose it with.
    int last_class = class_of(starter) == 0 ? 0 : 256;
    std::size_t out = 1;
    for (std::size_t i = 1; i < cps.size(); ++i) {
        const std::uint32_t ch = cps[i];
        const int cc = class_of(ch);
        // last_class is the class of the last character kept; a composed character is dropped by
        // continue and does not update it. So in A, acute (230), grave (230), the acute joins A,
        // and the grave is then tested against class 0 too.
        if (last_class == 0 || last_class < cc) {
            const std::int32_t composite = compose_pair(starter, ch, option);
            if (composite >= 0) {
                starter = static_cast<std::uint32_t>(composite);
                cps[starter_pos] = starter;
                composed = true;
                continue;
            }
        }
        // A starter that did not compose becomes the new target; starter_pos is its index in the
        // compacted output.
        if (cc == 0) {
            starter_pos = out;
            starter = ch;
        }
        last_class = cc;
        // out never passes i, so compacting in place never overwrites a character not yet read.
        cps[out++] = ch;
    }
    cps.resize(out);
    return composed;
}

// Appends the full decomposition of one code point.
void append_decomposed(corvo::wstring& out, std::uint32_t cp, const char16_t* units, std::size_t length, bool compat,
                       int option, unicode_record& record) {
    // A broken pair is not looked up; its two units are copied as they are.
    if (cp != broken_pair) {
        unicode_lookup(record, cp);
        const std::uint8_t kind = record.decomposition_kind();
        // Compatibility mappings are used only in NFKD and NFKC; NFD leaves those characters
        // whole.
        if (kind == decomp_type::canonical || (compat && kind != decomp_type::none)) {
            const corvo::wstring d = record.decomposition(option);
            // decomposition returns the character itself when the option keeps it, and recursing
            // on it would never end. Each piece is decomposed again until nothing changes, and d
            // is taken before the recursive calls reuse record.
            if (d != code_point_to_utf16(record)) {
                for (std::size_t i = 0; i < d.size();) {
                    const unit_step s = step_at(d.data(), d.size(), i);
                    append_decomposed(out, s.code_point, d.data() + i, s.length, compat, option, record);
                    i += s.length;
                }
                return;
            }
        }
    }
    out.append(units, length);
}

}  // namespace

int normalization_quick_check(const corvo::wstring& text, normalization_form form, int option) {
    // Empty text and the none form are in every form.
    if (text.empty()) return quick_check_yes;
    switch (form) {
        case normalization_form::nfd:
        case normalization_form::nfc:
        case normalization_form::nfkd:
        case normalization_form::nfkc:
            break;
        default:
            return quick_check_yes;
    }
    const bool keep_h = (option & keep_hangul) != 0;
    const bool keep_c = (option & keep_cjk_compat) != 0;
    const bool composing = form == normalization_form::nfc || form == normalization_form::nfkc;

    int answer = quick_check_yes;
    std::uint8_t previous_class = 0;
    unicode_record record;
    for (std::size_t i = 0; i < text.size();) {
        const unit_step s = step_at(text.data(), text.size(), i);
        i += s.length;
        const std::uint32_t cp = s.code_point;
        unicode_lookup(record, cp);
        const std::uint8_t c = record.combining_class;
        // A mark of lower class after a higher one would be reordered, so no form holds it.
        if (c != 0 && c < previous_class) return quick_check_no;
        std::uint8_t k = record.decomposition_kind();
        // The options are applied as decomposition would apply them, so a kept character counts as
        // not decomposing.
        if (keep_c && detail::is_cjk_compat(cp)) k = decomp_type::none;
        // Kept syllables are not decomposed, so they are in every form.
        if (keep_h && detail::is_hangul_syllable(cp)) k = decomp_type::none;

        switch (form) {
            case normalization_form::nfd:
                if (k == decomp_type::canonical) return quick_check_no;
                break;
            case normalization_form::nfkd:
                if (k != decomp_type::none) return quick_check_no;
                break;
            case normalization_form::nfkc:
                if (k != decomp_type::none && k != decomp_type::canonical) return quick_check_no;
                break;
            default:
                break;
        }
        // In NFC only out-of-order marks answer no; anything else that composition could change
        // gives maybe.
        if (composing) {
            // Anything that may decompose, reorder or join the character before it.
            if (k == decomp_type::canonical || c != 0 || detail::composes_with_previous(cp, option))
                answer = quick_check_maybe;
        } else if (!keep_h && detail::is_jamo_follower(cp)) {
            answer = quick_check_maybe;
        }
        previous_class = c;
    }
    return answer;
}

corvo::wstring normalize(const corvo::wstring& text, normalization_form form, int option) {
    bool compat = false;
    bool composing = false;
    switch (form) {
        case normalization_form::nfd:
            break;
        case normalization_form::nfc:
            composing = true;
            break;
        case normalization_form::nfkd:
            compat = true;
            break;
        case normalization_form::nfkc:
            compat = composing = true;
            break;
        default:
            return text;
    }
    // The form is checked first, so none copies even empty text.
    if (text.empty()) return text;

    corvo::wstring decomposed;
    decomposed.reserve(text.size() + text.size() / 2);
    unicode_record record;
    for (std::size_t i = 0; i < text.size();) {
        const unit_step s = step_at(text.data(), text.size(), i);
        append_decomposed(decomposed, s.code_point, text.data() + i, s.length, compat, option, record);
        i += s.length;
    }

    // A broken pair copied by append_decomposed splits here into two code points, each reordered
    // and composed by its own class.
    std::vector<std::uint32_t> cps = to_code_points(decomposed);
    reorder(cps);
    if (composing) compose_code_points(cps, option);
    return to_utf16(cps);
}

bool canonical_reorder(corvo::wstring& text) {
    std::vector<std::uint32_t> cps = to_code_points(text);
    // False leaves the text untouched.
    if (!reorder(cps)) return false;
    text = to_utf16(cps);
    return true;
}

bool compose(corvo::wstring& text, int option) {
    std::vector<std::uint32_t> cps = to_code_points(text);
    // The text is rewritten only when a pair composed.
    if (!compose_code_points(cps, option)) return false;
    text = to_utf16(cps);
    return true;
}

}  // namespace kdunicode
