/*
 * Tests memory_stream as a text stream: line reading and writing under each newline mode, encoding
 * and byte order, byte order marks, and detect_text, which guesses encoding and order from the
 * bytes. Read counts are in code units of the stream's encoding, terminator included, while
 * write_line and write_line_w return bytes, so a UTF-16 "a" plus CR LF writes 6. with() sets
 * encoding, newline mode and order in one chained call, and lines_of drains a stream line by line.
 * StreamDetect installs a UTF-8 locale for each test and resets it after, since the 8-bit code
 * page chosen depends on the locale charset.
 */
#include <corvo/memory_stream.h>

#include <stdexcept>

#include <corvo/charset.h>
#include <corvo/locale_info.h>
#include <gtest/gtest.h>

#include "io_test_support.h"

using namespace corvo;
using corvo::testing::bytes;
using corvo::testing::contents;
using corvo::testing::put;

namespace {

// Returns the same stream so that a read can follow in one expression.
memory_stream& with(memory_stream& s, int encoding, int newline, int order = byte_order_host) {
    s.set_text_encoding(encoding);
    s.set_newline_mode(newline);
    s.set_byte_order(order);
    return s;
}

// Every line as (text, units consumed) until a read returns 0.
std::vector<std::pair<wstring, std::size_t>> lines_of(memory_stream& s, int limit = -1) {
    std::vector<std::pair<wstring, std::size_t>> out;
    for (;;) {
        wstring line;
        // The default limit -1 reads each line whole.
        const std::size_t n = s.read_line_w(line, limit);
        // A read of 0 units marks the end; an empty line still consumes its terminator, so it
        // returns at least 1 and is kept.
        if (n == 0) break;
        out.emplace_back(line, n);
    }
    return out;
}

using lines = std::vector<std::pair<wstring, std::size_t>>;

}  // namespace

TEST(StreamLines, TerminatorsByNewlineMode) {
    // "ab", CR LF, "cd" with no final terminator, so the last line counts only its 2 characters.
    const bytes data{'a', 'b', 0x0D, 0x0A, 'c', 'd'};
    struct row {
        int newline;
        lines expected;
    } rows[] = {
        {newline_default, {{u"ab", 4}, {u"cd", 2}}}, {newline_crlf, {{u"ab", 4}, {u"cd", 2}}},
        {newline_lf, {{u"ab", 4}, {u"cd", 2}}},  // a CR right before the LF goes too
        {newline_cr, {{u"ab", 3}, {u"\ncd", 3}}},    {newline_none, {{u"ab\r\ncd", 6}}},
        {newline_nul, {{u"ab\r\ncd", 6}}},
    };
    // CR mode stops at the CR (3 units) and leaves the LF to start the next line; none and nul
    // modes find no terminator, so all 6 bytes come back as one line with CR and LF inside.
    for (const auto& r : rows) {
        memory_stream s;
        put(s, data);
        EXPECT_EQ(lines_of(with(s, encoding_utf8, r.newline)), r.expected) << "newline " << r.newline;
    }
}

TEST(StreamLines, EmptyLinesAndTheNulTerminator) {
    memory_stream s;
    put(s, {'a', 0, 0, 'b', 0});
    // Two NULs in a row make an empty line that still counts its terminator: a (2), "" (1), b (2).
    EXPECT_EQ(lines_of(with(s, encoding_utf8, newline_nul)), (lines{{u"a", 2}, {u"", 1}, {u"b", 2}}));
}

TEST(StreamLines, LimitCutsLinesIntoPieces) {
    memory_stream s;
    put(s, {'a', 'b', 'c', 'd', 'e', 'f'});
    with(s, encoding_utf8, newline_none);
    wstring line;
    // A limit of 3 returns the first 3 units as a line with no terminator; the rest waits for the
    // next read.
    EXPECT_EQ(s.read_line_w(line, 3), 3u);
    EXPECT_EQ(line, u"abc");
    EXPECT_EQ(s.read_line_w(line, -1), 3u);
    EXPECT_EQ(line, u"def");
    // At the end the read returns 0 and clears the line.
    EXPECT_EQ(s.read_line_w(line, -1), 0u);
    EXPECT_TRUE(line.empty());
}

