#include "unicode_hooks.h"

#include <kdunicode/normalize.h>
#include <kdunicode/unicode.h>

#include <corvo/charset.h>

namespace corvo::detail {

void normalise_for_mode(wstring& text, int mode) {
    kdunicode::normalization_form form = kdunicode::normalization_form::none;
    if (mode & convert_nfc)
        form = kdunicode::normalization_form::nfc;
    else if (mode & convert_nfd)
        form = kdunicode::normalization_form::nfd;
    else
        return;
    if (kdunicode::normalization_quick_check(text, form, 0) != kdunicode::quick_check_yes)
        text = kdunicode::normalize(text, form, 0);
}

bool is_nonspacing_mark(char16_t unit) {
    kdunicode::unicode_record record;
    return kdunicode::unicode_lookup_bmp(record, unit).general_category == kdunicode::category::Mn;
}

}  // namespace corvo::detail
