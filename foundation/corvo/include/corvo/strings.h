#pragma once
// Plain string helpers: ASCII case mapping, trimming, Latin-1 widening and
// narrowing, search and replace, backslash unescaping, hexadecimal dumps and
// lists of wide strings. Nothing here depends on the user's locale; units are
// compared as unsigned values.
#include <cstddef>
#include <string>

#include <kdbase/wstring.h>

namespace corvo {

// Bits of the flags argument of replace_all / replace_all_w.
enum replace_flags : int {
    replace_none = 0,
    replace_ignore_case = 1,    // match ASCII letters case-insensitively
    replace_first_only = 2,     // replace the first occurrence only
    replace_skip_adjacent = 4,  // leave an occurrence that starts where the last replacement ended
};

wstring upper_w(const wstring& text);
wstring lower_w(const wstring& text);
std::string lower(const std::string& text);

// Removes every unit at or below U+0020 from the chosen ends.
wstring trimmed_w(const wstring& text, bool leading = true, bool trailing = true);

wstring widen_latin1(const std::string& text);
// Units above U+00FF become the whole replacement.
std::string narrow_latin1(const wstring& text, const std::string& replacement = "?");

std::string replace_all(const std::string& text, const std::string& pattern, const std::string& replacement,
                        int flags = replace_none);
wstring replace_all_w(const wstring& text, const wstring& pattern, const wstring& replacement,
                      int flags = replace_none);

// Resolves \0 \a \b \f \n \r \t \v \xHH \uHHHH; anything else stays as it is.
wstring unescape_w(const wstring& text);

// Hexadecimal dump ("%02X" per byte, prefix before and separator between the
// bytes); with keep_printable, bytes 0x20..0x7F are kept as themselves.
// Throws std::invalid_argument "invalid pointer" for a null pointer with a length.
wstring bytes_to_hex_w(const void* data, std::size_t length, bool keep_printable, const wstring& separator,
                       const wstring& prefix);

// Splits text at separator into list (emptied first unless append) and returns
// the number of pieces added. A trailing separator adds no empty last piece.
int split_string(wstring_list& list, const wstring& text, bool append, const wstring& separator);
wstring join_strings(const wstring_list& list, const wstring& separator);
// Ordinal sort: unit by unit as unsigned values, a prefix first.
void sort_strings(wstring_list& list);

}  // namespace corvo
