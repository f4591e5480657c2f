// Runs the Unicode conformance file against normalize and the quick check, limited
// to the characters assigned in Unicode 5.1.
#include "ucd_files.h"
#include "units_text.h"

#include <kdunicode/normalize.h>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "build_paths.h"

namespace {

using kdunicode::normalization_form;
using kdunicode::normalize;
using kdunicode_test::show;

struct conformance_line {
    int line_number;
    std::array<corvo::wstring, 5> c;  // source, NFC, NFD, NFKC, NFKD
};

struct conformance_data {
    std::vector<conformance_line> lines;
    std::set<std::uint32_t> part1;  // single characters of the first part of the file
    std::vector<bool> assigned;
    int skipped = 0;
};

const conformance_data& data() {
    static const conformance_data d = [] {
        conformance_data out;
        out.assigned = ucd_files::assigned_by_5_1();
        std::ifstream in(KD_NORMALIZATION_TEST);
        std::string line;
        int number = 0;
        bool in_part1 = false;
        while (std::getline(in, line)) {
            ++number;
            if (line.rfind("@Part", 0) == 0) {
                in_part1 = line.rfind("@Part1", 0) == 0;
                continue;
            }
            if (line.empty() || line[0] == '#') continue;
            const auto f = ucd_files::fields(line, ';');
            conformance_line entry{number, {}};
            bool all_assigned = true;
            std::vector<std::uint32_t> source;
            for (int i = 0; i < 5; ++i) {
                const auto cps = ucd_files::hex_list(f.at(i));
                for (auto cp : cps) all_assigned = all_assigned && out.assigned[cp];
                if (i == 0) source = cps;
                entry.c[i] = ucd_files::utf16(cps);
            }
            if (!all_assigned) {
                ++out.skipped;
                continue;
            }
            if (in_part1 && source.size() == 1) out.part1.insert(source[0]);
            out.lines.push_back(entry);
        }
        return out;
    }();
    return d;
}

TEST(NormalizationConformance, FileIsReadAndMostLinesApplyTo51) {
    const auto& d = data();
    // A filter that dropped everything would make the other checks vacuous.
    ASSERT_GT(d.lines.size(), 10000u) << "cannot read " << KD_NORMALIZATION_TEST;
    EXPECT_GT(d.skipped, 0) << "lines with later characters must be left out";
}

// c2 == NFC(c1) == NFC(c2) == NFC(c3), c4 == NFC(c4) == NFC(c5), and so on for the
// other three forms, as the conformance file prescribes.
TEST(NormalizationConformance, EveryLineInAllFourForms) {
    struct rule {
        normalization_form form;
        int expected;                   // column holding the answer
        std::vector<int> from_columns;  // columns that must normalise to it
    };
    const rule rules[] = {
        {normalization_form::nfc, 1, {0, 1, 2}},        {normalization_form::nfc, 3, {3, 4}},
        {normalization_form::nfd, 2, {0, 1, 2}},        {normalization_form::nfd, 4, {3, 4}},
        {normalization_form::nfkc, 3, {0, 1, 2, 3, 4}}, {normalization_form::nfkd, 4, {0, 1, 2, 3, 4}},
    };
    int failures = 0;
    for (const auto& line : data().lines) {
        for (const auto& r : rules) {
            for (int col : r.from_columns) {
                const auto got = normalize(line.c[col], r.form, 0);
                if (got != line.c[r.expected] && ++failures <= 20)
                    ADD_FAILURE() << "line " << line.line_number << " form " << static_cast<int>(r.form)
                                  << " of column " << col + 1 << ": " << show(got) << "expected "
                                  << show(line.c[r.expected]);
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

// The quick check may answer yes only for text that normalize leaves alone, and
// may answer no only for text that normalize changes.
TEST(NormalizationConformance, QuickCheckAgreesWithNormalize) {
    const normalization_form forms[] = {normalization_form::nfd, normalization_form::nfc, normalization_form::nfkd,
                                        normalization_form::nfkc};
    int failures = 0;
    for (const auto& line : data().lines) {
        for (const auto& text : line.c) {
            for (auto form : forms) {
                const int answer = kdunicode::normalization_quick_check(text, form, 0);
                const bool unchanged = normalize(text, form, 0) == text;
                const bool wrong = (answer == kdunicode::quick_check_yes && !unchanged) ||
                                   (answer == kdunicode::quick_check_no && unchanged);
                if (wrong && ++failures <= 20)
                    ADD_FAILURE() << "line " << line.line_number << " form " << static_cast<int>(form)
                                  << ": quick check " << answer << " for " << show(text);
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

// Every assigned character that the first part does not list is the same in all forms.
TEST(NormalizationConformance, UnlistedCharactersAreStable) {
    const auto& d = data();
    const normalization_form forms[] = {normalization_form::nfd, normalization_form::nfc, normalization_form::nfkd,
                                        normalization_form::nfkc};
    int failures = 0;
    for (std::uint32_t cp = 0; cp < 0x110000; ++cp) {
        if (!d.assigned[cp] || d.part1.count(cp) || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
        const corvo::wstring text = ucd_files::utf16({cp});
        for (auto form : forms) {
            if (normalize(text, form, 0) != text && ++failures <= 20)
                ADD_FAILURE() << "U+" << show(text) << "changes in form " << static_cast<int>(form);
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
