#include "ucd_files.h"

#include <kdunicode/unicode.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using kdunicode::unicode_lookup;
using kdunicode::unicode_record;
namespace cat = kdunicode::category;

unicode_record lookup(std::uint32_t cp) {
    unicode_record r;
    return unicode_lookup(r, cp);
}

struct record_case {
    std::uint32_t cp;
    std::uint16_t category;
    std::uint8_t bidi;
    std::uint8_t decomposition_type;
    std::uint32_t flags;
    std::uint8_t combining_class;
    std::int32_t numeric;
    std::uint32_t case_mapping;
    corvo::wstring mapping;
};

TEST(UnicodeDatabase, KnownRecords) {
    const record_case cases[] = {
        {0x0041, cat::Lu, 1, 0, 0x81, 0, -1, 0x61, u""},
        {0x0061, cat::Ll, 1, 0, 0x81, 0, -1, 0x41, u""},
        {0x01C5, cat::Lt, 1, 17, 0, 0, -1, 0, u"\u0044\u017E"},
        {0x00BD, cat::No, 19, 16, 0, 0, -1, 0, u"\u0031\u2044\u0032"},
        {0x2160, cat::Nl, 1, 17, 1u << 19, 0, 1, 0, u"\u0049"},
        // A digit without a decomposition carries itself.
        {0x0030, cat::Nd, 9, 0, 0x81, 0, 0, 0, u"0"},
        {0x0345, cat::Mn, 14, 0, 0x28008, 240, -1, 0, u""},
        {0x2F803, cat::Lo, 1, 1, 1u << 9, 0, -1, 0, u"\xD840\xDD22"},
        {0x00C0, cat::Lu, 1, 1, 0, 0, -1, 0xE0, u"\u0041\u0300"},
        // Range members take the range's values.
        {0x4E00, cat::Lo, 1, 0, (1u << 9) | (1u << 25), 0, -1, 0, u""},
        {0x9FC3, cat::Lo, 1, 0, (1u << 9) | (1u << 25), 0, -1, 0, u""},
        {0x2A6D6, cat::Lo, 1, 0, (1u << 9) | (1u << 25), 0, -1, 0, u""},
        {0xD7A3, cat::Lo, 1, 0, 0, 0, -1, 0, u""},
        {0xDB80, cat::Cs, 1, 0, 0, 0, -1, 0, u""},
        {0x10FFFD, cat::Co, 1, 0, 0, 0, -1, 0, u""},
        // U+0265 gained an uppercase letter only after 5.1.
        {0x0265, cat::Ll, 1, 0, 0, 0, -1, 0, u""},
        // Unlisted: unassigned, assigned after 5.1, noncharacters, beyond the code space.
        {0x0378, cat::Cn, 0, 0, 0x4000, 0, -1, 0, u""},
        {0x9FC4, cat::Cn, 0, 0, 0x4000, 0, -1, 0, u""},
        {0xFFFE, cat::Cn, 0, 0, 0x4000, 0, -1, 0, u""},
        {0x10FFFF, cat::Cn, 0, 0, 0x4000, 0, -1, 0, u""},
        {0x110000, cat::Cn, 0, 0, 0x4000, 0, -1, 0, u""},
        {0xFFFFFFFF, cat::Cn, 0, 0, 0x4000, 0, -1, 0, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << c.cp);
        const auto r = lookup(c.cp);
        EXPECT_EQ(r.code_point, c.cp);
        EXPECT_EQ(r.general_category, c.category);
        EXPECT_EQ(r.bidi_class, c.bidi);
        EXPECT_EQ(r.decomposition_type, c.decomposition_type);
        EXPECT_EQ(r.property_flags, c.flags);
        EXPECT_EQ(r.combining_class, c.combining_class);
        EXPECT_EQ(r.numeric_value, c.numeric);
        EXPECT_EQ(r.case_mapping, c.case_mapping);
        EXPECT_EQ(r.mapping, c.mapping);
    }
}

TEST(UnicodeDatabase, LookupReusesTheRecord) {
    unicode_record r;
    unicode_lookup(r, 0x00BD);
    ASSERT_FALSE(r.mapping.empty());
    // A later lookup must not keep anything of the earlier answer.
    unicode_lookup(r, 0x0378);
    EXPECT_TRUE(r.mapping.empty());
    EXPECT_EQ(r.numeric_value, -1);
    EXPECT_EQ(r.property_flags, 0x4000u);
}

