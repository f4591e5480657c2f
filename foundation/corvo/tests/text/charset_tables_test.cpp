/*
 * Checks the single-byte charset tables against iconv and against a few hand-picked mappings, and
 * checks the ASCII fallback table. expected_table builds, for one table source, the code point
 * each of the 256 bytes should decode to, using -1 for an undefined byte. The first test compares
 * decode_single_byte with that table. It then inverts the table to get the results
 * encode_single_byte must give. The other tests pin single mappings, the errors for ids without a
 * table, and the size and range of the fallback table.
 */
#include <corvo/charset_tables.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "../../gen/charset_differences.h"
#include "../../gen/iconv_decode.h"

namespace {

// The expected decode table of a charset: iconv, with the listed bytes left
// undefined and the listed overrides applied.
std::vector<long> expected_table(const charset_gen::table_source& t) {
    std::vector<long> table(256);
    for (int b = 0; b < 256; ++b) {
        long cp = charset_gen::iconv_decode(t.iconv_name, static_cast<unsigned char>(b));
        // Every byte must be known to iconv under this name. A byte that iconv itself leaves
        // undefined must be in the undefined list or the overrides, or the check below fails.
        EXPECT_NE(cp, charset_gen::iconv_missing) << "iconv lacks " << t.iconv_name;
        const bool undefined = std::find(t.undefined.begin(), t.undefined.end(), b) != t.undefined.end();
        const auto o = std::find_if(t.overrides.begin(), t.overrides.end(), [b](const auto& e) { return e.byte == b; });
        // A byte in both the undefined list and the overrides stays undefined, because undefined
        // is tested first.
        if (undefined)
            cp = -1;
        else if (o != t.overrides.end())
            cp = o->code_point;
        else
            EXPECT_GE(cp, 0) << t.iconv_name << ": iconv leaves byte " << b << " undefined";
        table[b] = cp;
    }
    return table;
}

TEST(CharsetTables, EveryByteMatchesIconvWithOurDifferences) {
    // This is a copy, so adding the two extra sources leaves the shared list untouched. ASCII gets
    // id 2 with bytes 0x80 to 0xFF undefined, and ISO-8859-1 gets id 3 with no differences.
    std::vector<charset_gen::table_source> sources = charset_gen::table_sources;
    sources.insert(sources.begin(), {{2, "ASCII", charset_gen::byte_range(0x80, 0xFF), {}}, {3, "ISO-8859-1", {}, {}}});
    for (const auto& t : sources) {
        const std::vector<long> table = expected_table(t);
        for (int b = 0; b < 256; ++b) {
            const auto got = corvo::decode_single_byte(t.id, static_cast<unsigned char>(b));
            if (table[b] < 0)
                EXPECT_FALSE(got.has_value()) << t.iconv_name << " byte " << b;
            else
                EXPECT_EQ(got, std::optional<char32_t>(static_cast<char32_t>(table[b])))
                    << t.iconv_name << " byte " << b;
        }
        // Encoding is the exact inverse: every code point up to U+10000.
        std::map<char32_t, unsigned char> inverse;
        for (int b = 0; b < 256; ++b)
            if (table[b] >= 0) inverse.emplace(static_cast<char32_t>(table[b]), static_cast<unsigned char>(b));
        // The bound is inclusive, so 65537 code points are checked per charset. ASSERT ends the
        // test at the first mismatch.
        for (char32_t cp = 0; cp <= 0x10000; ++cp) {
            const auto it = inverse.find(cp);
            const auto got = corvo::encode_single_byte(t.id, cp);
            if (it == inverse.end())
                ASSERT_FALSE(got.has_value()) << t.iconv_name << " U+" << std::hex << static_cast<std::uint32_t>(cp);
            else
                ASSERT_EQ(got, std::optional<unsigned char>(it->second))
                    << t.iconv_name << " U+" << std::hex << static_cast<std::uint32_t>(cp);
        }
        // Byte 0 and U+0000 map to each other in every charset, and a code point above U+FFFF such
        // as U+1F600 never encodes.
        EXPECT_EQ(corvo::decode_single_byte(t.id, 0), std::optional<char32_t>(0));
        EXPECT_EQ(corvo::encode_single_byte(t.id, 0), std::optional<unsigned char>(0));
        EXPECT_FALSE(corvo::encode_single_byte(t.id, 0x1F600).has_value());
    }
}

TEST(CharsetTables, KnownMappings) {
    struct Case {
        int id;
        char32_t cp;
        std::optional<unsigned char> byte;
    };
    const Case cases[] = {
        {4, 0x0104, 0xA1},          {4, 0x00E0, std::nullopt}, {4, 0x00E9, 0xE9},          {7, 0x0450, std::nullopt},
        {7, 0x045D, std::nullopt},  {7, 0x2116, 0xF0},         {7, 0x00A7, 0xFD},          {16, 0x20AC, 0x80},
        {16, 0x0080, std::nullopt}, {21, 0x00C7, 0x80},        {21, 0x0080, std::nullopt}, {10, 0x00D7, std::nullopt},
        {10, 0x00AA, 0xAA},         {8, 0x0620, 0xC0},         {14, 0x0081, 0x81},         {17, 0x00D2, 0xD2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(corvo::encode_single_byte(c.id, c.cp), c.byte)
            << c.id << " U+" << std::hex << static_cast<std::uint32_t>(c.cp);
    EXPECT_EQ(corvo::decode_single_byte(16, 0x80), std::optional<char32_t>(0x20AC));
    EXPECT_FALSE(corvo::decode_single_byte(16, 0x81).has_value());
    EXPECT_FALSE(corvo::decode_single_byte(10, 0x85).has_value());
    // Ids 1 and 22 have no single-byte table, and both directions refuse them with
    // invalid_argument rather than giving an empty result.
    EXPECT_THROW(corvo::decode_single_byte(1, 0x41), std::invalid_argument);
    EXPECT_THROW(corvo::encode_single_byte(22, 0x41), std::invalid_argument);
}

TEST(CharsetTables, AsciiFallback) {
    EXPECT_EQ(corvo::ascii_fallback(0x2013), std::optional<char>(0x2D));
    EXPECT_EQ(corvo::ascii_fallback(0xFF21), std::optional<char>(0x41));
    EXPECT_EQ(corvo::ascii_fallback(0x3000), std::optional<char>(0x20));
    EXPECT_EQ(corvo::ascii_fallback(0xFF5E), std::optional<char>(0x7E));
    // U+00E9 and U+0041 have no fallback, since only code points from U+0100 up are in the table,
    // as the loop below checks.
    EXPECT_FALSE(corvo::ascii_fallback(0x00E9).has_value());
    EXPECT_FALSE(corvo::ascii_fallback(0x41).has_value());
    EXPECT_FALSE(corvo::ascii_fallback(0x1F600).has_value());

    // Every code point of the table is at or above U+0100 and folds to printable ASCII.
    int count = 0;
    for (char32_t cp = 0; cp <= 0x10000; ++cp) {
        if (const auto a = corvo::ascii_fallback(cp)) {
            ++count;
            EXPECT_GE(cp, 0x100u);
            EXPECT_GE(*a, 0x20);
            EXPECT_LE(*a, 0x7E);
        }
    }
    // 410 pins the size of the table, so adding or removing an entry changes this number.
    EXPECT_EQ(count, 410);
}

}  // namespace
