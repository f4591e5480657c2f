/*
 * Tests the conversions between byte text and wide text. These cover to_wide and to_narrow under
 * each error mode and charset, the flags for ASCII fallback, escaped bytes, normalisation and
 * dropping nonspacing marks, and id 0 following the installed user charset. They also cover the
 * system path, recode_text, code page mapping, encoding guesses, UTF-32 and UTF-16 arrays, and the
 * file-name codec. Every conversion takes a bad flag by reference, which the tests check after the
 * calls. The UserCharset fixture installs locale facts through locale_info, so its tests depend on
 * the installed record and put UTF-8 back afterwards.
 */
#include <corvo/charset.h>
#include <corvo/locale_info.h>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace {

using corvo::wstring;

// Lets bytes above 0x7F be written as numbers; each value is cast to char.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// One to_wide call: input bytes, charset id, mode, replacement unit, expected wide text and
// expected bad flag.
struct DecodeCase {
    std::string input;
    int charset;
    int mode;
    char16_t replacement;
    wstring expected;
    bool bad;
};

TEST(ToWide, DecodesAndHandlesBadInputByMode) {
    // As the cases read: mode 2 returns empty text on bad input, and 3 puts U+FFFD per bad byte.
    // Mode 1 keeps the text before the first bad byte, and 0 puts the replacement or drops the
    // byte when the replacement is 0. Mode 4 writes x and the byte in hex, 5 gives U+DC00 plus the
    // byte, and 7 drops the byte. Mode 6 gives the byte's Latin-1 value with charset 1 but empty
    // text with charset 2. Overlong forms, values above U+10FFFF and cut sequences are bad, while
    // an encoded surrogate is not.
    const DecodeCase cases[] = {
        {"plain", 1, 2, 0, u"plain", false},
        {bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}), 1, 2, 0, u"\u00E9\u20AC\U0001F600", false},
        {bytes({0xC0, 0x80}), 1, 3, 0, u"\uFFFD\uFFFD", true},
        {bytes({0xE0, 0x80, 0x80}), 1, 3, 0, u"\uFFFD\uFFFD\uFFFD", true},
        {bytes({0xED, 0xA0, 0x80}), 1, 2, 0, u"\xD800", false},
        {bytes({0xF4, 0x90, 0x80, 0x80}), 1, 3, 0, u"\uFFFD\uFFFD\uFFFD\uFFFD", true},
        {bytes({0xF0, 0x8F, 0xBF, 0xBF}), 1, 3, 0, u"\uFFFD\uFFFD\uFFFD\uFFFD", true},
        {bytes({'a', 0xE2, 0x82}), 1, 3, 0, u"a\uFFFD\uFFFD", true},
        {bytes({'a', 0xE2, 0x82}), 1, 1, 0, u"a", true},
        {bytes({'a', 0xE2, 0x82}), 1, 2, 0, u"", true},
        {bytes({'a', 0xFF, 'b'}), 1, 0, u'#', u"a#b", true},
        {bytes({'a', 0xFF, 'b'}), 1, 0, 0, u"ab", true},
        {bytes({'a', 0xFF, 'b'}), 1, 6, 0, u"a\u00FFb", true},
        {bytes({'a', 0xFF, 'b'}), 1, 7, 0, u"ab", true},
        {bytes({0xE9}), 2, 4, 0, u"xE9", true},
        {bytes({0xE9}), 2, 5, 0, u"\xDCE9", true},
        {bytes({0xE9}), 2, 6, 0, u"", true},
        {bytes({0xE9}), 3, 2, 0, u"\u00E9", false},
        {bytes({0x80, 0x81}), 16, 3, 0, u"\u20AC\uFFFD", true},
        {"", 1, 2, 0, u"", false},
    };
    for (const auto& c : cases) {
        // The flag starts at the opposite of the expected value, so the check below proves that
        // to_wide wrote it.
        bool bad = !c.bad;
        EXPECT_EQ(corvo::to_wide(c.input, bad, c.charset, c.mode, c.replacement), c.expected)
            << "charset " << c.charset << " mode " << c.mode;
        EXPECT_EQ(bad, c.bad) << "charset " << c.charset << " mode " << c.mode;
    }
}