TEST(StreamLines, InvalidLimitsFailBeforeReading) {
    struct row {
        int encoding;
        int limit;
    } rows[] = {
        {encoding_utf16, -2},
        {encoding_utf32, -5},
        {encoding_utf32, 0x40000000},
        {encoding_raw, 0x7FFFFFFF},
    };
    // Each row is an encoding and limit that read_line_w refuses with length_error before
    // consuming anything: negatives other than -1, and the large values shown.
    for (const auto& r : rows) {
        memory_stream s;
        put(s, {'a', 0, 0, 0});
        with(s, r.encoding, newline_crlf);
        wstring line;
        EXPECT_THROW(s.read_line_w(line, r.limit), std::length_error) << r.encoding << " " << r.limit;
        EXPECT_EQ(s.position(), 0u);
    }
    memory_stream bytes_stream;
    put(bytes_stream, {'a', 'b'});
    std::string narrow;
    EXPECT_EQ(with(bytes_stream, encoding_utf8, newline_crlf).read_line(narrow, -7), 2u);  // bytes accept any limit
}

TEST(StreamLines, WideUnitsFollowTheByteOrder) {
    memory_stream big;
    // Under big-endian order 0,'a' is the unit 'a' and 0,0x0A the LF, so the line takes 2 units.
    put(big, {0, 'a', 0, 0x0A});
    EXPECT_EQ(lines_of(with(big, encoding_utf16, newline_crlf, byte_order_big)), (lines{{u"a", 2}}));

    memory_stream out;
    with(out, encoding_utf16, newline_crlf, byte_order_big);
    // CR LF mode writes both terminator units: 3 units of 2 bytes is 6.
    EXPECT_EQ(out.write_line_w(u"a"), 6u);
    EXPECT_EQ(contents(out), (bytes{0, 'a', 0, 0x0D, 0, 0x0A}));

    memory_stream utf32;
    with(utf32, encoding_utf32, newline_lf, byte_order_little);
    // UTF-32 turns the surrogate pair of U+1F600 into the single unit 00 F6 01 00, then 'x' and
    // LF: 12 bytes.
    utf32.write_line_w(u"\U0001F600x");
    EXPECT_EQ(contents(utf32), (bytes{0x00, 0xF6, 0x01, 0x00, 'x', 0, 0, 0, 0x0A, 0, 0, 0}));
    utf32.rewind();
    // Reading converts back to a UTF-16 pair; the count is 3 units: the emoji, x and LF.
    EXPECT_EQ(lines_of(utf32), (lines{{u"\U0001F600x", 3}}));
}

TEST(StreamLines, EncodingsRoundTrip) {
    // Latin-1 letters, a CJK character and one outside the BMP make each encoding carry multi-byte
    // and paired forms.
    const wstring text = u"Gr\u00FC\u00DFe \u4E00 \U0001F600";
    struct row {
        int encoding;
        int order;
    } rows[] = {{encoding_utf8, 0},  {encoding_utf16, 2}, {encoding_utf16, 1},
                {encoding_utf32, 1}, {encoding_raw, 0},   {encoding_raw, 1}};
    for (const auto& r : rows) {
        memory_stream s;
        with(s, r.encoding, newline_crlf, r.order);
        s.write_line_w(text);
        // An empty line must read back as "" instead of ending the reading, which the size check
        // of 2 catches.
        s.write_line_w(u"");
        s.rewind();
        const auto got = lines_of(s);
        ASSERT_EQ(got.size(), 2u) << r.encoding;
        EXPECT_EQ(got[0].first, text) << r.encoding << "/" << r.order;
        EXPECT_EQ(got[1].first, u"");
    }
}

TEST(StreamLines, CodePageTextAndNarrowLines) {
    wstring line_of_unknown;
    memory_stream s;
    with(s, encoding_code_page, newline_lf);
    s.set_code_page(charset_iso_8859_1);
    // é maps to 0xE9 in ISO-8859-1 and LF adds one byte: 3 bytes.
    EXPECT_EQ(s.write_line_w(u"\u00E9\u4E00"), 3u);  // a character the code page lacks becomes SUB
    EXPECT_EQ(contents(s), (bytes{0xE9, 0x1A, 0x0A}));
    s.rewind();
    std::string narrow;
    EXPECT_EQ(s.read_line(narrow), 3u);
    EXPECT_EQ(narrow, "\xC3\xA9\x1A");  // in the user's charset, UTF-8 here

    memory_stream u16;
    with(u16, encoding_utf16, newline_lf, byte_order_little);
    // The narrow argument is UTF-8: C3 A9 is é, written as the single unit E9 00, plus LF, 4
    // bytes.
    EXPECT_EQ(u16.write_line("\xC3\xA9"), 4u);
    EXPECT_EQ(contents(u16), (bytes{0xE9, 0, 0x0A, 0}));

    memory_stream raw;
    with(raw, encoding_raw, newline_crlf);
    // Raw writes the given bytes unconverted, then CR LF.
    raw.write_line("\xFF\xFE");
    EXPECT_EQ(contents(raw), (bytes{0xFF, 0xFE, 0x0D, 0x0A}));

    memory_stream unknown;
    put(unknown, {'a', 0x0A, 'b'});
    with(unknown, encoding_code_page, newline_lf).set_code_page(99);
    // Code page 99 fails only at conversion, after 'a' and its LF have been read, so the position
    // is already 2.
    EXPECT_THROW(unknown.read_line_w(line_of_unknown), std::invalid_argument);
    EXPECT_EQ(unknown.position(), 2u);  // the line was consumed

    memory_stream bad;
    put(bad, {'a', 0xFF, 'b'});
    wstring line;
    // A byte that cannot be UTF-8 becomes U+FFFD in place and the read goes on.
    with(bad, encoding_utf8, newline_lf).read_line_w(line);
    EXPECT_EQ(line, u"a\uFFFDb");
}

