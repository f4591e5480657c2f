#include <corvo/number_text.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include <corvo/charset.h>
#include <corvo/locale_info.h>
#include <corvo/strings.h>

#include "c_locale.h"

namespace corvo {

namespace detail {

locale_t c_locale() {
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (l == static_cast<locale_t>(nullptr)) throw std::runtime_error("failed");
        return l;
    }();
    return locale;
}

}  // namespace detail

namespace {

constexpr int buffer_size = 100;

template <class S>
bool is_run_digit(typename S::value_type c, bool hex) {
    if (c >= '0' && c <= '9') return true;
    return hex && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'));
}

template <class S>
S group_impl(const S& text, const S& separator, int group_size, bool hex) {
    if (text.empty() || separator.empty() || group_size <= 0) return text;
    std::size_t first_digit = 0;
    if (text[0] == '+' || text[0] == '-') first_digit = 1;
    std::size_t end = first_digit;
    while (end < text.size() && is_run_digit<S>(text[end], hex)) ++end;
    S out(text);
    for (std::size_t pos = end; pos >= first_digit + static_cast<std::size_t>(group_size) + 1;) {
        pos -= static_cast<std::size_t>(group_size);
        out.insert(pos, separator);
    }
    return out;
}

// Conversion letter and group size of an integer notation.
void notation(int format, char& conversion, int& group) {
    switch (format) {
        case number_signed:
            conversion = 'd';
            group = 3;
            break;
        case number_unsigned:
            conversion = 'u';
            group = 3;
            break;
        case number_hex_upper:
            conversion = 'X';
            group = 4;
            break;
        case number_hex_lower:
            conversion = 'x';
            group = 4;
            break;
        case number_octal:
            conversion = 'o';
            group = 0;
            break;
        default:
            conversion = 'd';
            group = 0;
            break;
    }
}

std::string format_integer_impl(std::int64_t value, int format, const std::string& separator, int width) {
    if (format == number_boolean) return value != 0 ? "true" : "false";
    char conversion = 'd';
    int group = 0;
    notation(format, conversion, group);
    std::string spec = "%";
    if (width >= 1 && width <= 25) spec += "0" + std::to_string(width);
    char buffer[buffer_size];
    int n = 0;
    if (conversion == 'd') {
        spec += PRId64;
        n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
    } else {
        spec += conversion == 'u' ? PRIu64 : conversion == 'X' ? PRIX64 : conversion == 'x' ? PRIx64 : PRIo64;
        n = std::snprintf(buffer, sizeof buffer, spec.c_str(), static_cast<std::uint64_t>(value));
    }
    if (n < 1 || n > buffer_size - 1) return {};
    std::string text(buffer, static_cast<std::size_t>(n));
    if (!separator.empty() && group > 0)
        text = group_impl(text, separator, group, conversion == 'X' || conversion == 'x');
    return text;
}

}  // namespace

std::string format_integer(std::int64_t value, int format, int width) {
    return format_integer_impl(value, format, {}, width);
}

wstring format_integer_w(std::int64_t value, int format, int width) {
    return to_wide_text(format_integer(value, format, width), charset_user, convert_substitute, u'?');
}

std::string format_integer_grouped(std::int64_t value, int format, const std::string& separator, int width) {
    return format_integer_impl(value, format, separator, width);
}

wstring format_integer_grouped_w(std::int64_t value, int format, const wstring& separator, int width) {
    wstring text = format_integer_w(value, format, width);
    char conversion = 'd';
    int group = 0;
    notation(format, conversion, group);
    if (format != number_boolean && !separator.empty() && group > 0)
        text = group_impl(text, separator, group, conversion == 'X' || conversion == 'x');
    return text;
}

std::string insert_group_separators(const std::string& text, const std::string& separator, int group_size) {
    return group_impl(text, separator, group_size, false);
}

wstring insert_group_separators_w(const wstring& text, const wstring& separator, int group_size) {
    return group_impl(text, separator, group_size, false);
}