// One to_narrow call, laid out like DecodeCase but with wide input, a narrow replacement and
// expected bytes.
struct EncodeCase {
    wstring input;
    int charset;
    int mode;
    char replacement;
    std::string expected;
    bool bad;
};

TEST(ToNarrow, EncodesAndHandlesBadInputByMode) {
    // Charset 1 writes lone surrogates as three-byte sequences, for example U+DC41 as ED B1 81.
    // For a character that charset 3 cannot hold, mode 3 writes 0x1A, and mode 4 writes x plus the
    // hex code point, with six digits above U+FFFF. Mode 0 writes the replacement or nothing, mode
    // 1 keeps the text before the character, mode 2 gives empty text and mode 5 drops the
    // character. convert_ascii_fallback folds U+0101 and U+2013 for charset 2 but not U+00E9.
    // convert_escaped_bytes turns U+DCE9 back into byte 0xE9.
    const EncodeCase cases[] = {
        {u"\u00E9\u20AC\U0001F600", 1, 2, 0, bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}), false},
        {u"\xD800", 1, 2, 0, bytes({0xED, 0xA0, 0x80}), false},
        {u"\xDC41x\xD801", 1, 2, 0, bytes({0xED, 0xB1, 0x81, 'x', 0xED, 0xA0, 0x81}), false},
        {u"a\u20ACb", 3, 3, 0, bytes({'a', 0x1A, 'b'}), true},
        {u"a\u20ACb", 3, 4, 0, "ax20ACb", true},
        {u"\U0001F600", 3, 4, 0, "x01F600", true},
        {u"a\u20ACb", 3, 0, '?', "a?b", true},
        {u"a\u20ACb", 3, 0, 0, "ab", true},
        {u"a\u20ACb", 3, 1, 0, "a", true},
        {u"a\u20ACb", 3, 2, 0, "", true},
        {u"a\u20ACb", 3, 5, 0, "ab", true},
        {u"\u20AC", 16, 2, 0, bytes({0x80}), false},
        {u"\u0101", 2, 2, 0, "", true},
        {u"\u0101\u2013", 2, 2 | corvo::convert_ascii_fallback, 0, "a-", false},
        {u"\u00E9", 2, 3 | corvo::convert_ascii_fallback, 0, bytes({0x1A}), true},
        {u"\xDCE9", 2, 2 | corvo::convert_escaped_bytes, 0, bytes({0xE9}), false},
        {u"\xDCE9", 2, 3, 0, bytes({0x1A}), true},
        {u"\xDCE9", 1, 2 | corvo::convert_escaped_bytes, 0, bytes({0xE9}), false},
        {u"\u0104\u00E9", 4, 2, 0, bytes({0xA1, 0xE9}), false},
    };
    for (const auto& c : cases) {
        bool bad = !c.bad;
        EXPECT_EQ(corvo::to_narrow(c.input, bad, c.charset, c.mode, c.replacement), c.expected)
            << "charset " << c.charset << " mode " << c.mode;
        EXPECT_EQ(bad, c.bad) << "charset " << c.charset << " mode " << c.mode;
    }
}

TEST(Conversions, UnknownCharsetIdsThrow) {
    bool bad = false;
    // Negative, large and unlisted ids all throw in both directions. Id 22 is refused even though
    // charset_of_codepage returns it.
    for (int id : {22, -1, 26845, 1000}) {
        EXPECT_THROW(corvo::to_wide("a", bad, id, 2, 0), std::invalid_argument) << id;
        EXPECT_THROW(corvo::to_narrow(u"a", bad, id, 2, 0), std::invalid_argument) << id;
    }
    // recode_text refuses 26846 as a source, although to_wide and to_narrow accept it further
    // down, and it refuses 22 as a target.
    EXPECT_THROW(corvo::recode_text("a", bad, 26846, 1, 2, 0), std::invalid_argument);
    EXPECT_THROW(corvo::recode_text("a", bad, 1, 22, 2, 0), std::invalid_argument);
}

