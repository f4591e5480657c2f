#pragma once
// Numbers to text and back. Formatting and parsing always use the C notation
// ("." as the runtime decimal point), whatever the process locale is.
#include <cstdint>
#include <string>

#include <kdbase/wstring.h>

namespace corvo {

enum number_format : int {
    number_signed = 0,     // "d", groups of 3
    number_unsigned = 1,   // "u", groups of 3
    number_hex_upper = 2,  // "X", groups of 4
    number_hex_lower = 3,  // "x", groups of 4
    number_octal = 4,      // "o", never grouped
    number_boolean = 5,    // "true" / "false"
};

enum float_format : int {
    float_general = 0,     // "G" (any value other than 1 and 2)
    float_scientific = 1,  // "E"
    float_fixed = 2,       // "f"
};

// width 1..25 pads with leading zeros (sign included); an empty text when the
// number does not fit in 99 characters.
std::string format_integer(std::int64_t value, int format, int width = 0);
wstring format_integer_w(std::int64_t value, int format, int width = 0);
std::string format_integer_grouped(std::int64_t value, int format, const std::string& separator, int width = 0);
wstring format_integer_grouped_w(std::int64_t value, int format, const wstring& separator, int width = 0);

// precision: 1..16, above 16 clamped, 0 or below the default (3, or 9 for general).
std::string format_double(double value, int format, int precision);
// An empty decimal point shows the user's (locale_info); grouping by 3 with the
// group separator unless it equals the decimal point.
wstring format_double_w(double value, int format, int precision, const wstring& decimal_point,
                        const wstring& group_separator);

// Parsers return the number of characters used, 0 when nothing was parsed and
// -1 on overflow or out of range; value is written only on success.
// radix 0 is automatic ("0x" hexadecimal, leading "0" octal); a radix of 1 or
// above 36 throws std::invalid_argument "invalid radix".
int parse_int32(const wstring& text, std::int32_t& value, int radix = 0, const wstring& group_separator = {});
int parse_int64(const wstring& text, std::int64_t& value, int radix = 0, const wstring& group_separator = {});
int parse_int_or_default(const wstring& text, int default_value, int radix = 0, const wstring& group_separator = {});
// Empty separators mean the user's (locale_info). value is set to 0 first and
// to the overflow value on -1.
int parse_double_w(const wstring& text, double& value, const wstring& decimal_point = {},
                   const wstring& group_separator = {});

// Units below 33; with unicode also U+0085, U+1680, U+180E, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char16_t unit, bool unicode);
// 0..radix-1 (ASCII and full-width digits and letters), negative otherwise.
int digit_value(char16_t unit, int radix);

std::string insert_group_separators(const std::string& text, const std::string& separator, int group_size);
wstring insert_group_separators_w(const wstring& text, const wstring& separator, int group_size);

// "1023 bytes", "1.5 KB", ... "15.9 EB" (one decimal, truncated).
std::string format_bytes(std::uint64_t n);
wstring format_bytes_w(std::uint64_t n);

}  // namespace corvo