TEST(UnicodeDatabase, BmpLookupUsesTheLow16Bits) {
    unicode_record r;
    kdunicode::unicode_lookup_bmp(r, 0x10041);
    EXPECT_EQ(r.code_point, 0x41u);
    EXPECT_EQ(r.general_category, cat::Lu);
    kdunicode::unicode_lookup_bmp(r, 0x0301);
    EXPECT_EQ(r.general_category, cat::Mn);
}

// Every code point against a plain reading of UnicodeData.txt and PropList.txt
// limited to 5.1: catches faults in the compacted tables and their lookup.
TEST(UnicodeDatabase, AgreesWithTheCharacterDatabaseFiles) {
    const auto assigned = ucd_files::assigned_by_5_1();
    const std::map<std::string, std::uint16_t> categories = {
        {"Lu", cat::Lu}, {"Ll", cat::Ll}, {"Lt", cat::Lt}, {"Lm", cat::Lm}, {"Lo", cat::Lo}, {"Mn", cat::Mn},
        {"Mc", cat::Mc}, {"Me", cat::Me}, {"Nd", cat::Nd}, {"Nl", cat::Nl}, {"No", cat::No}, {"Pc", cat::Pc},
        {"Pd", cat::Pd}, {"Ps", cat::Ps}, {"Pe", cat::Pe}, {"Pi", cat::Pi}, {"Pf", cat::Pf}, {"Po", cat::Po},
        {"Sm", cat::Sm}, {"Sc", cat::Sc}, {"Sk", cat::Sk}, {"So", cat::So}, {"Zs", cat::Zs}, {"Zl", cat::Zl},
        {"Zp", cat::Zp}, {"Cc", cat::Cc}, {"Cf", cat::Cf}, {"Cs", cat::Cs}, {"Co", cat::Co}};
    const std::vector<std::string> bidi_names = {"",   "L",  "LRE", "LRO", "R",   "AL", "RLE", "RLO", "PDF", "EN",
                                                 "ES", "ET", "AN",  "CS",  "NSM", "BN", "B",   "S",   "WS",  "ON"};
    const std::vector<std::string> tags = {"",        "",           "<font>",   "<noBreak>", "<initial>",  "<medial>",
                                           "<final>", "<isolated>", "<circle>", "<super>",   "<sub>",      "<vertical>",
                                           "<wide>",  "<narrow>",   "<small>",  "<square>",  "<fraction>", "<compat>"};
    const std::map<std::string, int> property_bits = {{"ASCII_Hex_Digit", 0},
                                                      {"Bidi_Control", 1},
                                                      {"Dash", 2},
                                                      {"Diacritic", 3},
                                                      {"Other_Default_Ignorable_Code_Point", 4},
                                                      {"Deprecated", 5},
                                                      {"Extender", 6},
                                                      {"Hex_Digit", 7},
                                                      {"Hyphen", 8},
                                                      {"Ideographic", 9},
                                                      {"IDS_Binary_Operator", 10},
                                                      {"IDS_Trinary_Operator", 11},
                                                      {"Join_Control", 12},
                                                      {"Logical_Order_Exception", 13},
                                                      {"Other_Alphabetic", 15},
                                                      {"Other_Grapheme_Extend", 16},
                                                      {"Other_Lowercase", 17},
                                                      {"Other_Math", 18},
                                                      {"Other_Uppercase", 19},
                                                      {"Quotation_Mark", 20},
                                                      {"Radical", 21},
                                                      {"Soft_Dotted", 22},
                                                      {"Sentence_Terminal", 23},
                                                      {"Terminal_Punctuation", 24},
                                                      {"Unified_Ideograph", 25},
                                                      {"Variation_Selector", 26},
                                                      {"Pattern_Syntax", 27},
                                                      {"White_Space", 28}};

    std::vector<std::uint32_t> flags(0x110000, 0);
    for (const auto& line : ucd_files::lines("PropList.txt")) {
        const auto f = ucd_files::fields(line, ';');
        const auto bit = property_bits.find(f.at(1));
        if (bit == property_bits.end()) continue;
        const auto [first, last] = ucd_files::range(f.at(0));
        for (auto cp = first; cp <= last; ++cp) flags[cp] |= 1u << bit->second;
    }

    std::vector<bool> seen(0x110000, false);
    int failures = 0;
    auto check = [&](std::uint32_t cp, const std::vector<std::string>& f) {
        seen[cp] = true;
        const auto r = lookup(cp);
        std::string tag;
        std::string map_text = f[5];
        if (!map_text.empty() && map_text[0] == '<') {
            tag = map_text.substr(0, map_text.find('>') + 1);
            map_text = map_text.substr(tag.size());
        }
        std::int32_t numeric = -1;
        if (!f[8].empty() && f[8].find('/') == std::string::npos) numeric = std::stoi(f[8]);
        corvo::wstring mapping = ucd_files::utf16(ucd_files::hex_list(map_text));
        if (mapping.empty() && numeric >= 0) mapping = ucd_files::utf16({cp});
        std::uint32_t case_mapping = 0;
        const std::string& case_field = f[2] == "Lu" ? f[13] : f[2] == "Ll" ? f[12] : std::string();
        if (!case_field.empty()) {
            case_mapping = static_cast<std::uint32_t>(std::stoul(case_field, nullptr, 16));
            if (!assigned[case_mapping]) case_mapping = 0;
        }
        const bool ok = r.general_category == categories.at(f[2]) && r.combining_class == std::stoi(f[3]) &&
                        bidi_names.at(r.bidi_class) == f[4] &&
                        (f[5].empty()  ? r.decomposition_type == 0
                         : tag.empty() ? r.decomposition_type == 1
                                       : tags.at(r.decomposition_type) == tag) &&
                        r.mapping == mapping && r.numeric_value == numeric && r.case_mapping == case_mapping &&
                        r.property_flags == flags[cp];
        if (!ok && ++failures <= 10) ADD_FAILURE() << "record of U+" << std::hex << cp;
    };

    std::uint32_t range_first = 0;
    for (const auto& line : ucd_files::lines("UnicodeData.txt")) {
        const auto f = ucd_files::fields(line, ';');
        ASSERT_EQ(f.size(), 15u) << line;
        const auto cp = static_cast<std::uint32_t>(std::stoul(f[0], nullptr, 16));
        if (f[1].find(", First>") != std::string::npos) {
            range_first = cp;
            continue;
        }
        const auto first = f[1].find(", Last>") != std::string::npos ? range_first : cp;
        for (auto c = first; c <= cp; ++c)
            if (assigned[c]) check(c, f);
    }
    for (std::uint32_t cp = 0; cp < 0x110000; ++cp) {
        if (seen[cp]) continue;
        const auto r = lookup(cp);
        const bool ok = r.general_category == cat::Cn && r.bidi_class == 0 && r.decomposition_type == 0 &&
                        r.property_flags == 0x4000 && r.combining_class == 0 && r.numeric_value == -1 &&
                        r.case_mapping == 0 && r.mapping.empty();
        if (!ok && ++failures <= 10) ADD_FAILURE() << "unlisted U+" << std::hex << cp;
    }
    EXPECT_EQ(failures, 0);
}

