#pragma once
// UTF-8 and UTF-16 steps shared by the text conversions (internal).
#include <cstddef>
#include <string>

#include <kdbase/wstring.h>

namespace corvo::detail {

// Decodes one character at p (n bytes left, n > 0); returns the bytes used, 0
// for bad input. Lenient form: encoded surrogates U+D800..U+DFFF are accepted.
// Strict form: they are bad input, as on the system path and for file names.
std::size_t decode_utf8(const unsigned char* p, std::size_t n, char32_t& code_point, bool strict);

// Appends a code point as UTF-8 (surrogate values as three bytes).
void append_utf8(std::string& out, char32_t code_point);

// Appends a code point as one unit, or as a surrogate pair above U+FFFF.
void append_utf16(wstring& out, char32_t code_point);

// Reads the character at units[i]: a surrogate pair as one code point (2 units),
// any other unit alone (1 unit). Returns the units used.
std::size_t read_utf16(const wstring& text, std::size_t i, char32_t& code_point);

}  // namespace corvo::detail
