#include "utf8.h"

namespace corvo::detail {

namespace {

bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

}  // namespace

std::size_t decode_utf8(const unsigned char* p, std::size_t n, char32_t& code_point, bool strict) {
    const unsigned char b = p[0];
    if (b < 0x80) {
        code_point = b;
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        if (n >= 2 && is_continuation(p[1])) {
            code_point = (char32_t(b & 0x1F) << 6) | (p[1] & 0x3F);
            return 2;
        }
        return 0;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        if (n >= 3 && is_continuation(p[1]) && is_continuation(p[2]) && !(b == 0xE0 && p[1] < 0xA0)) {
            const char32_t cp = (char32_t(b & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
            if (strict && cp >= 0xD800 && cp <= 0xDFFF) return 0;
            code_point = cp;
            return 3;
        }
        return 0;
    }
    if (b >= 0xF0 && b <= 0xF7) {
        if (n >= 4 && is_continuation(p[1]) && is_continuation(p[2]) && is_continuation(p[3]) &&
            !(b == 0xF0 && p[1] < 0x90)) {
            const char32_t cp = (char32_t(b & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
                                (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
            if (cp > 0x10FFFF) return 0;
            code_point = cp;
            return 4;
        }
    }
    return 0;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void append_utf16(wstring& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

std::size_t read_utf16(const wstring& text, std::size_t i, char32_t& cp) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
        return 2;
    }
    cp = u;
    return 1;
}

}  // namespace corvo::detail