TEST(UnicodeDatabase, DecompositionKind) {
    const std::pair<std::uint32_t, std::uint8_t> cases[] = {{0xAC00, 1}, {0xD7A3, 1},  {0xD7A4, 0}, {0xABFF, 0},
                                                            {0x00C0, 1}, {0x00BD, 16}, {0x0041, 0}};
    for (const auto& [cp, kind] : cases) EXPECT_EQ(lookup(cp).decomposition_kind(), kind) << std::hex << cp;
}

TEST(UnicodeDatabase, Decomposition) {
    struct decomposition_case {
        std::uint32_t cp;
        int option;
        corvo::wstring expected;
    };
    const decomposition_case cases[] = {
        {0xAC01, 0, u"\u1100\u1161\u11A8"},
        {0xAC00, 0, u"\u1100\u1161"},
        {0xD7A3, 0, u"\u1112\u1175\u11C2"},
        {0xAC01, 1, u"\uAC01"},
        {0xAC00, 1, u"\uAC00"},
        {0xAC01, 2, u"\u1100\u1161\u11A8"},
        {0xAC01, 3, u"\uAC01"},
        {0xF900, 0, u"\u8C48"},
        {0xF900, 1, u"\u8C48"},
        {0xF900, 2, u"\uF900"},
        {0x2F803, 0, u"\xD840\xDD22"},
        {0x2F803, 3, u"\xD87E\xDC03"},
        {0x00C0, 2, u"\u0041\u0300"},
        {0x1D400, 0, u"A"},  // a compatibility mapping is returned too
        // No mapping: the character itself.
        {0x0041, 0, u"A"},
        {0x10000, 0, u"\xD800\xDC00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookup(c.cp).decomposition(c.option), c.expected)
            << "U+" << std::hex << c.cp << " option " << c.option;
}

TEST(UnicodeDatabase, ComposePair) {
    struct pair_case {
        std::uint32_t first, second;
        int option;
        std::int32_t expected;
    };
    const pair_case cases[] = {
        {0x0041, 0x0300, 0, 0x00C0}, {0x0041, 0x0300, 3, 0x00C0},       {0x0300, 0x0041, 0, -1},
        {0x1100, 0x1161, 0, 0xAC00}, {0x1112, 0x1175, 0, 0xD788},       {0xAC00, 0x11A8, 0, 0xAC01},
        {0xD788, 0x11C2, 0, 0xD7A3}, {0xAC01, 0x11A8, 0, -1},  // already has a trailing consonant
        {0xAC00, 0x11A7, 0, -1},                               // below the trailing consonants
        {0x1113, 0x1161, 0, -1},                               // not a modern leading consonant
        {0x1100, 0x1176, 0, -1},     {0x1100, 0x1161, 1, -1},           {0xAC00, 0x11A8, 1, -1},
        {0x0915, 0x093C, 0, -1},                                         // U+0958 is a composition exclusion
        {0x0B47, 0x0B3E, 0, 0x0B4B}, {0x0041 + 0x10000, 0x0300, 0, -1},  // the key is not truncated to 16 bits
        {0x1D157, 0x1D165, 0, -1},  // composites of supplementary pairs are excluded
        {0xFFFFFFFF, 0x0300, 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kdunicode::compose_pair(c.first, c.second, c.option), c.expected)
            << std::hex << c.first << "+" << c.second << " option " << c.option;
}

// The pair table holds exactly the primary composites of two BMP characters.
TEST(UnicodeDatabase, CompositionPairsAreThePrimaryComposites) {
    std::set<std::uint32_t> exclusions;
    for (const auto& line : ucd_files::lines("CompositionExclusions.txt")) {
        const auto [first, last] = ucd_files::range(ucd_files::fields(line, ';').at(0));
        for (auto cp = first; cp <= last; ++cp) exclusions.insert(cp);
    }
    int pairs = 0;
    unicode_record r;
    for (std::uint32_t cp = 0; cp < 0x110000; ++cp) {
        unicode_lookup(r, cp);
        if (r.decomposition_type != 1 || r.mapping.size() != 2) continue;
        const std::uint32_t a = r.mapping[0], b = r.mapping[1];
        if (a >= 0xD800 && a <= 0xDFFF) continue;  // a supplementary character
        const bool primary = !exclusions.count(cp) && r.combining_class == 0 && lookup(a).combining_class == 0;
        const std::int32_t expected = primary ? static_cast<std::int32_t>(cp) : -1;
        EXPECT_EQ(kdunicode::compose_pair(a, b, 0), expected) << "U+" << std::hex << cp;
        if (primary) ++pairs;
    }
    EXPECT_EQ(pairs, 928);
}

TEST(UnicodeDatabase, CodePointToUtf16) {
    const std::pair<std::uint32_t, corvo::wstring> cases[] = {
        {0x41, u"A"},
        {0xFFFF, u"\uFFFF"},
        {0xD800, u"\xD800"},
        {0x10000, u"\xD800\xDC00"},
        {0x10FFFF, u"\xDBFF\xDFFF"},
        {0x110041, u"A"},
        {0xFFFFFFFF, u"\uFFFF"},
    };
    for (const auto& [cp, expected] : cases) {
        unicode_record r;
        r.code_point = cp;
        EXPECT_EQ(kdunicode::code_point_to_utf16(r), expected) << std::hex << cp;
    }
}

TEST(UnicodeDatabase, Utf16Units) {
    EXPECT_EQ(kdunicode::utf16_units(u'A'), u"A");
    EXPECT_EQ(kdunicode::utf16_units(0xD840, 0xDD22), u"\xD840\xDD22");
    EXPECT_EQ(kdunicode::utf16_units(u'a', 0, u'b', u'c'), u"abc");
    EXPECT_EQ(kdunicode::utf16_units(0, u'x'), corvo::wstring(u"\0x", 2));
}

}  // namespace
