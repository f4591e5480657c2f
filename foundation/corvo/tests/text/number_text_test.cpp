#include <corvo/locale_info.h>
#include <corvo/number_text.h>
#include <kdtest/skip.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <stdexcept>

#include "test_locales.h"

namespace {

using corvo::wstring;

TEST(FormatInteger, NotationsAndWidths) {
    struct Case {
        std::int64_t value;
        int format;
        int width;
        wstring expected;
    };
    const Case cases[] = {
        {255, corvo::number_hex_upper, 4, u"00FF"},
        {255, corvo::number_hex_lower, 4, u"00ff"},
        {8, corvo::number_octal, 0, u"10"},
        {-1, corvo::number_unsigned, 0, u"18446744073709551615"},
        {0, corvo::number_boolean, 9, u"false"},
        {-3, corvo::number_boolean, 0, u"true"},
        {7, corvo::number_signed, 26, u"7"},
        {7, corvo::number_signed, 25, u"0000000000000000000000007"},
        {-42, corvo::number_signed, 5, u"-0042"},
        {-42, 99, 0, u"-42"},
        {INT64_MIN, corvo::number_signed, 0, u"-9223372036854775808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(corvo::format_integer_w(c.value, c.format, c.width), c.expected) << c.value;
        EXPECT_EQ(corvo::format_integer(c.value, c.format, c.width), std::string(c.expected.begin(), c.expected.end()))
            << c.value;
    }
}

TEST(FormatInteger, Grouping) {
    EXPECT_EQ(corvo::format_integer_grouped(1234567, corvo::number_signed, ","), "1,234,567");
    EXPECT_EQ(corvo::format_integer_grouped(-1234, corvo::number_signed, ","), "-1,234");
    EXPECT_EQ(corvo::format_integer_grouped(123, corvo::number_signed, ","), "123");
    EXPECT_EQ(corvo::format_integer_grouped(0xABCDE, corvo::number_hex_upper, " "), "A BCDE");
    EXPECT_EQ(corvo::format_integer_grouped(0xabcde, corvo::number_hex_lower, "_"), "a_bcde");
    EXPECT_EQ(corvo::format_integer_grouped(01234567, corvo::number_octal, ","), "1234567");
    EXPECT_EQ(corvo::format_integer_grouped(1234567, 99, ","), "1234567");
    EXPECT_EQ(corvo::format_integer_grouped(1, corvo::number_boolean, ","), "true");
    EXPECT_EQ(corvo::format_integer_grouped_w(-1234567, corvo::number_signed, u"\u00A0"), u"-1\u00A0234\u00A0567");
    EXPECT_EQ(corvo::format_integer_grouped_w(1234, corvo::number_signed, u"", 6), u"001234");
}

TEST(GroupSeparators, OnlyTheLeadingRunIsGrouped) {
    struct Case {
        std::string text;
        int size;
        std::string expected;
    };
    const Case cases[] = {
        {"1234567", 3, "1,234,567"},
        {"-1234", 3, "-1,234"},
        {"+123", 3, "+123"},
        {"1234.5678", 3, "1,234.5678"},
        {"12345E+10", 2, "1,23,45E+10"},
        {"--1234", 3, "--1234"},
        {"abc", 3, "abc"},
        {"1234", 0, "1234"},
        {"", 3, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(corvo::insert_group_separators(c.text, ",", c.size), c.expected);
    EXPECT_EQ(corvo::insert_group_separators("1234", "", 3), "1234");
    EXPECT_EQ(corvo::insert_group_separators_w(u"1234567", u"'", 3), u"1'234'567");
}

TEST(FormatDouble, NotationsAndPrecision) {
    EXPECT_EQ(corvo::format_double(1.5, corvo::float_fixed, 0), "1.500");
    EXPECT_EQ(corvo::format_double(1.5, corvo::float_fixed, 40), "1.5000000000000000");
    EXPECT_EQ(corvo::format_double(1.5, corvo::float_general, 0), "1.5");
    EXPECT_EQ(corvo::format_double(1234.5, corvo::float_scientific, 2), "1.23E+03");
    EXPECT_EQ(corvo::format_double(1e20, corvo::float_general, 0), "1E+20");
    EXPECT_EQ(corvo::format_double(1e300, corvo::float_fixed, 2), "");
}

class NumberTextLocale : public ::testing::Test {
protected:
    void install(const wstring& decimal, const wstring& thousands) {
        corvo::locale_facts facts;
        facts.decimal_separator = decimal;
        facts.thousands_separator = thousands;
        corvo::locale_info::install_for_testing(facts);
    }
    void TearDown() override { install(u".", u","); }
};

TEST_F(NumberTextLocale, FormatDoubleWideUsesTheChosenSeparators) {
    install(u",", u".");
    EXPECT_EQ(corvo::format_double_w(1.5, corvo::float_fixed, 1, u"", u""), u"1,5");
    EXPECT_EQ(corvo::format_double_w(1234.5, corvo::float_fixed, 1, u",", u"."), u"1.234,5");
    EXPECT_EQ(corvo::format_double_w(1234.5, corvo::float_fixed, 1, u",", u","), u"1234,5");
    EXPECT_EQ(corvo::format_double_w(1234.5, corvo::float_fixed, 1, u"", u" "), u"1 234,5");
    EXPECT_EQ(corvo::format_double_w(1234.5, corvo::float_fixed, 1, u"<.>", u""), u"1234<.>5");
    install(u"", u"");
    EXPECT_EQ(corvo::format_double_w(1234.5, corvo::float_fixed, 1, u"", u","), u"1,234.5");
    EXPECT_EQ(corvo::format_double_w(1234.5, corvo::float_fixed, 1, u"", u"."), u"1234.5");
}

TEST_F(NumberTextLocale, ParseDoubleWithSeparators) {
    install(u",", u".");
    struct Case {
        wstring text, point, group;
        int used;
        double value;
    };
    const Case cases[] = {
        {u" 1.234,5", u",", u".", 8, 1234.5},
        {u" 1.234,5", u"", u"", 8, 1234.5},
        {u"1.5", u".", u",", 3, 1.5},
        {u"1,5,6", u",", u".", 3, 1.5},
        {u"1..5", u",", u".", 1, 1.0},
        {u"2,5kg", u",", u".", 3, 2.5},
        {u"-1e3", u".", u",", 4, -1000.0},
        {u"\u30001", u".", u",", 2, 1.0},
        {u"abc", u".", u",", 0, 0.0},
        {u"", u".", u",", 0, 0.0},
        // Decimal notation only: a hexadecimal form reads as its leading zero.
        {u"0x1A", u".", u",", 1, 0.0},
        {u" -0X10p1", u".", u",", 3, 0.0},
        {u"0,x5", u".", u",", 2, 0.0},
        {u"1e2x", u".", u",", 3, 100.0},
    };
    for (const auto& c : cases) {
        double value = 99;
        EXPECT_EQ(corvo::parse_double_w(c.text, value, c.point, c.group), c.used);
        EXPECT_EQ(value, c.value);
    }
    double value = 0;
    EXPECT_EQ(corvo::parse_double_w(u"1e999", value, u".", u","), -1);
    EXPECT_TRUE(std::isinf(value));
}

TEST(ParseInteger, RadixDetectionSignsAndSeparators) {
    struct Case {
        wstring text;
        int radix;
        wstring group;
        int used;
        std::int64_t value;
    };
    const Case cases[] = {
        {u"0x1F", 0, u"", 4, 31},
        {u"0X1f", 16, u"", 4, 31},
        {u"010", 0, u"", 3, 8},
        {u"08", 0, u"", 1, 0},
        {u"0x1F", 10, u"", 0, -99},
        {u"  -12abc", 10, u"", 5, -12},
        {u"abc", 10, u"", 0, -99},
        {u"abc", 16, u"", 3, 0xABC},
        {u"1,234", 10, u",", 5, 1234},
        {u"1,,234", 10, u",", 1, 1},
        {u"1,", 10, u",", 2, 1},
        {u"007", 10, u"", 3, 7},
        {u"0", 10, u"", 1, 0},
        {u"\uFF11\uFF12", 10, u"", 2, 12},
        {u"zz", 36, u"", 2, 35 * 36 + 35},
        {u"102", 2, u"", 2, 2},
        {u"   ", 10, u"", 0, -99},
        {u"", 10, u"", 0, -99},
        {u"+7", 0, u"", 2, 7},
        {u"\u3000"
         u"5",
         10, u"", 2, 5},
    };
    for (const auto& c : cases) {
        std::int64_t value = -99;
        EXPECT_EQ(corvo::parse_int64(c.text, value, c.radix, c.group), c.used)
            << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(value, c.value) << std::string(c.text.begin(), c.text.end());
    }
}

TEST(ParseInteger, RangesAndOverflow) {
    std::int32_t v32 = 5;
    EXPECT_EQ(corvo::parse_int32(u"2147483648", v32, 10), -1);
    EXPECT_EQ(v32, 5);
    EXPECT_EQ(corvo::parse_int32(u"-2147483648", v32, 10), 11);
    EXPECT_EQ(v32, INT32_MIN);
    EXPECT_EQ(corvo::parse_int32(u"2147483647", v32, 10), 10);
    EXPECT_EQ(v32, INT32_MAX);
    EXPECT_EQ(corvo::parse_int32(u"18446744073709551615", v32, 10), -1);
    EXPECT_EQ(corvo::parse_int32(u"18446744073709551616", v32, 10), -1);

    std::int64_t v64 = 5;
    EXPECT_EQ(corvo::parse_int64(u"-9223372036854775808", v64, 10), 20);
    EXPECT_EQ(v64, INT64_MIN);
    EXPECT_EQ(corvo::parse_int64(u"9223372036854775808", v64, 10), -1);
    EXPECT_EQ(corvo::parse_int64(u"-9223372036854775809", v64, 10), -1);
    EXPECT_EQ(corvo::parse_int64(u"0xFFFFFFFFFFFFFFFFF", v64, 0), -1);
    EXPECT_EQ(v64, INT64_MIN);

    EXPECT_EQ(corvo::parse_int_or_default(u"42", 7), 42);
    EXPECT_EQ(corvo::parse_int_or_default(u"x42", 7), 7);
    EXPECT_EQ(corvo::parse_int_or_default(u"", 7), 7);
    EXPECT_EQ(corvo::parse_int_or_default(u"  ", 7), 7);
    EXPECT_EQ(corvo::parse_int_or_default(u"99999999999", 7), 7);

    for (int radix : {1, 37, -1}) {
        try {
            corvo::parse_int32(u"1", v32, radix);
            ADD_FAILURE() << "radix " << radix;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid radix");
        }
    }
}

TEST(Digits, WhiteSpaceAndDigitValues) {
    for (char16_t u : {u'\0', u'\t', u' ', u'\x1F'}) EXPECT_TRUE(corvo::is_white_space(u, false));
    for (char16_t u :
         {u'\x85', u'\u1680', u'\u180E', u'\u2000', u'\u200A', u'\u2028', u'\u2029', u'\u202F', u'\u205F', u'\u3000'}) {
        EXPECT_TRUE(corvo::is_white_space(u, true));
        EXPECT_FALSE(corvo::is_white_space(u, false));
    }
    EXPECT_FALSE(corvo::is_white_space(u'\u00A0', true));
    EXPECT_FALSE(corvo::is_white_space(u'!', true));

    EXPECT_LT(corvo::digit_value(u':', 16), 0);
    EXPECT_LT(corvo::digit_value(u'@', 16), 0);
    EXPECT_EQ(corvo::digit_value(u'f', 16), 15);
    EXPECT_LT(corvo::digit_value(u'g', 16), 0);
    EXPECT_EQ(corvo::digit_value(u'\uFF3A', 36), 35);
    EXPECT_EQ(corvo::digit_value(u'\uFF41', 11), 10);
    EXPECT_EQ(corvo::digit_value(u'\uFF19', 10), 9);
    EXPECT_LT(corvo::digit_value(u'8', 8), 0);
}

TEST(FormatBytes, UnitsOfTwoToTheTen) {
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, "0 bytes"},       {1, "1 bytes"},         {1023, "1023 bytes"}, {1024, "1 KB"},
        {1536, "1.5 KB"},     {1048575, "1023.9 KB"}, {1048576, "1 MB"},    {1073741823, "1023.9 MB"},
        {1ull << 40, "1 TB"}, {1ull << 50, "1 PB"},   {1ull << 60, "1 EB"}, {UINT64_MAX, "15.9 EB"},
    };
    for (const auto& [n, text] : cases) {
        EXPECT_EQ(corvo::format_bytes(n), text);
        EXPECT_EQ(corvo::format_bytes_w(n), wstring(text.begin(), text.end()));
    }
}

// Under a process locale with a decimal comma, numbers still use the point.
TEST(NumbersUnderProcessLocale, CommaLocaleDoesNotChangeNumberText) {
    corvo_test::compiled_locales locales;
    if (!locales.build("de_DE", "ISO-8859-1")) KD_FIXTURE_SKIP("localedef or the de_DE locale source is not installed");
    const char* old_locpath = std::getenv("LOCPATH");
    const std::string saved_locpath = old_locpath ? old_locpath : "";
    setenv("LOCPATH", locales.path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.ISO-8859-1"), nullptr);
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");

    EXPECT_EQ(corvo::format_double(1.5, corvo::float_general, 0), "1.5");
    EXPECT_EQ(corvo::format_double(1.5, corvo::float_fixed, 1), "1.5");
    double value = 0;
    EXPECT_EQ(corvo::parse_double_w(u"1.5", value, u".", u","), 3);
    EXPECT_EQ(value, 1.5);

    std::setlocale(LC_ALL, "C");
    if (old_locpath)
        setenv("LOCPATH", saved_locpath.c_str(), 1);
    else
        unsetenv("LOCPATH");
}

}  // namespace
