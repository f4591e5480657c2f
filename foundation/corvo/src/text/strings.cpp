#include <corvo/strings.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include <corvo/number_text.h>

namespace corvo {

namespace {

template <class S>
S lowered(const S& text) {
    S out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<typename S::value_type>(c - 'A' + 'a');
    return out;
}

// One algorithm on bytes and on units; positions in the working copy and the
// result stay equal because replacements are mirrored by filler units.
template <class S>
S replace_impl(const S& text, const S& pattern, const S& replacement, int flags) {
    if (pattern.empty() || pattern.size() > text.size()) return text;
    if (pattern == replacement) return text;
    S work(text);
    S pat(pattern);
    if (flags & replace_ignore_case) {
        work = lowered(work);
        pat = lowered(pat);
        if (pat == replacement) return text;
    }
    S result(text);
    std::size_t pos = 0;
    std::size_t last_end = S::npos;
    while (pos + pat.size() <= work.size()) {
        const std::size_t found = work.find(pat, pos);
        if (found == S::npos) break;
        if ((flags & replace_skip_adjacent) && found == last_end) {
            pos = found + pat.size();
        } else {
            result.replace(found, pat.size(), replacement);
            work.replace(found, pat.size(), S(replacement.size(), typename S::value_type(0)));
            if (flags & replace_first_only) break;
            pos = found + replacement.size();
        }
        if (flags & replace_skip_adjacent) last_end = pos;
    }
    return result;
}

}  // namespace

wstring upper_w(const wstring& text) {
    wstring out(text);
    for (auto& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

wstring lower_w(const wstring& text) {
    return lowered(text);
}

std::string lower(const std::string& text) {
    return lowered(text);
}

wstring trimmed_w(const wstring& text, bool leading, bool trailing) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    if (leading)
        while (begin < end && text[begin] <= 0x20) ++begin;
    if (trailing)
        while (end > begin && text[end - 1] <= 0x20) --end;
    return text.substr(begin, end - begin);
}

wstring widen_latin1(const std::string& text) {
    wstring out;
    out.reserve(text.size());
    for (const char c : text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
}

std::string narrow_latin1(const wstring& text, const std::string& replacement) {
    std::string out;
    out.reserve(text.size());
    for (const char16_t c : text) {
        if (c < 0x100)
            out.push_back(static_cast<char>(c));
        else
            out += replacement;
    }
    return out;
}

std::string replace_all(const std::string& text, const std::string& pattern, const std::string& replacement,
                        int flags) {
    return replace_impl(text, pattern, replacement, flags);
}

wstring replace_all_w(const wstring& text, const wstring& pattern, const wstring& replacement, int flags) {
    return replace_impl(text, pattern, replacement, flags);
}

namespace {

// Reads units [from, from + count) (as far as they exist) as one hexadecimal
// number: optional white space, an optional sign, an optional "0x" prefix,
// then digits. True only when the number uses exactly count units.
bool hex_escape_value(const wstring& text, std::size_t from, std::size_t count, char16_t& unit) {
    // Narrowed first, as the escape is read as a narrow number.
    const wstring digits = widen_latin1(narrow_latin1(text.substr(from, count), "?"));
    if (digits.size() != count) return false;
    std::size_t i = 0;
    while (i < count && is_white_space(digits[i], true)) ++i;
    bool negative = false;
    if (i < count && (digits[i] == u'+' || digits[i] == u'-')) negative = digits[i++] == u'-';
    if (i + 1 < count && digits[i] == u'0' && (digits[i + 1] == u'x' || digits[i + 1] == u'X')) i += 2;
    if (i == count) return false;
    std::uint32_t value = 0;
    for (; i < count; ++i) {
        const int digit = digit_value(digits[i], 16);
        if (digit < 0) return false;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    if (negative) value = 0u - value;
    unit = static_cast<char16_t>(value & 0xFFFF);
    return true;
}

}  // namespace

wstring unescape_w(const wstring& text) {
    if (text.size() < 2) return text;
    wstring s(text);
    bool after_backslash = false;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] != u'\\' || after_backslash) {
            after_backslash = s[i] == u'\\';
            continue;
        }
        after_backslash = true;
        char16_t unit = 0;
        std::size_t used = 0;
        switch (s[i + 1]) {
            case u'0':
                unit = 0x0000;
                used = 2;
                break;
            case u'a':
                unit = 0x0007;
                used = 2;
                break;
            case u'b':
                unit = 0x0008;
                used = 2;
                break;
            case u'f':
                unit = 0x000C;
                used = 2;
                break;
            case u'n':
                unit = 0x000A;
                used = 2;
                break;
            case u'r':
                unit = 0x000D;
                used = 2;
                break;
            case u't':
                unit = 0x0009;
                used = 2;
                break;
            case u'v':
                unit = 0x000B;
                used = 2;
                break;
            case u'x':
                if (s.size() >= 4 && i + 2 < s.size() && hex_escape_value(s, i + 2, 2, unit)) used = 4;
                break;
            case u'u':
                if (s.size() >= 6 && i + 2 < s.size() && hex_escape_value(s, i + 2, 4, unit)) used = 6;
                break;
            default:
                break;
        }
        if (used != 0) {
            s.replace(i, used, 1, unit);
            after_backslash = false;
        }
    }
    return s;
}

wstring bytes_to_hex_w(const void* data, std::size_t length, bool keep_printable, const wstring& separator,
                       const wstring& prefix) {
    if (data == nullptr && length > 0) throw std::invalid_argument("invalid pointer");
    static const char16_t digits[] = u"0123456789ABCDEF";
    const auto* bytes = static_cast<const unsigned char*>(data);
    wstring out;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char b = bytes[i];
        if (keep_printable && b >= 0x20 && b <= 0x7F) {
            out.push_back(b);
            continue;
        }
        out += prefix;
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
        if (i + 1 < length) out += separator;
    }
    return out;
}

int split_string(wstring_list& list, const wstring& text, bool append, const wstring& separator) {
    if (!append) list.clear();
    if (separator.empty()) {
        list.push_back(text);
        return 1;
    }
    int added = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t found = text.find(separator, pos);
        if (found == wstring::npos) found = text.size();
        list.push_back(text.substr(pos, found - pos));
        ++added;
        pos = found + separator.size();
    }
    return added;
}

wstring join_strings(const wstring_list& list, const wstring& separator) {
    std::size_t total = 0;
    for (const auto& item : list) total += item.size() + separator.size();
    wstring out;
    out.reserve(total);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += separator;
        out += list[i];
    }
    return out;
}

void sort_strings(wstring_list& list) {
    // char16_t compares as an unsigned 16-bit value, shorter prefix first.
    std::sort(list.begin(), list.end());
}

}  // namespace corvo
