#include <engine/vocabulary.h>

#include <gtest/gtest.h>

namespace kdura {
namespace {

TEST(Vocabulary, SchemeTable) {
    struct row {
        wipe_scheme id;
        const char16_t* name;
        int passes;
    };
    const row rows[] = {
        {0, u"Zero Overwrite (1 pass)", 1},
        {1, u"Random Overwrite (1 pass)", 1},
        {2, u"GOST R 50739-95 (2 pass)", 2},
        {3, u"DOD 5220.22-M(e) (3 pass)", 3},
        {4, u"DOD 5220.22-M(d) (3 + verify)", 4},
        {5, u"Schneier (7 pass)", 7},
        {6, u"Gutmann (35 pass)", 35},
        {7, u"", 0},
        {-1, u"", 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(scheme_name(r.id), r.name) << r.id;
        EXPECT_EQ(scheme_pass_count(r.id), r.passes) << r.id;
    }
}

TEST(Vocabulary, JobTypeNames) {
    EXPECT_EQ(job_type_name(0), u"");
    EXPECT_EQ(job_type_name(1), u"Wipe File(s)");
    EXPECT_EQ(job_type_name(2), u"Wipe Drive");
    EXPECT_EQ(job_type_name(3), u"Clean Space");
    EXPECT_EQ(job_type_name(4), u"");
}

TEST(Vocabulary, ErrorTexts) {
    struct row {
        wipe_error code;
        const char16_t* text;
    };
    const row rows[] = {
        {0, u"OK"},
        {1, u"Busy error"},
        {2, u"Invalid state"},
        {4, u"Invalid input parameter(s)"},
        {8, u"Path not found"},
        {16, u"Directory not empty"},
        {32, u"Access denied"},
        {64, u"Verification of wipe failed"},
        {128, u"Not supported"},
        {256, u"Operation was aborted by the user"},
        {0x8000, u"Operation failed"},
    };
    for (const auto& r : rows) EXPECT_EQ(error_text(r.code), r.text) << r.code;
    // Combinations and unknown values have no text.
    EXPECT_EQ(error_text(3), u"");
    EXPECT_EQ(error_text(0x8100), u"");
    EXPECT_EQ(error_text(512), u"");
}

TEST(Vocabulary, WarningTexts) {
    EXPECT_EQ(warning_text(0), u"None.");
    EXPECT_EQ(warning_text(1), u"Some files have the read-only attribute. These will be removed.");
    EXPECT_EQ(warning_text(2), u"Some paths are symbolic links. Only the links will be removed.");
    EXPECT_EQ(warning_text(4), u"There are errors. Not all items can be fully wiped.");
    EXPECT_NE(warning_text(warn_copy_on_write).find(u"copy-on-write"), corvo::wstring::npos);
    EXPECT_EQ(warning_text(3), u"There are multiple warnings.");
    EXPECT_EQ(warning_text(warn_copy_on_write | warn_errors), u"There are multiple warnings.");
}

TEST(Vocabulary, ParseScheme) {
    struct row {
        const char16_t* text;
        wipe_scheme id;
    };
    const row rows[] = {
        {u"", 1},
        {u" \t ", 1},
        {u"  GUTMANN  ", 6},
        {u"gutmann (35 pass)", 6},
        {u"dod 5220.22-m", 4},
        {u"DOD 5220.22-M(e)", 3},
        {u"dod", 1},  // the name goes on without a blank after "dod"
        {u"Zero Overwrite (1 pass)", 0},
        {u"zero overwrite", 0},
        {u"zero", 0},
        {u"zer", 1},
        {u"random", 1},
        {u"gost r 50739-95", 2},
        {u"GOST R50739-95", 2},
        {u"gost p50739-95", 2},
        {u"schneier", 5},
        {u"schneier (7 pass) extra", 1},
        {u"nonsense", 1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(parse_scheme(r.text), r.id)
            << std::string(r.text, r.text + std::char_traits<char16_t>::length(r.text));
}

TEST(Vocabulary, StatusRecordDefaultsAndClear) {
    job_status s;
    EXPECT_EQ(s.time_left, -1);
    EXPECT_EQ(s.current_rate, -1);
    EXPECT_EQ(s.average_rate, -1);
    EXPECT_EQ(s.state, 0);
    EXPECT_EQ(s.bytes_done, 0u);
    EXPECT_FALSE(s.progress);
    s.state = state_wiping;
    s.bytes_done = 5;
    s.time_left = 9;
    s.errors = err_failed;
    s.progress = true;
    s.clear();
    EXPECT_EQ(s.state, 0);
    EXPECT_EQ(s.bytes_done, 0u);
    EXPECT_EQ(s.time_left, -1);
    EXPECT_EQ(s.errors, 0u);
    EXPECT_FALSE(s.progress);
}

}  // namespace
}  // namespace kdura
