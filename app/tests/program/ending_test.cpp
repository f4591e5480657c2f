// kdura ends whole while a thread of its own is still at work: a drive read
// of the chooser that hangs until it is released. The program waits for it
// before its exit-time saves, returns from main, exits 0 and has its
// settings saved.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kdtest/child.h>

#include "build_paths.h"
#include "kdura_home.h"

namespace {

TEST(KduraEnding, WaitsForADriveReadStillRunningThenSavesAndExitsZero) {
    kdapptest::kdura_home home;
    kdtest::child_process kdura;
    std::string why;
    ASSERT_TRUE(kdura.start({KDURA_ENDING_CHILD}, home.options(), why)) << why;
    int status = -1;
    ASSERT_TRUE(kdura.wait(120000, status)) << "kdura did not end";
    const std::string output = home.output();
    // 3: it saved and left its run with the read still at work.
    EXPECT_EQ(status, 0) << output;
    const std::vector<std::string> saved = kdapptest::group_entries(home / "Morrowfen/KDura Window.cfg");
    EXPECT_NE(std::find(saved.begin(), saved.end(), "TOOLBAR_POS.int=2"), saved.end()) << testing::PrintToString(saved);
}

}  // namespace
