#include <corvo/clock.h>
#include <corvo/environment.h>
#include <corvo/path.h>
#include <corvo/special_folders.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include <kdtest/files.h>
#include <kdtest/process.h>
#include <kdtest/temp_dir.h>

using namespace corvo;
using kdtest::scoped_env;
using kdtest::temp_dir;

using kdtest::mode_of;

TEST(Environment, CommandLineIsKeptOnceAndLosslessly) {
    std::vector<wstring> args{u"untouched"};
    EXPECT_FALSE(command_line_args(args));
    EXPECT_EQ(args, std::vector<wstring>{u"untouched"});
    wstring exe;
    EXPECT_FALSE(executable_path(exe));

    const char* argv[] = {"/opt/prog", "-data",
                          "/tmp/a\xFF"
                          "b",
                          nullptr};
    init_command_line(3, argv);
    ASSERT_TRUE(command_line_args(args));
    EXPECT_EQ(args, (std::vector<wstring>{u"/opt/prog", u"-data",
                                          u"/tmp/a\xDCFF"
                                          u"b"}));
    EXPECT_EQ(to_narrow_default(args[2]), argv[2]);  // names exactly that file

    const char* other[] = {"/other"};
    init_command_line(1, other);
    ASSERT_TRUE(command_line_args(args));
    EXPECT_EQ(args.size(), 3u);

    ASSERT_TRUE(executable_path(exe));
    EXPECT_NE(exe.find(u"corvo_io_tests"), wstring::npos);
    wstring folder;
    ASSERT_TRUE(app_dir(folder));
    EXPECT_EQ(folder, dir_name_w(exe));
    wstring application;
    ASSERT_TRUE(special_folder(folder_application, application));
    EXPECT_EQ(application, folder);
}

TEST(Environment, Variables) {
    scoped_env unset("KD_TEST_UNSET", std::nullopt);
    scoped_env empty("KD_TEST_EMPTY", "");
    scoped_env value("KD_TEST_VALUE", "caf\xC3\xA9 \xFF");
    EXPECT_EQ(get_environment_variable(u"KD_TEST_UNSET"), u"");
    EXPECT_EQ(get_environment_variable(u"KD_TEST_EMPTY"), u"");
    EXPECT_EQ(get_environment_variable(u"KD_TEST_VALUE"), u"caf\u00E9 \xDCFF");
    EXPECT_EQ(get_environment_variable(u""), u"");
}

TEST(SpecialFolders, UnknownIdsAndMissingFolders) {
    wstring out = u"stale";
    EXPECT_FALSE(special_folder(10, out));
    EXPECT_TRUE(out.empty());

    temp_dir dir;
    scoped_env home("HOME", dir / "missing");
    out = u"stale";
    EXPECT_FALSE(special_folder(folder_profile, out));
    EXPECT_TRUE(out.empty());
}

TEST(SpecialFolders, EachEndsWithItsSeparator) {
    temp_dir dir;
    scoped_env home("HOME", dir.path());
    scoped_env config("XDG_CONFIG_HOME", std::nullopt);
    scoped_env data("XDG_DATA_HOME", std::nullopt);
    ASSERT_EQ(::mkdir((dir / "run").c_str(), 0700), 0);
    scoped_env runtime("XDG_RUNTIME_DIR", dir / "run");
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);

    struct row {
        unsigned id;
        std::string expected;
    } rows[] = {
        {folder_current, std::string(cwd) + "/"},
        {folder_temp, dir / "run/"},
        {folder_temp_2, dir / "run/"},
        {folder_profile, dir.path() + "/"},
        {folder_app_data, dir / ".config/"},
        {folder_app_data_2, dir / ".config/"},
        {folder_local_app_data, dir / ".local/share/"},
        {folder_common_app_data, "/var/lib/"},
        {folder_common_app_data_2, "/var/lib/"},
    };
    for (const auto& r : rows) {
        wstring out;
        EXPECT_TRUE(special_folder(r.id, out)) << r.id;
        EXPECT_EQ(to_narrow_default(out), r.expected) << r.id;
        std::string narrow;
        EXPECT_TRUE(special_folder_narrow(r.id, narrow)) << r.id;
        EXPECT_EQ(narrow, r.expected) << r.id;
    }
    // Created private where they were missing.
    EXPECT_EQ(mode_of(dir / ".config"), 0700u);
    EXPECT_EQ(mode_of(dir / ".local"), 0700u);
    EXPECT_EQ(mode_of(dir / ".local/share"), 0700u);
    EXPECT_EQ(temp_folder_narrow(), dir / "run/");
}

TEST(SpecialFolders, XdgVariablesWin) {
    temp_dir dir;
    ASSERT_EQ(::mkdir((dir / "conf").c_str(), 0755), 0);
    scoped_env home("HOME", dir.path());
    scoped_env config("XDG_CONFIG_HOME", dir / "conf");
    scoped_env data("XDG_DATA_HOME", dir / "data");
    wstring out;
    ASSERT_TRUE(special_folder(folder_app_data, out));
    EXPECT_EQ(to_narrow_default(out), dir / "conf/");
    EXPECT_EQ(mode_of(dir / "conf"), 0755u);  // an existing folder is left as it is
    ASSERT_TRUE(special_folder(folder_local_app_data, out));
    EXPECT_EQ(to_narrow_default(out), dir / "data/");
    EXPECT_EQ(mode_of(dir / "data"), 0700u);
}

TEST(Clock, SystemClockAndItsReplacement) {
    const auto wall =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::uint64_t now = now_ms();
    EXPECT_LT(now > static_cast<std::uint64_t>(wall) ? now - wall : wall - now, 60000u);
    const std::uint64_t m1 = monotonic_ms();
    EXPECT_GE(monotonic_ms(), m1);

    manual_clock fake(1000, 5);
    {
        scoped_clock installed(fake);
        EXPECT_EQ(now_ms(), 1000u);
        EXPECT_EQ(monotonic_ms(), 5u);
        fake.advance(250);
        EXPECT_EQ(now_ms(), 1250u);
        EXPECT_EQ(monotonic_ms(), 255u);
        fake.set_wall(10);  // the user sets the clock back: intervals are not affected
        EXPECT_EQ(now_ms(), 10u);
        EXPECT_EQ(monotonic_ms(), 255u);
    }
    EXPECT_GT(now_ms(), 1000000u);
}
