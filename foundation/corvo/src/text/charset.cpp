#include <corvo/charset.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <corvo/charset_tables.h>
#include <corvo/locale_info.h>

#include "unicode_hooks.h"
#include "utf8.h"

namespace corvo {

namespace {

constexpr char16_t hex_digits[] = u"0123456789ABCDEF";

void check_id(int charset) {
    if (!((charset >= 0 && charset <= 21) || charset == charset_system))
        throw std::invalid_argument("invalid conversion");
}

// Id 0 becomes the user's charset; 0 stays when the user's has no table.
int resolve_user(int charset) {
    return charset == charset_user ? locale_info::instance().charset() : charset;
}

bool is_system_path(int charset) {
    return charset == charset_user || charset == charset_system;
}

// The system code page is UTF-8 here. Like the platform converter it knows only
// strict and lenient decoding: bad bytes become U+FFFD.
wstring system_to_wide(std::string_view text, bool& bad, int mode) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    wstring out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        const std::size_t used = detail::decode_utf8(p + pos, text.size() - pos, cp, true);
        if (used == 0) {
            bad = true;
            if ((mode & 0xFF) == convert_fail_empty) return {};
            out.push_back(0xFFFD);
            ++pos;
            continue;
        }
        detail::append_utf16(out, cp);
        pos += used;
    }
    return out;
}

std::string system_to_narrow(const wstring& text, bool& bad, int mode, char replacement) {
    const int low = mode & 0xFF;
    char default_char = 0;
    if (low == convert_replace)
        default_char = replacement;
    else if (low == convert_substitute)
        default_char = 0x1A;

    std::string out;
    out.reserve(text.size() > 10 ? text.size() * 2 : text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        i += detail::read_utf16(text, i, cp);
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            if ((mode & convert_escaped_bytes) && cp >= 0xDC00 && cp <= 0xDCFF) {
                out.push_back(static_cast<char>(cp & 0xFF));
            } else {
                // A lone surrogate has no UTF-8 form: the default character.
                bad = true;
                out.push_back(default_char);
            }
            continue;
        }
        detail::append_utf8(out, cp);
    }
    if (default_char == 0 && out.find('\0') != std::string::npos) {
        bad = true;
        switch (low) {
            case convert_stop:
                out.erase(out.find('\0'));
                break;
            case convert_fail_empty:
                out.clear();
                break;
            case convert_hex: {
                std::string replaced;
                for (const char c : out) {
                    if (c == '\0')
                        replaced += "xFFFD";
                    else
                        replaced.push_back(c);
                }
                out = replaced;
                break;
            }
            default:
                std::erase(out, '\0');
                break;
        }
    }
    return out;
}

}  // namespace

wstring to_wide(std::string_view text, bool& bad, int charset, int mode, char16_t replacement) {
    check_id(charset);
    bad = false;
    if (text.empty()) return {};
    charset = resolve_user(charset);
    wstring out;
    if (is_system_path(charset)) {
        out = system_to_wide(text, bad, mode);
    } else {
        out.reserve(text.size());
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        for (std::size_t pos = 0; pos < text.size(); ++pos) {
            if (charset == charset_utf8) {
                char32_t cp = 0;
                const std::size_t used = detail::decode_utf8(p + pos, text.size() - pos, cp, false);
                if (used != 0) {
                    detail::append_utf16(out, cp);
                    pos += used - 1;
                    continue;
                }
            } else if (const auto cp = decode_single_byte(charset, p[pos])) {
                out.push_back(static_cast<char16_t>(*cp));
                continue;
            }
            // Bad input always consumes exactly one byte.
            bad = true;
            const unsigned char b = p[pos];
            switch (mode & 0xFF) {
                case convert_replace:
                    if (replacement != 0) out.push_back(replacement);
                    break;
                case convert_stop:
                    detail::normalise_for_mode(out, mode);
                    return out;
                case convert_fail_empty:
                    return {};
                case convert_substitute:
                    out.push_back(0xFFFD);
                    break;
                case convert_hex:
                    out.push_back(u'x');
                    out.push_back(hex_digits[b >> 4]);
                    out.push_back(hex_digits[b & 0x0F]);
                    break;
                case convert_low_surrogate:
                    out.push_back(static_cast<char16_t>(0xDC00 + b));
                    break;
                case convert_byte_value:
                    if (charset == charset_utf8) out.push_back(b);
                    break;
                default:
                    break;
            }
        }
    }
    detail::normalise_for_mode(out, mode);
    return out;
}

