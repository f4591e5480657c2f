#include <kdunicode/normalize.h>

#include <gtest/gtest.h>

#include <string>

#include "units_text.h"

namespace {

using kdunicode::normalization_form;
using kdunicode::normalization_quick_check;
using kdunicode::normalize;
using kdunicode_test::show;
constexpr auto none = normalization_form::none;
constexpr auto nfd = normalization_form::nfd;
constexpr auto nfc = normalization_form::nfc;
constexpr auto nfkd = normalization_form::nfkd;
constexpr auto nfkc = normalization_form::nfkc;
constexpr normalization_form all_forms[] = {nfd, nfc, nfkd, nfkc};

struct normalize_case {
    corvo::wstring text;
    normalization_form form;
    int option;
    corvo::wstring expected;
};

TEST(Normalization, Cases) {
    const normalize_case cases[] = {
        {u"\u00E9", nfd, 0, u"\u0065\u0301"},
        {u"\uAC01", nfd, 0, u"\u1100\u1161\u11A8"},
        {u"\uF900", nfd, 0, u"\u8C48"},
        {u"\uF900", nfd, 2, u"\uF900"},
        {u"\uF900", nfc, 2, u"\uF900"},
        {u"\uF900", nfc, 0, u"\u8C48"},
        {u"\u0065\u0301", nfc, 0, u"\u00E9"},
        {u"\u1100\u1161\u11A8", nfc, 0, u"\uAC01"},
        {u"\u1100\u1161\u11A8", nfc, 1, u"\u1100\u1161\u11A8"},
        // Reordered first, then U+0301 composes across the lower-class U+0316.
        {u"\u0061\u0301\u0316", nfc, 0, u"\u00E1\u0316"},
        // A mark of a lower class does not block a later one of a higher class.
        {u"\u0061\u0316\u0316\u0301", nfc, 0, u"\u00E1\u0316\u0316"},
        // Two adjacent starters compose.
        {u"\u0B47\u0B3E", nfc, 0, u"\u0B4B"},
        {u"\u0B4B", nfd, 0, u"\u0B47\u0B3E"},
        // A mark of the same class blocks: only the first U+0301 joins.
        {u"\u0061\u0301\u0301", nfc, 0, u"\u00E1\u0301"},
        // A starter between them blocks.
        {u"\u0065\u0062\u0301", nfc, 0, u"\u0065\u0062\u0301"},
        // Composition exclusions and singletons stay decomposed.
        {u"\u0958", nfc, 0, u"\u0915\u093C"},
        {u"\u212B", nfc, 0, u"\u00C5"},
        // Decomposition applies until nothing decomposes further.
        {u"\u1E69", nfd, 0, u"\u0073\u0323\u0307"},
        {u"\u1E9B\u0323", nfkd, 0, u"\u0073\u0323\u0307"},
        {u"\u1E9B\u0323", nfkc, 0, u"\u1E69"},
        {u"\u1E9B\u0323", nfc, 0, u"\u1E9B\u0323"},
        {u"\uFB01", nfkd, 0, u"\u0066\u0069"},
        {u"\uFB01", nfd, 0, u"\uFB01"},
        {u"\uFB01", nfkc, 0, u"fi"},
        // A leading non-starter has nothing to compose with.
        {u"\u0301\u0065", nfc, 0, u"\u0301\u0065"},
        // Supplementary characters.
        {u"\xD834\xDD5E", nfd, 0, u"\xD834\xDD57\xD834\xDD65"},
        {u"\xD834\xDD57\xD834\xDD65", nfc, 0, u"\xD834\xDD57\xD834\xDD65"},
        {u"\xD87E\xDC03", nfd, 0, u"\xD840\xDD22"},
        {u"\xD87E\xDC03", nfd, 2, u"\xD87E\xDC03"},
        // Unassigned code points pass through.
        {u"\u0378\u0301", nfc, 0, u"\u0378\u0301"},
        {u"abc", none, 0, u"abc"},
        {u"\u00E9", none, 0, u"\u00E9"},
        {u"", nfc, 0, u""},
        // A high surrogate followed by anything but a low one takes that unit along.
        {u"\xD800\u00E9", nfd, 0, u"\xD800\u00E9"},
        // Lone surrogates elsewhere stay where they are.
        {u"\u00E9\xDC00", nfd, 0, u"\u0065\u0301\xDC00"},
        {u"\u0065\xD800", nfc, 0, u"\u0065\xD800"},
        {u"\u0065\u0301\xD800", nfc, 0, u"\u00E9\xD800"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize(c.text, c.form, c.option), c.expected)
            << show(c.text) << "form " << static_cast<int>(c.form) << " option " << c.option;
}

TEST(Normalization, KeepHangulLeavesSyllablesInEveryForm) {
    for (auto form : all_forms) {
        EXPECT_EQ(normalize(u"\uAC00", form, 1), u"\uAC00");
        EXPECT_EQ(normalize(u"\uAC01\u1100\u1161", form, 3), u"\uAC01\u1100\u1161");
    }
}

TEST(Normalization, LongRunOfMarksIsSortedStably) {
    // Classes 230 and 220 alternating: every 220 moves in front, in order.
    corvo::wstring text = u"a";
    corvo::wstring expected_low, expected_high;
    for (int i = 0; i < 2000; ++i) {
        text += i % 2 ? u'\u0316' : u'\u0301';
        (i % 2 ? expected_low : expected_high) += i % 2 ? u'\u0316' : u'\u0301';
    }
    const corvo::wstring expected = u"\u00E1" + expected_low + expected_high.substr(1);
    EXPECT_EQ(normalize(text, nfc, 0), expected);
}

TEST(CanonicalReorder, SortsRunsByClass) {
    struct reorder_case {
        corvo::wstring text;
        bool moved;
        corvo::wstring expected;
    };
    const reorder_case cases[] = {
        {u"\u0061\u0301\u0316", true, u"\u0061\u0316\u0301"},
        {u"\u0061\u0316\u0301", false, u"\u0061\u0316\u0301"},
        // Equal classes keep their order.
        {u"\u0061\u0301\u0300\u0316", true, u"\u0061\u0316\u0301\u0300"},
        // Nothing moves across a starter.
        {u"\u0301\u0062\u0316", false, u"\u0301\u0062\u0316"},
        {u"\u0301\u0316\u0062\u0301\u0316", true, u"\u0316\u0301\u0062\u0316\u0301"},
        // A supplementary mark (U+1D167, class 1) moves as one.
        {u"\u0061\u0301\xD834\xDD67", true, u"\u0061\xD834\xDD67\u0301"},
        {u"", false, u""},
    };
    for (const auto& c : cases) {
        corvo::wstring text = c.text;
        EXPECT_EQ(kdunicode::canonical_reorder(text), c.moved) << show(c.text);
        EXPECT_EQ(text, c.expected) << show(c.text);
    }
}

TEST(CanonicalCompose, JoinsAndReports) {
    struct compose_case {
        corvo::wstring text;
        int option;
        bool composed;
        corvo::wstring expected;
    };
    const compose_case cases[] = {
        {u"\u0065\u0301", 0, true, u"\u00E9"},
        {u"\u0065", 0, false, u"\u0065"},
        {u"\u0065\u0062", 0, false, u"\u0065\u0062"},
        {u"\u1100\u1161", 0, true, u"\uAC00"},
        {u"\u1100\u1161", 1, false, u"\u1100\u1161"},
        {u"\u0041\u030A\u0301", 0, true, u"\u01FA"},
        {u"\u0041\u0316\u030A", 0, true, u"\u00C5\u0316"},
    };
    for (const auto& c : cases) {
        corvo::wstring text = c.text;
        EXPECT_EQ(kdunicode::compose(text, c.option), c.composed) << show(c.text);
        EXPECT_EQ(text, c.expected) << show(c.text);
    }
}

TEST(NormalizationQuickCheck, Answers) {
    constexpr int no = kdunicode::quick_check_no, yes = kdunicode::quick_check_yes,
                  maybe = kdunicode::quick_check_maybe;
    struct check_case {
        corvo::wstring text;
        int option;
        int nfd, nfc, nfkd, nfkc;  // expected answer per form
    };
    const check_case cases[] = {
        {u"\u0041", 0, yes, yes, yes, yes},
        {u"", 0, yes, yes, yes, yes},
        {u"\u0061\u0301\u0316", 0, no, no, no, no},
        {u"\u00E9", 0, no, maybe, no, maybe},
        {u"\u0065\u0301", 0, yes, maybe, yes, maybe},
        {u"\uFB01", 0, yes, yes, no, no},
        // Jamo that compose into a syllable: decomposed text, but not composed.
        {u"\u1100\u1161", 0, maybe, maybe, maybe, maybe},
        {u"\u1100\u1161", 1, yes, yes, yes, yes},
        {u"\u1100", 0, yes, yes, yes, yes},
        // Syllables decompose unless kept.
        {u"\uAC00", 0, no, maybe, no, maybe},
        {u"\uAC00", 1, yes, yes, yes, yes},
        {u"\uF900", 0, no, maybe, no, maybe},
        {u"\uF900", 2, yes, yes, yes, yes},
        // A starter that joins the one before it.
        {u"\u0B47\u0B3E", 0, yes, maybe, yes, maybe},
        // The unit after a broken high surrogate is passed over with it.
        {u"\xD800\u00E9", 0, yes, yes, yes, yes},
        {u"\xDC00\u00E9", 0, no, maybe, no, maybe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.text) + "option " + std::to_string(c.option));
        EXPECT_EQ(normalization_quick_check(c.text, nfd, c.option), c.nfd);
        EXPECT_EQ(normalization_quick_check(c.text, nfc, c.option), c.nfc);
        EXPECT_EQ(normalization_quick_check(c.text, nfkd, c.option), c.nfkd);
        EXPECT_EQ(normalization_quick_check(c.text, nfkc, c.option), c.nfkc);
        EXPECT_EQ(normalization_quick_check(c.text, none, c.option), yes);
    }
}

}  // namespace