class UserCharset : public ::testing::Test {
protected:
    // Installs a record whose facts are all defaults except the charset, replacing the record that
    // locale_info::instance returns.
    void use_charset(int charset) {
        corvo::locale_facts facts;
        facts.charset = charset;
        corvo::locale_info::install_for_testing(facts);
    }
    // Restores UTF-8 after each test so that later calls with id 0 do not see a charset chosen
    // here.
    void TearDown() override { use_charset(corvo::charset_utf8); }
};

TEST_F(UserCharset, IdZeroFollowsTheUserCharset) {
    use_charset(corvo::charset_iso_8859_15);
    // With id 0, byte 0xA4 decodes to U+20AC under charset_iso_8859_15 and the euro encodes back
    // to it. After the switch to UTF-8, the same call gives three bytes.
    EXPECT_EQ(corvo::to_wide_text(bytes({0xA4}), 0, 2, 0), u"\u20AC");
    EXPECT_EQ(corvo::to_narrow_text(u"\u20AC", 0, 2, 0), bytes({0xA4}));
    use_charset(corvo::charset_utf8);
    EXPECT_EQ(corvo::to_narrow_text(u"\u20AC", 0, 2, 0), bytes({0xE2, 0x82, 0xAC}));
}

TEST_F(UserCharset, SystemPathIsStrictUtf8WithPlatformSubstitution) {
    // A user charset without a table (stored as 0) and the system code page both
    // take the system path.
    use_charset(corvo::charset_none);
    // Both ids share the expectations below. Valid UTF-8 decodes, but unlike with charset 1, an
    // encoded surrogate is bad. Mode 5 gives U+FFFD instead of a U+DC00 escape, mode 4 writes
    // xFFFD rather than the unit's own value, and mode 6 drops the unit.
    for (int id : {0, 26846}) {
        bool bad = false;
        EXPECT_EQ(corvo::to_wide(bytes({'a', 0xC3, 0xA9}), bad, id, 2, 0), u"a\u00E9");
        EXPECT_FALSE(bad);
        EXPECT_EQ(corvo::to_wide(bytes({'a', 0xFF}), bad, id, 2, 0), u"");
        EXPECT_TRUE(bad);
        EXPECT_EQ(corvo::to_wide(bytes({'a', 0xFF}), bad, id, 5, 0), u"a\uFFFD");
        EXPECT_TRUE(bad);
        EXPECT_EQ(corvo::to_wide(bytes({0xED, 0xA0, 0x80}), bad, id, 3, 0), u"\uFFFD\uFFFD\uFFFD");
        EXPECT_TRUE(bad);

        EXPECT_EQ(corvo::to_narrow(u"a\u00E9", bad, id, 2, 0), bytes({'a', 0xC3, 0xA9}));
        EXPECT_FALSE(bad);
        EXPECT_EQ(corvo::to_narrow(u"a\xD800"
                                   u"b",
                                   bad, id, 3, 0),
                  bytes({'a', 0x1A, 'b'}));
        EXPECT_TRUE(bad);
        EXPECT_EQ(corvo::to_narrow(u"a\xD800"
                                   u"b",
                                   bad, id, 0, '?'),
                  "a?b");
        EXPECT_EQ(corvo::to_narrow(u"a\xD800"
                                   u"b",
                                   bad, id, 1, 0),
                  "a");
        EXPECT_TRUE(bad);
        EXPECT_EQ(corvo::to_narrow(u"a\xD800"
                                   u"b",
                                   bad, id, 2, 0),
                  "");
        EXPECT_EQ(corvo::to_narrow(u"a\xD800"
                                   u"b",
                                   bad, id, 4, 0),
                  "axFFFDb");
        EXPECT_EQ(corvo::to_narrow(u"a\xD800"
                                   u"b",
                                   bad, id, 6, 0),
                  "ab");
        EXPECT_EQ(corvo::to_narrow(u"a\xDCE9", bad, id, 2 | corvo::convert_escaped_bytes, 0), bytes({'a', 0xE9}));
        EXPECT_FALSE(bad);
    }
}

