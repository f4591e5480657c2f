#pragma once
// The UTF-16 units of a text in hex ("00E9 0301 "), for failure messages.
#include <kdbase/wstring.h>

#include <cstdio>
#include <string>

namespace kdunicode_test {

inline std::string show(const corvo::wstring& s) {
    std::string out;
    char buf[8];
    for (char16_t u : s) {
        std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(u));
        out += buf;
    }
    return out;
}

}  // namespace kdunicode_test
