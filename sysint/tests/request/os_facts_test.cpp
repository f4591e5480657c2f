/*
 * Tests the fixed version values, the elevation state and the log file path. The elevation test
 * compares the cached state with a fresh one. The path test changes the XDG_DATA_HOME and HOME
 * variables only through scoped_env objects, so they are restored when each scope ends.
 */
#include <sysint/identity.h>
#include <sysint/os_facts.h>

#include <gtest/gtest.h>

#include <corvo/path.h>
#include <kdtest/files.h>
#include <kdtest/process.h>
#include <kdtest/temp_dir.h>
#include <platform/process.h>

#include <string>

#include <unistd.h>

namespace {

TEST(OsFacts, VersionClassAndElevation) {
    EXPECT_EQ(kdura::windows_version_class(), 0x1FFFFu);
    const std::int32_t state = kdura::token_elevation();
    // Root must report full elevation; any other user reports limited when the platform says it
    // can elevate, and default otherwise.
    if (::geteuid() == 0)
        EXPECT_EQ(state, kdura::elevation_full);
    else
        EXPECT_EQ(state, platform::process::can_elevate() ? kdura::elevation_limited : kdura::elevation_default);
    EXPECT_EQ(kdura::token_elevation_cached(), state);
}

TEST(Identity, OneVersionEverywhere) {
    EXPECT_EQ(kdura::app_version(), 0x402800);
    // The id text is the same number as the version, in hexadecimal digits with no prefix.
    EXPECT_EQ(kdura::app_version_id_text(), "402800");
}

TEST(Identity, LogFileInTheLocalApplicationData) {
    kdtest::temp_dir dir;
    {
        kdtest::scoped_env data("XDG_DATA_HOME", dir.path());
        const std::string expected = dir.path() + "/Morrowfen_KDura/log.dat";
        EXPECT_EQ(corvo::to_narrow_default(kdura::log_file_path(false)), expected);
        // Asking without creation returns the path but makes no folder; the next call with true
        // makes it, and a call after that returns the same path.
        EXPECT_FALSE(kdtest::exists_nofollow(dir / "Morrowfen_KDura"));
        EXPECT_EQ(corvo::to_narrow_default(kdura::log_file_path(true)), expected);
        EXPECT_TRUE(corvo::is_directory(corvo::to_wide_default(dir / "Morrowfen_KDura")));
        EXPECT_EQ(corvo::to_narrow_default(kdura::log_file_path(true)), expected);
    }
    // No local application-data folder at all: no path, nothing made.
    kdtest::scoped_env data("XDG_DATA_HOME", std::nullopt);
    kdtest::scoped_env home("HOME", std::nullopt);
    // With neither variable set, the path is empty even when creation is asked for.
    EXPECT_TRUE(kdura::log_file_path(true).empty());
}

}  // namespace