// The FF FE 00 00 row shows the four-byte UTF-32 mark is tried before the UTF-16 one; with only FF
// FE 00 the UTF-16 mark wins. A partial UTF-8 mark or no data leaves the position at 0 and the
// fresh-stream values raw and host.
TEST(StreamBom, RecognisesMarksAndRestoresOtherwise) {
    struct row {
        bytes data;
        bool found;
        int encoding;
        int order;
        std::uint64_t position;
    } rows[] = {
        {{0xFF, 0xFE, 0, 0, 'A', 0, 0, 0}, true, encoding_utf32, byte_order_little, 4},
        {{0xFF, 0xFE, 'A', 0}, true, encoding_utf16, byte_order_little, 2},
        {{0xFE, 0xFF, 0, 'A'}, true, encoding_utf16, byte_order_big, 2},
        {{0xEF, 0xBB, 0xBF, 'A'}, true, encoding_utf8, byte_order_host, 3},
        {{0, 0, 0xFE, 0xFF}, true, encoding_utf32, byte_order_big, 4},
        {{0xFF, 0xFE, 0}, true, encoding_utf16, byte_order_little, 2},
        {{0xEF, 0xBB, 'A'}, false, encoding_raw, byte_order_host, 0},
        {{}, false, encoding_raw, byte_order_host, 0},
    };
    for (const auto& r : rows) {
        memory_stream s;
        put(s, r.data);
        EXPECT_EQ(s.read_bom(), r.found) << &r - rows;
        EXPECT_EQ(s.text_encoding(), r.encoding) << &r - rows;
        EXPECT_EQ(s.byte_order(), r.order) << &r - rows;
        EXPECT_EQ(s.position(), r.position) << &r - rows;
    }
}

TEST(StreamBom, WritesTheMarkOfTheEncoding) {
    // Order 1 gives the big-endian marks and 2 the little-endian ones; the order 0 rows expect the
    // little-endian form.
    struct row {
        int encoding;
        int order;
        bytes mark;
    } rows[] = {
        {encoding_utf8, 0, {0xEF, 0xBB, 0xBF}},
        {encoding_utf16, 1, {0xFE, 0xFF}},
        {encoding_utf16, 0, {0xFF, 0xFE}},
        {encoding_utf32, 1, {0, 0, 0xFE, 0xFF}},
        {encoding_utf32, 2, {0xFF, 0xFE, 0, 0}},
        {encoding_code_page, 0, {}},
        {encoding_raw, 0, {}},
    };
    for (const auto& r : rows) {
        memory_stream s;
        with(s, r.encoding, newline_crlf, r.order);
        // write_bom returns whether it wrote anything; code-page and raw encodings have no mark.
        EXPECT_EQ(s.write_bom(), !r.mark.empty());
        EXPECT_EQ(contents(s), r.mark);
        // And read back to the same format.
        if (!r.mark.empty()) {
            memory_stream back;
            put(back, r.mark);
            // Only the encoding is compared on the way back, not the order.
            EXPECT_TRUE(back.read_bom());
            EXPECT_EQ(back.text_encoding(), r.encoding);
        }
    }
}

class StreamDetect : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixes the system charset to UTF-8 so that the 8-bit code page chosen below does not
        // depend on the machine.
        locale_facts facts;
        facts.charset = charset_utf8;
        locale_info::install_for_testing(facts);
    }
    void TearDown() override { locale_info::reset_for_testing(); }
};