TEST_F(UserCharset, RecodeBetweenCharsets) {
    use_charset(16);  // windows-1252
    bool bad = true;
    // Id 0 resolves to 16 as the source, so byte 0x80 becomes the three UTF-8 bytes of the euro
    // sign in id 1, and the flag clears.
    EXPECT_EQ(corvo::recode_text(bytes({0x80, 'a'}), bad, 0, 1, 2, 0), bytes({0xE2, 0x82, 0xAC, 'a'}));
    EXPECT_FALSE(bad);
    // Equal ids (after resolving 0) return the bytes untouched, even invalid ones.
    EXPECT_EQ(corvo::recode_text(bytes({0x81, 0xFF}), bad, 0, 16, 2, 0), bytes({0x81, 0xFF}));
    EXPECT_FALSE(bad);
    // Mode 0: bad input becomes the caller's replacement, also a 0x1A already in the text.
    EXPECT_EQ(corvo::recode_text(bytes({'a', 0xFF, 0x1A}), bad, 1, 3, 0, '?'), "a??");
    EXPECT_TRUE(bad);
    // With replacement 0, both the bad byte and the 0x1A are dropped.
    EXPECT_EQ(corvo::recode_text(bytes({'a', 0xFF, 0x1A}), bad, 1, 3, 0, 0), "a");
    // C4 80 is valid UTF-8 for U+0100, which id 3 cannot hold, so mode 3 writes the 0x1A
    // substitute and sets the flag.
    EXPECT_EQ(corvo::recode_text(bytes({0xC4, 0x80}), bad, 1, 3, 3, 0), bytes({0x1A}));
    EXPECT_TRUE(bad);
}

TEST(Conversions, WrappersAndCodePages) {
    // Valid input gives plain UTF-8, so the replacement is not used.
    EXPECT_EQ(corvo::to_utf8_text(u"a\u00E9", '?'), bytes({'a', 0xC3, 0xA9}));
    // Each listed page maps to one table id. Pages without a table, including 0, 932 and 1257, map
    // to 22, the id the conversions refuse.
    const std::pair<int, int> pages[] = {
        {65001, 1}, {20127, 2}, {28591, 3}, {28592, 4},  {28599, 11}, {28605, 12}, {1250, 14},
        {1256, 20}, {850, 21},  {874, 22},  {28600, 22}, {1257, 22},  {932, 22},   {0, 22},
    };
    for (const auto& [page, id] : pages) EXPECT_EQ(corvo::charset_of_codepage(page), id) << page;
}

TEST(Conversions, GuessTextEncoding) {
    // As the cases read: text-like bytes with a zero second byte give 4, and with a zero first
    // byte give 3. The four-byte patterns give 6 and 5. Empty input gives 7, valid non-ASCII UTF-8
    // gives 2, other high bytes give 1, and plain ASCII or mixed zero positions give 0.
    const std::pair<std::string, int> cases[] = {
        {bytes({'A', 0}), 4},
        {bytes({0, 'A'}), 3},
        {bytes({0x41, 0, 0, 0}), 6},
        {bytes({0, 0, 0, 0x41}), 5},
        {"", 7},
        {bytes({0xC3, 0xA9}), 2},
        {bytes({0xE9}), 1},
        {"plain text", 0},
        {bytes({0xC3, 0xA9, 0xFF}), 1},
        {bytes({'A', 0, 0, 'B'}), 0},
        // UTF-16LE "A\u0100B\u4E00": two of the units look big-endian alone
        {bytes({'A', 0, 0, 0x01, 'B', 0, 0, 0x4E, 'C', 0}), 4},
    };
    for (const auto& [block, expected] : cases)
        EXPECT_EQ(corvo::guess_text_encoding(block.data(), block.size()), expected);
}