std::string to_narrow(const wstring& text, bool& bad, int charset, int mode, char replacement) {
    check_id(charset);
    bad = false;
    if (text.empty()) return {};
    charset = resolve_user(charset);
    if (is_system_path(charset)) return system_to_narrow(text, bad, mode, replacement);

    wstring source(text);
    detail::normalise_for_mode(source, mode);
    std::string out;
    out.reserve(charset == charset_utf8 && source.size() > 10 ? source.size() * 2 : source.size());
    for (std::size_t i = 0; i < source.size();) {
        char32_t cp = 0;
        const std::size_t units = detail::read_utf16(source, i, cp);
        const char16_t unit = source[i];
        i += units;
        const bool escaped_byte = units == 1 && unit >= 0xDC00 && unit <= 0xDCFF;
        if (charset == charset_utf8) {
            // UTF-8 holds every unit, unpaired surrogates included, but the
            // escaped-byte option still asks for the byte itself.
            if (escaped_byte && (mode & convert_escaped_bytes))
                out.push_back(static_cast<char>(unit & 0xFF));
            else
                detail::append_utf8(out, cp);
            continue;
        }
        if (cp <= 0xFFFF) {
            if (const auto b = encode_single_byte(charset, cp)) {
                out.push_back(static_cast<char>(*b));
                continue;
            }
        }
        if (mode & convert_ascii_fallback) {
            if (const auto a = ascii_fallback(cp)) {
                out.push_back(*a);
                continue;
            }
        }
        if (escaped_byte && (mode & convert_escaped_bytes)) {
            out.push_back(static_cast<char>(unit & 0xFF));
            continue;
        }
        if ((mode & convert_drop_nonspacing) && detail::is_nonspacing_mark(unit)) continue;
        bad = true;
        switch (mode & 0xFF) {
            case convert_replace:
                if (replacement != 0) out.push_back(replacement);
                break;
            case convert_stop:
                return out;
            case convert_fail_empty:
                return {};
            case convert_substitute:
                out.push_back(0x1A);
                break;
            case convert_hex: {
                out.push_back('x');
                const int digits = units == 2 ? 6 : 4;
                for (int d = digits - 1; d >= 0; --d)
                    out.push_back(static_cast<char>(hex_digits[(cp >> (4 * d)) & 0x0F]));
                break;
            }
            default:
                break;
        }
    }
    return out;
}

wstring to_wide_text(std::string_view text, int charset, int mode, char16_t replacement) {
    bool bad = false;
    return to_wide(text, bad, charset, mode, replacement);
}

std::string to_narrow_text(const wstring& text, int charset, int mode, char replacement) {
    bool bad = false;
    return to_narrow(text, bad, charset, mode, replacement);
}

std::string to_utf8_text(const wstring& text, char replacement) {
    return to_narrow_text(text, charset_utf8, 0, replacement);
}

std::string recode_text(std::string_view text, bool& bad, int from_charset, int to_charset, int mode,
                        char replacement) {
    if (from_charset < 0 || from_charset > 21 || to_charset < 0 || to_charset > 21)
        throw std::invalid_argument("invalid conversion");
    bad = false;
    from_charset = resolve_user(from_charset);
    to_charset = resolve_user(to_charset);
    if (from_charset == to_charset) return std::string(text);
    bool bad_in = false;
    bool bad_out = false;
    const wstring wide = to_wide(text, bad_in, from_charset, mode, 0x001A);
    std::string out = to_narrow(wide, bad_out, to_charset, mode & ~(convert_nfc | convert_nfd), replacement);
    if (mode == 0 && bad_in) {
        if (replacement != 0)
            std::replace(out.begin(), out.end(), '\x1A', replacement);
        else
            std::erase(out, '\x1A');
    }
    bad = bad_in || bad_out;
    return out;
}

int charset_of_codepage(int codepage) {
    if (codepage == 65001) return charset_utf8;
    if (codepage == 20127) return charset_us_ascii;
    if (codepage >= 28591 && codepage <= 28599) return charset_iso_8859_1 + (codepage - 28591);
    if (codepage == 28605) return charset_iso_8859_15;
    if (codepage >= 1250 && codepage <= 1256) return charset_windows_1250 + (codepage - 1250);
    if (codepage == 850) return charset_ibm_850;
    return charset_none;
}

