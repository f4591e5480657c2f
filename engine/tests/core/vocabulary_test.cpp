#include <engine/vocabulary.h>

#include <engine/kdengine.h>

#include <type_traits>

#include <gtest/gtest.h>

namespace kdura {
namespace {

// The words of the vocabulary are types of their own: the compiler refuses a
// scheme where a job type is wanted (and the other way round), a state for
// either, and a bare number for any of them. This file does not build if they
// ever become convertible again.
static_assert(!std::is_convertible_v<wipe_scheme, job_type>);
static_assert(!std::is_convertible_v<job_type, wipe_scheme>);
static_assert(!std::is_convertible_v<job_state, job_type>);
static_assert(!std::is_convertible_v<job_state, wipe_scheme>);
static_assert(!std::is_convertible_v<int, job_type>);
static_assert(!std::is_convertible_v<int, wipe_scheme>);
static_assert(!std::is_convertible_v<int, job_state>);
static_assert(!std::is_assignable_v<job_type&, wipe_scheme>);
static_assert(!std::is_invocable_v<decltype(&job_type_name), wipe_scheme>);
static_assert(!std::is_invocable_v<decltype(&scheme_name), job_type>);
static_assert(!std::is_invocable_v<decltype(&kdengine::set_scheme), kdengine&, job_type>);
static_assert(std::is_invocable_v<decltype(&kdengine::set_scheme), kdengine&, wipe_scheme>);
// Result and warning bits are sets of their own: no plain number, and no
// warning where a result is wanted.
static_assert(!std::is_convertible_v<wipe_warning, wipe_error>);
static_assert(!std::is_convertible_v<wipe_error, wipe_warning>);
static_assert(!std::is_convertible_v<std::uint32_t, wipe_error>);
static_assert(!std::is_convertible_v<wipe_error, std::uint32_t>);
static_assert(!std::is_invocable_v<decltype(&error_text), wipe_warning>);
static_assert((err_access_denied | err_dir_not_empty).value() == 48 && err_failed.value() == 0x8000);
// They still cross the command line, the settings files and the log as the
// same numbers.
static_assert(to_number(job_clean_space) == 3 && to_number(scheme_gutmann) == 6 && to_number(state_aborted) == 10);

TEST(Vocabulary, ResultBitsCombineAndTest) {
    wipe_error job = err_ok;
    EXPECT_FALSE(job);
    job |= err_access_denied;
    job |= err_path_not_found;
    EXPECT_TRUE(job);
    EXPECT_EQ(job.value(), 40u);
    EXPECT_TRUE(job.has(err_access_denied));
    EXPECT_FALSE(job.has(err_failed));
    EXPECT_FALSE(job.has(err_ok));
    EXPECT_FALSE(job.has(err_access_denied | err_failed));
    EXPECT_EQ(job & err_path_not_found, err_path_not_found);
    EXPECT_FALSE(job & err_busy);
}

TEST(Vocabulary, NumbersFromOutsideAreChecked) {
    EXPECT_EQ(job_type_of_number(2), job_wipe_drive);
    EXPECT_EQ(job_type_of_number(0), job_none);
    EXPECT_FALSE(job_type_of_number(4));
    EXPECT_FALSE(job_type_of_number(-1));
    EXPECT_EQ(scheme_of_number(6), scheme_gutmann);
    EXPECT_FALSE(scheme_of_number(7));
    EXPECT_FALSE(scheme_of_number(-1));
    EXPECT_FALSE(scheme_of_number(0x1'0000'0000));
}

TEST(Vocabulary, SchemeTable) {
    struct row {
        wipe_scheme id;
        const char16_t* name;
        int passes;
    };
    const row rows[] = {
        {scheme_zero, u"Zero Overwrite (1 pass)", 1},
        {scheme_random, u"Random Overwrite (1 pass)", 1},
        {scheme_gost, u"GOST R 50739-95 (2 pass)", 2},
        {scheme_dod_e, u"DOD 5220.22-M(e) (3 pass)", 3},
        {scheme_dod_d, u"DOD 5220.22-M(d) (3 + verify)", 4},
        {scheme_schneier, u"Schneier (7 pass)", 7},
        {scheme_gutmann, u"Gutmann (35 pass)", 35},
        {static_cast<wipe_scheme>(7), u"", 0},
        {static_cast<wipe_scheme>(-1), u"", 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(scheme_name(r.id), r.name) << to_number(r.id);
        EXPECT_EQ(scheme_pass_count(r.id), r.passes) << to_number(r.id);
    }
}

TEST(Vocabulary, JobTypeNames) {
    EXPECT_EQ(job_type_name(job_none), u"");
    EXPECT_EQ(job_type_name(job_wipe_files), u"Wipe File(s)");
    EXPECT_EQ(job_type_name(job_wipe_drive), u"Wipe Drive");
    EXPECT_EQ(job_type_name(job_clean_space), u"Clean Space");
    EXPECT_EQ(job_type_name(static_cast<job_type>(4)), u"");
}

TEST(Vocabulary, ErrorTexts) {
    struct row {
        wipe_error::value_type code;  // the number the log and the panel show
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
    for (const auto& r : rows) EXPECT_EQ(error_text(wipe_error::of_value(r.code)), r.text) << r.code;
    // Combinations and unknown values have no text.
    EXPECT_EQ(error_text(wipe_error::of_value(3)), u"");
    EXPECT_EQ(error_text(wipe_error::of_value(0x8100)), u"");
    EXPECT_EQ(error_text(wipe_error::of_value(512)), u"");
}

TEST(Vocabulary, WarningTexts) {
    EXPECT_EQ(warning_text(wipe_warning::of_value(0)), u"None.");
    EXPECT_EQ(warning_text(wipe_warning::of_value(1)),
              u"Some files have the read-only attribute. These will be removed.");
    EXPECT_EQ(warning_text(wipe_warning::of_value(2)),
              u"Some paths are symbolic links. Only the links will be removed.");
    EXPECT_EQ(warning_text(wipe_warning::of_value(4)), u"There are errors. Not all items can be fully wiped.");
    EXPECT_NE(warning_text(warn_copy_on_write).find(u"copy-on-write"), corvo::wstring::npos);
    EXPECT_EQ(warning_text(wipe_warning::of_value(3)), u"There are multiple warnings.");
    EXPECT_EQ(warning_text(warn_copy_on_write | warn_errors), u"There are multiple warnings.");
    EXPECT_EQ(warning_text(wipe_warning::of_value(16)),
              u"Some extended attributes could not be replaced or removed. Their values may stay on the disk.");
    EXPECT_EQ(warning_text(warn_attributes_kept | warn_copy_on_write), u"There are multiple warnings.");
    EXPECT_EQ(warning_text(wipe_warning::of_value(32)),
              u"Another program opened a file during its wipe. What it wrote may stay on the disk.");
    EXPECT_EQ(warning_text(wipe_warning::of_value(64)),
              u"Some files could not be held against other programs during their wipe. What another program wrote "
              u"into them meanwhile may stay on the disk.");
    EXPECT_EQ(warning_text(wipe_warning::of_value(128)),
              u"Some folders that could not be removed did not get back all of their extended attributes.");
}

TEST(Vocabulary, ParseScheme) {
    struct row {
        const char16_t* text;
        wipe_scheme id;
    };
    const row rows[] = {
        {u"", scheme_random},
        {u" \t ", scheme_random},
        {u"  GUTMANN  ", scheme_gutmann},
        {u"gutmann (35 pass)", scheme_gutmann},
        {u"dod 5220.22-m", scheme_dod_d},
        {u"DOD 5220.22-M(e)", scheme_dod_e},
        {u"dod", scheme_random},  // the name goes on without a blank after "dod"
        {u"Zero Overwrite (1 pass)", scheme_zero},
        {u"zero overwrite", scheme_zero},
        {u"zero", scheme_zero},
        {u"zer", scheme_random},
        {u"random", scheme_random},
        {u"gost r 50739-95", scheme_gost},
        {u"GOST R50739-95", scheme_gost},
        {u"gost p50739-95", scheme_gost},
        {u"schneier", scheme_schneier},
        {u"schneier (7 pass) extra", scheme_random},
        {u"nonsense", scheme_random},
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
    EXPECT_EQ(s.state, state_idle);
    EXPECT_EQ(s.bytes_done, 0u);
    EXPECT_FALSE(s.progress);
    s.state = state_wiping;
    s.bytes_done = 5;
    s.time_left = 9;
    s.errors = err_failed;
    s.progress = true;
    s.clear();
    EXPECT_EQ(s.state, state_idle);
    EXPECT_EQ(s.bytes_done, 0u);
    EXPECT_EQ(s.time_left, -1);
    EXPECT_EQ(s.errors, err_ok);
    EXPECT_FALSE(s.progress);
}

}  // namespace
}  // namespace kdura
