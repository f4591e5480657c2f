#pragma once
// English locale facts for the settings tests, so that numbers read and write
// the same on every machine; locale_info::reset_for_testing() undoes them.
#include <corvo/locale_info.h>

namespace corvo_test {

// A decimal "." goes with a thousands "," and the other way round.
inline void install_english_facts(const corvo::wstring& decimal_separator = u".") {
    corvo::locale_facts f;
    f.language = u"en";
    f.decimal_separator = decimal_separator;
    f.thousands_separator = decimal_separator == u"." ? u"," : u".";
    corvo::locale_info::install_for_testing(f);
}

}  // namespace corvo_test