int guess_text_encoding(const void* data, std::size_t length) {
    if (length == 0) return guess_nothing;
    if (data == nullptr) throw std::invalid_argument("invalid pointer");
    const auto* p = static_cast<const unsigned char*>(data);
    // UTF-32 and UTF-16 are decided by a majority of the units that look like
    // each byte order, so that UTF-16 text with characters such as U+0100 or
    // U+4E00 (whose units look like the other order) is still recognised.
    if (length > 3) {
        std::size_t be = 0, le = 0;
        for (std::size_t i = 0; i + 4 <= length; i += 4) {
            if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0 && p[i + 3] != 0) ++be;
            if (p[i] != 0 && p[i + 1] == 0 && p[i + 2] == 0 && p[i + 3] == 0) ++le;
        }
        if (be > le) return guess_utf32_be;
        if (le > be) return guess_utf32_le;
    }
    if (length > 1) {
        std::size_t be = 0, le = 0;
        for (std::size_t i = 0; i + 2 <= length; i += 2) {
            if (p[i] == 0 && p[i + 1] != 0) ++be;
            if (p[i] != 0 && p[i + 1] == 0) ++le;
        }
        if (be > le) return guess_utf16_be;
        if (le > be) return guess_utf16_le;
    }
    bool multi = false, bad = false, high = false;
    for (std::size_t pos = 0; pos < length;) {
        if (p[pos] >= 0x80) high = true;
        char32_t cp = 0;
        const std::size_t used = detail::decode_utf8(p + pos, length - pos, cp, false);
        if (used == 0) {
            bad = true;
            ++pos;
            continue;
        }
        if (used > 1) multi = true;
        pos += used;
    }
    if (multi && !bad) return guess_utf8;
    return high ? guess_8bit : guess_ascii;
}

std::size_t utf16_to_utf32(const char16_t* units, std::size_t count, std::uint32_t* out, std::size_t capacity) {
    if (units == nullptr && count > 0) throw std::invalid_argument("invalid pointer");
    std::size_t written = 0;
    for (std::size_t i = 0; i < count;) {
        if (out != nullptr && written >= capacity) break;
        char32_t cp = units[i];
        std::size_t used = 1;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
            used = 2;
        }
        if (out != nullptr) out[written] = cp;
        ++written;
        i += used;
    }
    return written;
}

std::size_t to_utf32_buffer(const wstring& text, std::uint32_t* out, std::size_t capacity) {
    if (text.empty()) return 0;
    return utf16_to_utf32(text.data(), text.size(), out, capacity);
}

std::vector<std::uint32_t> wide_to_utf32_units(const wstring& text) {
    std::vector<std::uint32_t> values(utf16_to_utf32(text.data(), text.size(), nullptr, 0));
    utf16_to_utf32(text.data(), text.size(), values.data(), values.size());
    return values;
}

wstring utf32_to_wide(const std::uint32_t* values, std::size_t count, char16_t replacement) {
    if (values == nullptr && count > 0) throw std::invalid_argument("invalid pointer");
    wstring out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        if (values[i] > 0x10FFFF)
            out.push_back(replacement);
        else
            detail::append_utf16(out, values[i]);
    }
    return out;
}

wstring utf32_bytes_to_wide(const void* data, std::size_t length, char16_t replacement) {
    const std::size_t count = length / 4;
    if (count == 0) return {};
    if (data == nullptr) throw std::invalid_argument("invalid pointer");
    std::vector<std::uint32_t> values(count);
    std::memcpy(values.data(), data, count * 4);
    return utf32_to_wide(values.data(), count, replacement);
}

std::vector<std::uint16_t> wide_to_utf16_units(const wstring& text, char16_t) {
    // UTF-16 input holds no impossible values, so the replacement is never needed.
    return std::vector<std::uint16_t>(text.begin(), text.end());
}

wstring utf16_units_to_wide(const std::uint16_t* units, std::size_t count) {
    if (units == nullptr && count > 0) throw std::invalid_argument("invalid pointer");
    return wstring(units, units + count);
}

wstring utf16_bytes_to_wide(const void* data, std::size_t length) {
    const std::size_t count = length / 2;
    if (count == 0) return {};
    if (data == nullptr) throw std::invalid_argument("invalid pointer");
    wstring out(count, u'\0');
    std::memcpy(out.data(), data, count * 2);
    return out;
}

wstring file_name_to_wide(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    wstring out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        if (p[pos] == 0) throw std::invalid_argument("invalid argument");
        char32_t cp = 0;
        const std::size_t used = detail::decode_utf8(p + pos, bytes.size() - pos, cp, true);
        if (used == 0) {
            // Only bytes 0x80..0xFF can be bad; each stands for itself.
            out.push_back(static_cast<char16_t>(0xDC00 + p[pos]));
            ++pos;
            continue;
        }
        detail::append_utf16(out, cp);
        pos += used;
    }
    return out;
}

std::string file_name_to_bytes(const wstring& name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp = 0;
        i += detail::read_utf16(name, i, cp);
        if (cp == 0) throw std::invalid_argument("invalid argument");
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (cp < 0xDC80 || cp > 0xDCFF) throw std::invalid_argument("invalid conversion");
            out.push_back(static_cast<char>(cp & 0xFF));
            continue;
        }
        detail::append_utf8(out, cp);
    }
    return out;
}

}  // namespace corvo