TEST_F(StreamDetect, GuessesWithoutMovingThePosition) {
    // Splits each UTF-16 unit into low and high byte in the chosen order, with no mark.
    auto utf16 = [](const std::u16string& text, bool big) {
        bytes out;
        for (char16_t u : text) {
            const std::uint8_t lo = u & 0xFF, hi = u >> 8;
            if (big)
                out.push_back(hi), out.push_back(lo);
            else
                out.push_back(lo), out.push_back(hi);
        }
        return out;
    };
    struct row {
        const char* what;
        bytes data;
        int encoding;
        int order;
    } rows[] = {
        {"utf-16 le", {'h', 0, 'e', 0, 'l', 0}, encoding_utf16, byte_order_little},
        {"utf-16 le with U+4E00", utf16(u"a\u4E00bc", false), encoding_utf16, byte_order_little},
        {"utf-16 le with U+0100", utf16(u"key=\u0100\u0101 value", false), encoding_utf16, byte_order_little},
        {"utf-16 be with U+0100", utf16(u"key=\u0100\u0101 value", true), encoding_utf16, byte_order_big},
        {"utf-32 le", {'A', 0, 0, 0, 'B', 0, 0, 0}, encoding_utf32, byte_order_little},
        {"utf-32 be", {0, 0, 0, 'A'}, encoding_utf32, byte_order_big},
        {"ascii", {'a', 'b', 'c'}, encoding_utf8, byte_order_host},
        {"utf-8", {'a', 0xC3, 0xA9}, encoding_utf8, byte_order_host},
        {"8-bit", {'a', 0xE9, 'b'}, encoding_code_page, byte_order_host},
    };
    for (const auto& r : rows) {
        memory_stream s;
        put(s, r.data);
        // 7 is set first so that every row must overwrite the order; even the UTF-8 and code-page
        // rows end at host.
        s.set_byte_order(7);
        // The U+4E00 and U+0100 rows mix in units whose zero byte sits on the other side from the
        // ASCII units', and the order must still come out right.
        EXPECT_TRUE(s.detect_text(2048)) << r.what;
        EXPECT_EQ(s.text_encoding(), r.encoding) << r.what;
        EXPECT_EQ(s.byte_order(), r.order) << r.what;
        // Detection only peeks: the position stays at 0 for the reads that follow.
        EXPECT_EQ(s.position(), 0u) << r.what;
    }
}

TEST_F(StreamDetect, ReadsASettingsLineWrittenAsUtf16WithoutMark) {
    memory_stream s;
    with(s, encoding_utf16, newline_crlf, byte_order_little);
    s.write_line_w(u"[\u4E00\u4E01]");
    s.write_line_w(u"name=\u0100");
    const bytes stored = contents(s);
    memory_stream fresh(stored.data(), stored.size());
    // With no mark, only detect_text can pick UTF-16 little-endian; the CJK characters and U+0100
    // must not mislead it.
    ASSERT_TRUE(fresh.detect_text(2048));
    const auto got = lines_of(fresh);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, u"[\u4E00\u4E01]");
    EXPECT_EQ(got[1].first, u"name=\u0100");
}

TEST_F(StreamDetect, MarkFirstAndNothingToJudge) {
    memory_stream marked;
    put(marked, {0xEF, 0xBB, 0xBF, 'a'});
    // A mark is taken even with a limit of 0, and the position is left after its 3 bytes so the
    // mark is not read as text.
    EXPECT_TRUE(marked.detect_text(0));
    EXPECT_EQ(marked.position(), 3u);

    memory_stream plain;
    put(plain, {'h', 0, 'e', 0});
    // Without a mark, limits of -1 and 0 leave nothing to judge; the call fails and the encoding
    // stays raw.
    EXPECT_FALSE(plain.detect_text(-1));
    EXPECT_FALSE(plain.detect_text(0));
    EXPECT_EQ(plain.text_encoding(), encoding_raw);

    memory_stream empty;
    EXPECT_FALSE(empty.detect_text(2048));
}

TEST_F(StreamDetect, EightBitTextOnAUtf8SystemIsWindows1252) {
    struct row {
        int code_page_before;
        int code_page_after;
    } rows[] = {{0, 16}, {1, 16}, {2, 16}, {3, 3}};
    // Under the UTF-8 locale, starting code pages 0, 1 and 2 become 16, while 3 is kept.
    for (const auto& r : rows) {
        memory_stream s;
        put(s, {'a', 0xE9});
        s.set_code_page(r.code_page_before);
        ASSERT_TRUE(s.detect_text(2048));
        EXPECT_EQ(s.code_page(), r.code_page_after) << r.code_page_before;
    }
    locale_facts latin;
    latin.charset = charset_iso_8859_1;
    // Replacing the locale inside the test is undone by TearDown like the fixture's own.
    locale_info::install_for_testing(latin);
    memory_stream s;
    put(s, {'a', 0xE9});
    s.set_code_page(1);
    ASSERT_TRUE(s.detect_text(2048));
    // Under an ISO-8859-1 locale the same bytes give code page 0.
    EXPECT_EQ(s.code_page(), 0);
}