std::string format_double(double value, int format, int precision) {
    const char conversion = format == float_scientific ? 'E' : format == float_fixed ? 'f' : 'G';
    if (precision > 16)
        precision = 16;
    else if (precision <= 0)
        precision = conversion == 'G' ? 9 : 3;
    const char spec[] = {'%', '.', '*', conversion, '\0'};
    char buffer[buffer_size];
    int n = 0;
    {
        detail::c_locale_scope c_numbers;
        n = std::snprintf(buffer, sizeof buffer, spec, precision, value);
    }
    if (n < 1 || n > buffer_size - 1) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

wstring format_double_w(double value, int format, int precision, const wstring& decimal_point,
                        const wstring& group_separator) {
    const std::string narrow = format_double(value, format, precision);
    const wstring shown = decimal_point.empty() ? locale_info::instance().decimal_separator_w() : decimal_point;
    wstring text;
    if (!shown.empty()) {
        // Through 0x1A, so that a decimal point containing "." is not replaced again.
        text = to_wide_text(replace_all(narrow, ".", "\x1A"), charset_user, convert_substitute, u'?');
        text = replace_all_w(text, u"\x1A", shown);
    } else {
        text = to_wide_text(narrow, charset_user, convert_substitute, u'?');
    }
    const wstring in_use = shown.empty() ? wstring(u".") : shown;
    if (group_separator != in_use) text = insert_group_separators_w(text, group_separator, 3);
    return text;
}

bool is_white_space(char16_t unit, bool unicode) {
    if (unit < 33) return true;
    if (!unicode) return false;
    return unit == 0x0085 || unit == 0x1680 || unit == 0x180E || (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 ||
           unit == 0x2029 || unit == 0x202F || unit == 0x205F || unit == 0x3000;
}

int digit_value(char16_t unit, int radix) {
    int value = -1;
    if (unit >= u'0' && unit <= u'9')
        value = unit - u'0';
    else if (unit >= 0xFF10 && unit <= 0xFF19)
        value = unit - 0xFF10;
    else if (unit >= u'A' && unit <= u'Z')
        value = unit - u'A' + 10;
    else if (unit >= u'a' && unit <= u'z')
        value = unit - u'a' + 10;
    else if (unit >= 0xFF21 && unit <= 0xFF3A)
        value = unit - 0xFF21 + 10;
    else if (unit >= 0xFF41 && unit <= 0xFF5A)
        value = unit - 0xFF41 + 10;
    if (value < 0 || value >= radix) return -1;
    return value;
}

namespace {

// Reads an integer in any radix; returns the characters used, 0 or -1.
int parse_radix(const wstring& text, std::uint64_t& magnitude, bool& negative, int radix, const wstring& separator) {
    if (static_cast<unsigned>(radix) > 36 || radix == 1) throw std::invalid_argument("invalid radix");
    if (text.empty()) return 0;
    const std::size_t n = text.size();
    std::uint64_t value = 0;
    negative = false;
    bool started = false;
    bool skipped_zero = false;
    std::size_t i = 0;
    while (i < n) {
        const char16_t c = text[i];
        if (is_white_space(c, true)) {
            ++i;
            continue;
        }
        if (c == u'+' || c == u'-') {
            negative = c == u'-';
            started = true;
            ++i;
            break;
        }
        if (c == u'0' && i + 1 < n && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
            if (radix != 0 && radix != 16) return 0;
            radix = 16;
            started = true;
            i += 2;
            break;
        }
        if (c == u'0') {
            ++i;
            if (radix == 0 || radix == 8) {
                radix = 8;
                started = true;
                break;
            }
            skipped_zero = true;  // a zero before the number, like white space
            continue;
        }
        break;
    }
    bool previous_separator = false;
    std::size_t separator_start = 0;
    while (i < n) {
        if (started && !separator.empty() && text.compare(i, separator.size(), separator) == 0) {
            if (previous_separator) {
                i = separator_start;
                break;
            }
            previous_separator = true;
            separator_start = i;
            i += separator.size();
            continue;
        }
        previous_separator = false;
        if (radix == 0) radix = 10;
        const int digit = digit_value(text[i], radix);
        if (digit < 0) {
            if (!started && !skipped_zero) return 0;
            break;
        }
        const auto r = static_cast<std::uint64_t>(radix);
        if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(digit)) / r) return -1;
        value = value * r + static_cast<std::uint64_t>(digit);
        started = true;
        ++i;
    }
    // White space alone is no number.
    if (!started && !skipped_zero) return 0;
    magnitude = value;
    return static_cast<int>(i);
}

}  // namespace

int parse_int32(const wstring& text, std::int32_t& value, int radix, const wstring& group_separator) {
    std::uint64_t magnitude = 0;
    bool negative = false;
    const int used = parse_radix(text, magnitude, negative, radix, group_separator);
    if (used <= 0) return used;
    if (negative) {
        if (magnitude > 0x80000000ull) return -1;
        value = static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    } else {
        if (magnitude > 0x7FFFFFFFull) return -1;
        value = static_cast<std::int32_t>(magnitude);
    }
    return used;
}