TEST(Conversions, Utf32Arrays) {
    const wstring text =
        u"a\U0001F600\xD800"
        u"b";
    // The surrogate pair becomes one value and the lone U+D800 is kept, giving four values.
    std::vector<std::uint32_t> values = corvo::wide_to_utf32_units(text);
    EXPECT_EQ(values, (std::vector<std::uint32_t>{'a', 0x1F600, 0xD800, 'b'}));
    // A null output with capacity 0 only counts the values.
    EXPECT_EQ(corvo::utf16_to_utf32(text.data(), text.size(), nullptr, 0), 4u);
    std::uint32_t two[2] = {};
    // The buffer takes the first two values, and the call returns how many it wrote.
    EXPECT_EQ(corvo::to_utf32_buffer(text, two, 2), 2u);
    EXPECT_EQ(two[1], 0x1F600u);
    EXPECT_EQ(corvo::to_utf32_buffer(u"", two, 2), 0u);
    // A null input is refused when its length is not zero.
    EXPECT_THROW(corvo::utf16_to_utf32(nullptr, 1, nullptr, 0), std::invalid_argument);

    values.push_back(0x110000);
    // 0x110000 lies above the Unicode range, so it becomes the replacement '?'.
    EXPECT_EQ(corvo::utf32_to_wide(values.data(), values.size(), u'?'), text + u"?");
    EXPECT_THROW(corvo::utf32_to_wide(nullptr, 1, u'?'), std::invalid_argument);
    // Nine bytes hold two whole little-endian values plus one leftover byte, which is ignored.
    // With only three bytes, no value is complete and the result is empty.
    const unsigned char le[] = {0x00, 0xF6, 0x01, 0x00, 0x41, 0x00, 0x00, 0x00, 0x42};
    EXPECT_EQ(corvo::utf32_bytes_to_wide(le, sizeof le, u'?'), u"\U0001F600A");
    EXPECT_EQ(corvo::utf32_bytes_to_wide(le, 3, u'?'), u"");

    const std::vector<std::uint16_t> units = corvo::wide_to_utf16_units(text, u'?');
    EXPECT_EQ(corvo::utf16_units_to_wide(units.data(), units.size()), text);
    // The odd fifth byte is ignored, and the lone U+D800 passes through.
    const unsigned char le16[] = {0x41, 0x00, 0x00, 0xD8, 0x7F};
    EXPECT_EQ(corvo::utf16_bytes_to_wide(le16, sizeof le16), u"A\xD800");
    EXPECT_EQ(corvo::utf16_bytes_to_wide(le16, 1), u"");
}

TEST(FileNameCodec, ValidUtf8DecodesNormally) {
    EXPECT_EQ(corvo::file_name_to_wide(bytes({'r', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80})), u"r\u00E9\U0001F600");
    EXPECT_EQ(corvo::file_name_to_bytes(u"r\u00E9\U0001F600"), bytes({'r', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}));
    EXPECT_EQ(corvo::file_name_to_wide(""), u"");
}

// Each byte that is not part of valid UTF-8 becomes U+DC00 plus the byte, and file_name_to_bytes
// turns those units back into the same bytes.
TEST(FileNameCodec, InvalidBytesBecomeEscapesAndComeBack) {
    const std::pair<std::string, wstring> cases[] = {
        {bytes({'a', 0xFF}), u"a\xDCFF"},
        {bytes({0xC3}), u"\xDCC3"},
        {bytes({0xC0, 0x80}), u"\xDCC0\xDC80"},
        // Encoded surrogates are not valid UTF-8 in a name.
        {bytes({0xED, 0xB3, 0xBF}), u"\xDCED\xDCB3\xDCBF"},
        {bytes({0xF4, 0x90, 0x80, 0x80}), u"\xDCF4\xDC90\xDC80\xDC80"},
    };
    for (const auto& [name, wide] : cases) {
        EXPECT_EQ(corvo::file_name_to_wide(name), wide);
        EXPECT_EQ(corvo::file_name_to_bytes(wide), name);
    }
}

