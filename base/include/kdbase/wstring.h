#pragma once
// The common wide string of every module: UTF-16 code units. wchar_t is 32 bits
// on Linux and is never used for text.
#include <string>
#include <vector>

namespace corvo {

using wchar = char16_t;
using wstring = std::u16string;
using wstring_list = std::vector<wstring>;

}  // namespace corvo
