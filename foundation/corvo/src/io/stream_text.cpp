// Text lines, byte-order marks and encoding detection on streams.
#include <corvo/stream.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <corvo/charset.h>
#include <corvo/locale_info.h>

namespace corvo {

namespace {

constexpr int replace_mode = convert_substitute;
constexpr char16_t replacement_unit = u'\uFFFD';
// Taken as two past windows-1250 in the charset numbering.
constexpr int charset_windows_1252 = charset_windows_1250 + 2;

// Reverses the bytes of a copy of the unit, so a 16-bit 0x000A comes back as 0x0A00; for a
// one-byte unit nothing changes.
template <typename Unit>
Unit swapped(Unit u) {
    auto* p = reinterpret_cast<unsigned char*>(&u);
    std::reverse(p, p + sizeof(Unit));
    return u;
}

// Gives the line terminator in host order, and the caller swaps it with the line. The default mode
// means CR LF, and an unknown mode gives no terminator, so such lines are written bare.
template <typename Unit>
std::vector<Unit> terminator(int mode) {
    switch (mode == newline_default ? newline_crlf : mode) {
        case newline_nul:
            return {Unit(0)};
        case newline_lf:
            return {Unit(0x0A)};
        case newline_crlf:
            return {Unit(0x0D), Unit(0x0A)};
        case newline_cr:
            return {Unit(0x0D)};
        default:
            return {};
    }
}

// The line's units followed by the terminator, swapped for big-endian, as one block.
template <typename Unit, typename Units>
std::size_t write_units(stream& s, const Units& units) {
    // The line is copied so the terminator can be appended and the whole block swapped without
    // touching the caller's data, and then written in one call.
    std::vector<Unit> block(units.begin(), units.end());
    const auto end = terminator<Unit>(s.newline_mode());
    block.insert(block.end(), end.begin(), end.end());
    // Units are swapped whenever big-endian is asked for, and single bytes never are.
    if (sizeof(Unit) > 1 && s.byte_order() == byte_order_big)
        for (auto& u : block) u = swapped(u);
    // The result counts bytes, terminator included: UTF-16 "ab" with CR LF is 4 units, so 8 bytes.
    return s.write(block.data(), block.size() * sizeof(Unit));
}

// With char units the stream's byte order never applies.
std::size_t write_bytes(stream& s, const std::string& bytes) {
    return write_units<char>(s, bytes);
}

// Accepts -1 (no limit) or 0 up to largest. Any other negative value, or one above largest,
// throws; -2 throws, 0 passes.
void check_limit(int limit, int largest) {
    if ((limit < 0 && limit != -1) || limit > largest) throw std::length_error("invalid size");
}

}  // namespace

template <typename Unit>
std::size_t stream::read_units(std::basic_string<Unit>& units, int limit) {
    // Same default as terminator(), so lines read back the way they are written.
    const int mode = newline_mode() == newline_default ? newline_crlf : newline_mode();
    const bool swap = sizeof(Unit) > 1 && byte_order() == byte_order_big;
    // The terminators are swapped once here, so raw units can be compared as read and the line is
    // swapped back only once at the end.
    const Unit lf = swap ? swapped(Unit(0x0A)) : Unit(0x0A);
    const Unit cr = swap ? swapped(Unit(0x0D)) : Unit(0x0D);
    const bool limited = limit >= 0;
    units.clear();
    // The reservation is capped at 65536 units whatever the limit, and shrink_to_fit below gives
    // the excess back.
    units.reserve(limited ? std::min(limit, 65536) : 65536);
    std::size_t count = 0;
    for (;;) {
        Unit u{};
        // A short read (end of data, or a unit cut off) ends the line, and the partial unit is
        // neither counted nor stored.
        if (read(&u, sizeof(Unit)) != sizeof(Unit)) break;
        // The count includes terminator units, so it is units consumed, not the line's length.
        // "ab\r\n" in CR LF mode gives 4, with the line "ab".
        ++count;
        if (mode == newline_nul && u == Unit(0)) break;
        if (mode == newline_cr && u == cr) break;
        if ((mode == newline_lf || mode == newline_crlf) && u == lf) {
            // Both LF and CR LF modes end on LF alone and drop one CR just before it; a CR
            // elsewhere in the line is kept.
            if (!units.empty() && units.back() == cr) units.pop_back();
            break;
        }
        units.push_back(u);
        // The limit stops reading before any terminator is consumed. Even a limit of 0 reads and
        // stores one unit, because the check follows the push.
        if (limited && count >= static_cast<std::size_t>(limit)) break;
    }
    units.shrink_to_fit();
    if (swap)
        for (auto& u : units) u = swapped(u);
    return count;
}

// The result is the count read_units reports, in the encoding's own units: bytes for UTF-8 and
// code pages, 4-byte units for UTF-32. 8-bit text is converted with '?' for what cannot be
// converted, and UTF-32 with U+FFFD.
std::size_t stream::read_line_w(wstring& line, int limit) {
    line.clear();
    switch (text_encoding()) {
        case encoding_utf8: {
            std::string bytes;
            const std::size_t n = read_units(bytes, limit);
            line = to_wide_text(bytes, charset_utf8, replace_mode, u'?');
            return n;
        }
        case encoding_code_page: {
            std::string bytes;
            const std::size_t n = read_units(bytes, limit);
            line = to_wide_text(bytes, code_page(), replace_mode, u'?');
            return n;
        }
        case encoding_utf32: {
            check_limit(limit, 0x3FFFFFFF);
            std::u32string values;
            const std::size_t n = read_units(values, limit);
            // char32_t and std::uint32_t have the same size, so the read units are handed over as
            // they are.
            line =
                utf32_to_wide(reinterpret_cast<const std::uint32_t*>(values.data()), values.size(), replacement_unit);
            return n;
        }
        case encoding_utf16:
            check_limit(limit, 0x7FFFFFFF);
            return read_units(line, limit);  // unpaired surrogates are kept as they are
        default:
            check_limit(limit, 0x7FFFFFFE);
            return read_units(line, limit);
    }
}

// Produces text in the user's charset, and the conversion's bad flag is not looked at. UTF-16 and
// UTF-32 go through read_line_w and are then narrowed; any other encoding returns the raw bytes.
std::size_t stream::read_line(std::string& line, int limit) {
    line.clear();
    bool bad = false;
    switch (text_encoding()) {
        case encoding_utf8: {
            std::string bytes;
            const std::size_t n = read_units(bytes, limit);
            line = recode_text(bytes, bad, charset_utf8, charset_user, replace_mode, '?');
            return n;
        }
        case encoding_code_page: {
            std::string bytes;
            const std::size_t n = read_units(bytes, limit);
            line = recode_text(bytes, bad, code_page(), charset_user, replace_mode, '?');
            return n;
        }
        case encoding_utf16:
        case encoding_utf32: {
            wstring wide;
            const std::size_t n = read_line_w(wide, limit);
            line = to_narrow_text(wide, charset_user, replace_mode, '?');
            return n;
        }
        default:
            return read_units(line, limit);
    }
}

// Returns the bytes written, terminator included. Text for 8-bit encodings is narrowed with '?'.
std::size_t stream::write_line_w(const wstring& line) {
    switch (text_encoding()) {
        case encoding_utf8:
            return write_bytes(*this, to_narrow_text(line, charset_utf8, replace_mode, '?'));
        case encoding_code_page:
            return write_bytes(*this, to_narrow_text(line, code_page(), replace_mode, '?'));
        case encoding_utf16:
            return write_units<std::uint16_t>(*this, wide_to_utf16_units(line, replacement_unit));
        case encoding_utf32:
            return write_units<std::uint32_t>(*this, wide_to_utf32_units(line));
        default:
            // Other encodings write the UTF-16 units unchanged, apart from the byte-order swap.
            return write_units<std::uint16_t>(*this, line);
    }
}

// UTF-16 and UTF-32 widen the line and hand it to write_line_w; other encodings write the bytes
// unchanged.
std::size_t stream::write_line(const std::string& line) {
    bool bad = false;
    switch (text_encoding()) {
        case encoding_utf8:
            return write_bytes(*this, recode_text(line, bad, charset_user, charset_utf8, replace_mode, '?'));
        case encoding_code_page:
            return write_bytes(*this, recode_text(line, bad, charset_user, code_page(), replace_mode, '?'));
        case encoding_utf16:
        case encoding_utf32:
            return write_line_w(to_wide_text(line, charset_user, replace_mode, u'?'));
        default:
            return write_bytes(*this, line);
    }
}

// ---- byte-order marks and detection

bool seekable_stream::read_bom() {
    // Up to 4 bytes are read and then the stream is sought to start plus the mark's length, so
    // without a mark the position returns to where it was.
    const std::uint64_t start = position();
    unsigned char b[4] = {};
    const std::size_t k = read(b, 4);
    auto has = [&](std::initializer_list<unsigned char> mark) {
        return k >= mark.size() && std::equal(mark.begin(), mark.end(), b);
    };
    int encoding = 0, order = 0;
    std::size_t length = 0;
    // FF FE 00 00 is tested before FF FE, so UTF-32LE is not taken for UTF-16LE. A UTF-16LE mark
    // followed by U+0000 is therefore read as UTF-32LE.
    if (has({0xFE, 0xFF})) {
        encoding = encoding_utf16, order = byte_order_big, length = 2;
    } else if (has({0xFF, 0xFE, 0x00, 0x00})) {
        encoding = encoding_utf32, order = byte_order_little, length = 4;
    } else if (has({0xFF, 0xFE})) {
        encoding = encoding_utf16, order = byte_order_little, length = 2;
    } else if (has({0xEF, 0xBB, 0xBF})) {
        encoding = encoding_utf8, order = byte_order_host, length = 3;
    } else if (has({0x00, 0x00, 0xFE, 0xFF})) {
        encoding = encoding_utf32, order = byte_order_big, length = 4;
    }
    seek(static_cast<std::int64_t>(start + length), seek_begin);
    // Without a mark the encoding and byte order stay as they were.
    if (length == 0) return false;
    set_text_encoding(encoding);
    set_byte_order(order);
    return true;
}

bool seekable_stream::write_bom() {
    // Any order other than big gets the little-endian mark.
    const bool big = byte_order() == byte_order_big;
    std::vector<unsigned char> mark;
    switch (text_encoding()) {
        case encoding_utf8:
            mark = {0xEF, 0xBB, 0xBF};
            break;
        case encoding_utf16:
            mark = big ? std::vector<unsigned char>{0xFE, 0xFF} : std::vector<unsigned char>{0xFF, 0xFE};
            break;
        case encoding_utf32:
            mark = big ? std::vector<unsigned char>{0x00, 0x00, 0xFE, 0xFF}
                       : std::vector<unsigned char>{0xFF, 0xFE, 0x00, 0x00};
            break;
        default:
            // Encodings without a mark write nothing and report false.
            return false;
    }
    return write(mark.data(), mark.size()) == mark.size();
}

bool seekable_stream::detect_text(int n) {
    if (read_bom()) return true;
    if (n <= 0) return false;
    // Runs only when there is no byte-order mark; a sample of up to n bytes is guessed from.
    const std::uint64_t start = position();
    try {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(n));
        const std::size_t got = read(bytes.data(), bytes.size());
        // Seeking back before guessing means both success and failure leave the position at the
        // start.
        seek(static_cast<std::int64_t>(start), seek_begin);
        if (got == 0) return false;
        const int guess = guess_text_encoding(bytes.data(), got);
        switch (guess) {
            case guess_ascii:
            case guess_utf8:
                set_text_encoding(encoding_utf8), set_byte_order(byte_order_host);
                break;
            case guess_8bit:
                set_text_encoding(encoding_code_page), set_byte_order(byte_order_host);
                break;
            case guess_utf16_be:
                set_text_encoding(encoding_utf16), set_byte_order(byte_order_big);
                break;
            case guess_utf16_le:
                set_text_encoding(encoding_utf16), set_byte_order(byte_order_little);
                break;
            case guess_utf32_be:
                set_text_encoding(encoding_utf32), set_byte_order(byte_order_big);
                break;
            case guess_utf32_le:
                set_text_encoding(encoding_utf32), set_byte_order(byte_order_little);
                break;
            default:
                return false;
        }
        // Only an explicit non-UTF-8, non-ASCII code page is kept. With a UTF-8 user charset and
        // code_page() == charset_user, windows-1252 is set.
        if (guess == guess_8bit) {
            // 8-bit text that is not UTF-8 cannot be in a UTF-8 or ASCII code
            // page; on such systems windows-1252 is the likeliest.
            const int user = locale_info::instance().charset();
            const bool plain = user == charset_us_ascii || user == charset_utf8;
            const int cp = code_page();
            if (cp == charset_utf8 || cp == charset_us_ascii)
                set_code_page(plain ? charset_windows_1252 : charset_user);
            else if (cp == charset_user && plain)
                set_code_page(charset_windows_1252);
        }
        return true;
    } catch (...) {
        // The position is restored before the exception goes on; exceptions from read_bom above
        // are outside this block.
        if (position() != start) seek(static_cast<std::int64_t>(start), seek_begin);
        throw;
    }
}

}  // namespace corvo