TEST(FileNameCodec, RefusesNulAndUnrepresentableUnits) {
    EXPECT_THROW(corvo::file_name_to_wide(bytes({'a', 0, 'b'})), std::invalid_argument);
    EXPECT_THROW(corvo::file_name_to_bytes(wstring(u"a\0b", 3)), std::invalid_argument);
    // A lone surrogate that is not an escape, or an escape of a byte below 0x80 such as U+DC41,
    // has no byte form, so both throw.
    EXPECT_THROW(corvo::file_name_to_bytes(u"a\xD800"), std::invalid_argument);
    EXPECT_THROW(corvo::file_name_to_bytes(u"\xDC41"), std::invalid_argument);
}

TEST(FileNameCodec, RandomByteNamesRoundTrip) {
    // A fixed seed makes every run test the same names.
    std::mt19937 random(20121);
    std::uniform_int_distribution<int> length(1, 40);
    // Values start at 1 because a NUL byte makes file_name_to_wide throw.
    std::uniform_int_distribution<int> value(1, 255);
    for (int round = 0; round < 5000; ++round) {
        std::string name;
        const int n = length(random);
        for (int i = 0; i < n; ++i) {
            // Bias towards lead and continuation bytes so that valid and broken
            // sequences both occur often.
            int b = value(random);
            // A byte below 128 keeps its low six bits, gains the top bit, and gains bit 6 when
            // odd. So 0x41 becomes lead byte 0xC1 and 0x42 becomes continuation byte 0x82.
            if (round % 2 == 0 && b < 128) b = 0x80 | (b & 0x3F) | (b & 1 ? 0x40 : 0);
            name.push_back(static_cast<char>(b));
        }
        const wstring wide = corvo::file_name_to_wide(name);
        ASSERT_EQ(corvo::file_name_to_bytes(wide), name) << "round " << round;
    }
}

}  // namespace

namespace {

TEST(ConversionFlags, NormalisationAndNonspacingMarks) {
    using corvo::wstring;
    const std::string decomposed = "e\xCC\x81";  // e, U+0301
    const std::string composed = "\xC3\xA9";     // U+00E9
    bool bad = true;
    // convert_nfc composes e and U+0301 into U+00E9 while decoding, and convert_nfd splits it.
    // Without either flag, the mark stays as it is.
    EXPECT_EQ(corvo::to_wide(decomposed, bad, 1, 2 | corvo::convert_nfc, 0), u"\u00E9");
    EXPECT_FALSE(bad);
    EXPECT_EQ(corvo::to_wide(composed, bad, 1, 2 | corvo::convert_nfd, 0), u"e\u0301");
    // NFC wins when both are asked for.
    EXPECT_EQ(corvo::to_wide(decomposed, bad, 1, 2 | corvo::convert_nfc | corvo::convert_nfd, 0), u"\u00E9");
    EXPECT_EQ(corvo::to_wide(decomposed, bad, 1, 2, 0), u"e\u0301");

    EXPECT_EQ(corvo::to_narrow(u"e\u0301", bad, 1, 2 | corvo::convert_nfc, 0), composed);
    EXPECT_EQ(corvo::to_narrow(u"\u00E9", bad, 1, 2 | corvo::convert_nfd, 0), decomposed);
    // Composing first lets a single-byte charset hold the character.
    EXPECT_EQ(corvo::to_narrow(u"e\u0301", bad, 3, 2 | corvo::convert_nfc, 0), "\xE9");
    EXPECT_FALSE(bad);

    // With charset 2, convert_drop_nonspacing drops U+0301 without marking the text bad. Without
    // the flag, the mark makes mode 2 return empty text.
    EXPECT_EQ(corvo::to_narrow(u"e\u0301x", bad, 2, 2 | corvo::convert_drop_nonspacing, 0), "ex");
    EXPECT_FALSE(bad);
    EXPECT_EQ(corvo::to_narrow(u"e\u0301x", bad, 2, 2, 0), "");
    EXPECT_TRUE(bad);
    // Only nonspacing marks are dropped silently.
    EXPECT_EQ(corvo::to_narrow(u"e\u20ACx", bad, 2, 3 | corvo::convert_drop_nonspacing, 0), "e\x1Ax");
    EXPECT_TRUE(bad);
}

}  // namespace
