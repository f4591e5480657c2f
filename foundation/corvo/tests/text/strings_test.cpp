#include <corvo/strings.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using corvo::wstring;

TEST(Strings, CaseMappingTouchesOnlyAsciiLetters) {
    EXPECT_EQ(corvo::upper_w(u"abz\u00DF\u00E9AZ[`{"), u"ABZ\u00DF\u00E9AZ[`{");
    EXPECT_EQ(corvo::lower_w(u"ABZ\u00C9az@["), u"abz\u00C9az@[");
    EXPECT_EQ(corvo::lower(std::string("AZ\xC9@[q")), std::string("az\xC9@[q"));
}

TEST(Strings, TrimmingRemovesUnitsUpToSpaceOnly) {
    struct Case {
        wstring text;
        bool leading, trailing;
        wstring expected;
    };
    const Case cases[] = {
        {u" \t\r\n", true, false, u""},
        {u" \t\r\n", false, true, u""},
        {u"\x01 a b \x1F", true, true, u"a b"},
        {u"  a  ", true, false, u"a  "},
        {u"  a  ", false, true, u"  a"},
        {u"  a  ", false, false, u"  a  "},
        {u"\u3000a\u00A0", true, true, u"\u3000a\u00A0"},
    };
    for (const auto& c : cases) EXPECT_EQ(corvo::trimmed_w(c.text, c.leading, c.trailing), c.expected);
}

TEST(Strings, Latin1WideningAndNarrowing) {
    const std::string bytes("\x00\x41\xE9\xFF", 4);
    const wstring wide = corvo::widen_latin1(bytes);
    EXPECT_EQ(wide, wstring(u"\0A\u00E9\u00FF", 4));
    EXPECT_EQ(corvo::narrow_latin1(wide), bytes);
    EXPECT_EQ(corvo::narrow_latin1(u"a\u20ACb\U0001F600", "?"), "a?b??");
    EXPECT_EQ(corvo::narrow_latin1(u"a\u0100", "<>"), "a<>");
}

TEST(Strings, ReplaceAllFollowsItsFlags) {
    struct Case {
        wstring text, pattern, replacement;
        int flags;
        wstring expected;
    };
    const Case cases[] = {
        {u"a,,", u",", u";", 0, u"a;;"},
        {u"abc", u"", u"x", 0, u"abc"},
        {u"abc", u"b", u"b", 0, u"abc"},
        {u"ab", u"abc", u"x", 0, u"ab"},
        {u"ABCabc", u"b", u"X", corvo::replace_ignore_case, u"AXCaXc"},
        {u"ABCabc", u"B", u"b", corvo::replace_ignore_case, u"ABCabc"},
        {u"a.a.a", u".", u"-", corvo::replace_first_only, u"a-a.a"},
        {u"aaaa", u"a", u"b", corvo::replace_skip_adjacent, u"baaa"},
        {u"a-a", u"a", u"b", corvo::replace_skip_adjacent, u"b-b"},
        {u"aaa", u"a", u"aa", 0, u"aaaaaa"},
        {u"xyxy", u"xy", u"", 0, u""},
        {u"\uFFFFa\uFFFF", u"\uFFFF", u"z", 0, u"zaz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(corvo::replace_all_w(c.text, c.pattern, c.replacement, c.flags), c.expected) << "flags " << c.flags;
    EXPECT_EQ(corvo::replace_all("ABCabc", "b", "X", corvo::replace_ignore_case), "AXCaXc");
    EXPECT_EQ(corvo::replace_all("aaa", "a", "aa"), "aaaaaa");
}

TEST(Strings, UnescapeResolvesKnownEscapesOnly) {
    struct Case {
        wstring text, expected;
    };
    const Case cases[] = {
        {u"\\t", u"\t"},
        {u"a\\nb\\r", u"a\nb\r"},
        {u"\\0", wstring(1, u'\0')},
        {u"\\a\\b\\f\\v", u"\a\b\f\v"},
        {u"\\x41", u"A"},
        {u"\\u00e9", u"\u00E9"},
        {u"\\uFFFFz", u"\uFFFFz"},
        {u"\\xZZ", u"\\xZZ"},
        {u"\\q", u"\\q"},
        {u"\\\\n", u"\\\\n"},
        {u"a\\", u"a\\"},
        {u"\\", u"\\"},
        {u"\\x 7", u"\a"},
        {u"\\x4", u"\\x4"},
        {u"\\u004", u"\\u004"},
        {u"\\x4G", u"\\x4G"},
        {u"\\t\\t", u"\t\t"},
        {u"\\x+F", u"\x0F"},
        {u"\\x-1", u"\uFFFF"},
        {u"\\u 0x1", u"\x01"},
        // The number needs at least one digit, and the prefix and sign come first.
        {u"\\x0x", u"\\x0x"},
        {u"\\x -", u"\\x -"},
        {u"\\u00x1", u"\\u00x1"},
        {u"\\u0-1F", u"\\u0-1F"},
    };
    for (const auto& c : cases) EXPECT_EQ(corvo::unescape_w(c.text), c.expected);
}

TEST(Strings, HexDump) {
    const unsigned char bytes[] = {0x61, 0x01, 0xFF};
    EXPECT_EQ(corvo::bytes_to_hex_w(bytes, 3, true, u":", u"%"), u"a%01:%FF");
    EXPECT_EQ(corvo::bytes_to_hex_w(bytes, 3, false, u" ", u""), u"61 01 FF");
    EXPECT_EQ(corvo::bytes_to_hex_w(nullptr, 0, false, u" ", u""), u"");
    EXPECT_THROW(corvo::bytes_to_hex_w(nullptr, 1, false, u" ", u""), std::invalid_argument);
}

TEST(Strings, SplitKeepsInnerEmptyPieces) {
    corvo::wstring_list list{u"old"};
    EXPECT_EQ(corvo::split_string(list, u"a;;b;", false, u";"), 3);
    EXPECT_EQ(list, (corvo::wstring_list{u"a", u"", u"b"}));

    EXPECT_EQ(corvo::split_string(list, u";x", true, u";"), 2);
    EXPECT_EQ(list, (corvo::wstring_list{u"a", u"", u"b", u"", u"x"}));

    EXPECT_EQ(corvo::split_string(list, u"", false, u";"), 0);
    EXPECT_TRUE(list.empty());

    EXPECT_EQ(corvo::split_string(list, u"a;b", false, u""), 1);
    EXPECT_EQ(list, (corvo::wstring_list{u"a;b"}));

    EXPECT_EQ(corvo::split_string(list, u"a<>b<>", false, u"<>"), 2);
    EXPECT_EQ(list, (corvo::wstring_list{u"a", u"b"}));
}

TEST(Strings, JoinAndSort) {
    EXPECT_EQ(corvo::join_strings({}, u","), u"");
    EXPECT_EQ(corvo::join_strings({u"one"}, u","), u"one");
    EXPECT_EQ(corvo::join_strings({u"a", u"", u"b"}, u", "), u"a, , b");

    corvo::wstring_list list{u"ab", u"\uFF21", u"a", u"B", u"\u00E9"};
    corvo::sort_strings(list);
    EXPECT_EQ(list, (corvo::wstring_list{u"B", u"a", u"ab", u"\u00E9", u"\uFF21"}));
}

}  // namespace