int parse_int64(const wstring& text, std::int64_t& value, int radix, const wstring& group_separator) {
    std::uint64_t magnitude = 0;
    bool negative = false;
    const int used = parse_radix(text, magnitude, negative, radix, group_separator);
    if (used <= 0) return used;
    constexpr std::uint64_t limit = 0x8000000000000000ull;
    if (negative) {
        if (magnitude > limit) return -1;
        value = magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    } else {
        if (magnitude > limit - 1) return -1;
        value = static_cast<std::int64_t>(magnitude);
    }
    return used;
}

int parse_int_or_default(const wstring& text, int default_value, int radix, const wstring& group_separator) {
    std::int32_t value = 0;
    if (parse_int32(text, value, radix, group_separator) >= 1) return value;
    return default_value;
}

int parse_double_w(const wstring& text, double& value, const wstring& decimal_point, const wstring& group_separator) {
    value = 0;
    const locale_info* user = nullptr;
    if (decimal_point.empty() || group_separator.empty()) user = &locale_info::instance();
    const wstring point = decimal_point.empty() ? user->decimal_separator_w() : decimal_point;
    const wstring group = group_separator.empty() ? user->thousands_separator_w() : group_separator;
    const wstring runtime_point = u".";

    // Normalised text (at most 100 units) and where each unit came from.
    std::string normal;
    std::size_t source[buffer_size];
    std::size_t source_end[buffer_size];
    bool point_seen = false;
    bool previous_group = false;
    std::size_t i = 0;
    while (i < text.size() && is_white_space(text[i], true)) ++i;
    while (i < text.size() && normal.size() < buffer_size) {
        if (!group.empty() && text.compare(i, group.size(), group) == 0) {
            if (previous_group) break;
            previous_group = true;
            i += group.size();
            continue;
        }
        previous_group = false;
        if (!point.empty() && point != runtime_point && text.compare(i, point.size(), point) == 0) {
            if (point_seen) break;
            point_seen = true;
            source[normal.size()] = i;
            source_end[normal.size()] = i + point.size();
            normal.push_back('.');
            i += point.size();
            continue;
        }
        // Only ASCII can belong to a number; anything else stops the reading.
        source[normal.size()] = i;
        source_end[normal.size()] = i + 1;
        normal.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
        ++i;
    }
    if (normal.empty()) return 0;
    // The C reader also takes hexadecimal forms ("0x1A"); only the decimal
    // notation is a number here, so such a text reads as its leading zero.
    std::string readable(normal);
    if (std::size_t k = normal.find_first_not_of(" \t\n\v\f\r"); k != std::string::npos) {
        if (normal[k] == '+' || normal[k] == '-') ++k;
        if (k + 1 < normal.size() && normal[k] == '0' && (normal[k + 1] == 'x' || normal[k + 1] == 'X'))
            readable.resize(k + 1);
    }
    char* end = nullptr;
    errno = 0;
    const double result = strtod_l(readable.c_str(), &end, detail::c_locale());
    const std::size_t used = static_cast<std::size_t>(end - readable.c_str());
    if (used == 0) return 0;
    value = result;
    if (errno == ERANGE && std::isinf(result)) return -1;
    if (used < normal.size()) return static_cast<int>(source[used]);
    return static_cast<int>(source_end[used - 1]);
}

std::string format_bytes(std::uint64_t n) {
    static const char* const units[] = {" bytes", " KB", " MB", " GB", " TB", " PB", " EB"};
    if (n < 1024) return format_integer(static_cast<std::int64_t>(n), number_signed, 0) + units[0];
    int k = 1;
    while (k < 6 && n >= (std::uint64_t{1} << (10 * (k + 1)))) ++k;
    const std::uint64_t whole = n >> (10 * k);
    const std::uint64_t digit = (((n >> (10 * (k - 1))) & 1023) * 10) >> 10;
    std::string text = format_integer(static_cast<std::int64_t>(whole), number_signed, 0);
    if (digit != 0) text += "." + std::to_string(digit);
    return text + units[k];
}

wstring format_bytes_w(std::uint64_t n) {
    return widen_latin1(format_bytes(n));
}

}  // namespace corvo
