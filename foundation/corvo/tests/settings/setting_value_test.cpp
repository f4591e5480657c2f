/*
 * Tests the free functions that turn settings into text and back: type names, splitting and
 * building "name.type=value" lines, parsing ints, bools and floats, and setting_value::to_text.
 * Most tests run tables of cases and stream the input through narrow, so a failure names the case.
 * The locale fixture installs English facts with a chosen decimal separator and resets locale_info
 * after each test, so a changed separator does not leak.
 */
#include <corvo/locale_info.h>
#include <corvo/settings.h>

#include <gtest/gtest.h>

#include <string>

#include "english_facts.h"

using namespace corvo;

namespace {

// Converts each UTF-16 unit to char, so only ASCII inputs print faithfully in failure messages.
std::string narrow(const wstring& s) {
    return std::string(s.begin(), s.end());
}

TEST(SettingValue, TypeNamesMatchExactly) {
    struct {
        const char16_t* name;
        value_type type;
    } cases[] = {{u"str", 1}, {u"int", 2},  {u"float", 3}, {u"bool", 4},
                 {u"Int", 0}, {u" int", 0}, {u"", 0},      {u"double", 0}};
    for (const auto& c : cases) EXPECT_EQ(value_type_from_name(c.name), c.type) << narrow(c.name);
    EXPECT_EQ(value_type_name(3), u"float");
    EXPECT_EQ(value_type_name(0), u"");
    EXPECT_EQ(value_type_name(5), u"");
}

TEST(SettingValue, SplitLine) {
    struct {
        const char16_t* line;
        value_type type;
        const char16_t* name;
        const char16_t* value;
    } cases[] = {
        {u"THROTTLE.int=70", 2, u"THROTTLE", u"70"},
        {u"x . int = 5", 2, u"x", u"5"},
        {u"LANGUAGE=fr", 1, u"LANGUAGE", u"fr"},
        {u"LANGUAGE.str= fr ", 1, u"LANGUAGE", u"fr"},
        {u"a.b.int=1", 1, u"a.b.int", u"1"},  // only the first "." is tried
        {u"a.Int=1", 1, u"a.Int", u"1"},
        {u"name=", 1, u"name", u""},
        {u"k=a=b", 1, u"k", u"a=b"},
        {u"=value", 0, u"", u""},
        {u"   =value", 0, u"", u""},
        {u"no equals sign", 0, u"", u""},
        {u".int=5", 0, u"", u""},  // a type without a name
    };
    // Both outputs start as "junk" so the table shows that a failed split empties them. Only the
    // first dot is tried: in "a.b.int=1" the text after it is "b.int", not a type name, so the
    // whole "a.b.int" becomes the name and the type falls back to str.
    for (const auto& c : cases) {
        wstring name = u"junk", value = u"junk";
        EXPECT_EQ(split_setting_line(c.line, name, value), c.type) << narrow(c.line);
        EXPECT_EQ(name, c.name) << narrow(c.line);
        EXPECT_EQ(value, c.value) << narrow(c.line);
    }
}

TEST(SettingValue, MakeLine) {
    // The name is trimmed but the value is kept as given; type 0 and the unknown 9 get no suffix,
    // and an all-blank name gives an empty line.
    EXPECT_EQ(make_setting_line(u"  name ", u"value", 0), u"name=value");
    EXPECT_EQ(make_setting_line(u"THROTTLE", u"70", 2), u"THROTTLE.int=70");
    EXPECT_EQ(make_setting_line(u"x", u" v ", 9), u"x= v ");
    EXPECT_EQ(make_setting_line(u"  ", u"value", 1), u"");
}

TEST(SettingValue, ParseValue) {
    struct {
        const char16_t* text;
        std::int64_t expected;
    } ints[] = {{u"12abc", 12}, {u"abc", 0}, {u"010", 8}, {u"0x1F", 31}, {u"-5", -5}, {u"99999999999999999999", 0}};
    for (const auto& c : ints) {
        setting_value v;
        ASSERT_TRUE(parse_setting_value(c.text, value_int, v));
        EXPECT_EQ(v.type, value_int);
        EXPECT_EQ(v.value.i, c.expected) << narrow(c.text);
    }
    setting_value v;
    v.text = u"keep";
    // value_none is refused and the record is left as it was, text included.
    EXPECT_FALSE(parse_setting_value(u"1", value_none, v));
    EXPECT_EQ(v.type, value_none);
    EXPECT_EQ(v.text, u"keep");
    ASSERT_TRUE(parse_setting_value(u"text", 7, v));  // unknown types keep the text
    EXPECT_EQ(v.type, value_str);
    EXPECT_EQ(v.text, u"text");
    ASSERT_TRUE(parse_setting_value(u"yes", value_bool, v));
    EXPECT_TRUE(v.value.b);
    // Unparsable float text succeeds with 0.0, just as unparsable ints give 0.
    ASSERT_TRUE(parse_setting_value(u"nonsense", value_float, v));
    EXPECT_EQ(v.value.f, 0.0);
}

TEST(SettingValue, BoolText) {
    struct {
        const char16_t* text;
        bool default_value;
        bool expected;
    } cases[] = {
        {u"  TRUE ", false, true}, {u"Yes", false, true}, {u"1", false, true},    {u"NO", true, false},
        {u"false", true, false},   {u"0", true, false},   {u"2", false, true},    {u"-1", false, true},
        {u"0x10", false, true},    {u"abc", true, true},  {u"abc", false, false}, {u"", true, true},
    };
    // Words are trimmed and case-insensitive; any integer other than zero is true ("2", "-1",
    // "0x10"). Other text and the empty string give the default.
    for (const auto& c : cases)
        EXPECT_EQ(parse_bool_text(c.text, c.default_value), c.expected) << narrow(c.text) << " " << c.default_value;
}

TEST(SettingValue, IntOrDefault) {
    // Unlike int parsing in parse_setting_value, overflow here gives the default 7 rather than 0.
    EXPECT_EQ(parse_int64_or_default(u"42", 7), 42);
    EXPECT_EQ(parse_int64_or_default(u"x", 7), 7);
    EXPECT_EQ(parse_int64_or_default(u"99999999999999999999", 7), 7);
    // The minimum is spelled as -max - 1 because 9223372036854775808 has no int64 literal.
    EXPECT_EQ(int64_to_text(-9223372036854775807LL - 1), u"-9223372036854775808");
}

class SettingValueLocale : public ::testing::Test {
protected:
    void TearDown() override { locale_info::reset_for_testing(); }
    static void use_decimal_separator(const wstring& sep) { corvo_test::install_english_facts(sep); }
};

TEST_F(SettingValueLocale, FloatTextUsesTheUsersDecimalSeparator) {
    setting_value v;
    v.type = value_float;
    v.value.f = 0.5;
    wstring text;
    use_decimal_separator(u".");
    ASSERT_TRUE(v.to_text(text));
    EXPECT_EQ(text, u"0.5");
    use_decimal_separator(u",");
    ASSERT_TRUE(v.to_text(text));
    EXPECT_EQ(text, u"0,5");
    setting_value back;
    // The comma text parses back to 0.5, so parsing uses the separator currently installed.
    ASSERT_TRUE(parse_setting_value(text, value_float, back));
    EXPECT_EQ(back.value.f, 0.5);
}

TEST(SettingValue, ToText) {
    setting_value v;
    wstring text = u"unchanged";
    EXPECT_FALSE(v.to_text(text));  // a new record holds no value
    // A new record has no type, so to_text fails, yet it starts out marked modified.
    EXPECT_TRUE(v.modified);
    v.type = value_bool;
    v.value.b = true;
    ASSERT_TRUE(v.to_text(text));
    // A true bool is written as "1".
    EXPECT_EQ(text, u"1");
    v.type = value_int;
    v.value.i = -70;
    ASSERT_TRUE(v.to_text(text));
    EXPECT_EQ(text, u"-70");
    // Type 5 is beyond the known types, so to_text fails.
    v.type = 5;
    EXPECT_FALSE(v.to_text(text));
}

}  // namespace
