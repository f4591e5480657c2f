// kdura ends whole while a thread of its own is still at work: a drive read
// of the chooser that hangs until it is released. The program waits for it
// before its exit-time saves, returns from main, exits 0 and has its
// settings saved.
#include <algorithm>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <corvo/memory_store.h>
#include <kdtest/child.h>
#include <kdtest/files.h>
#include <kdtest/temp_dir.h>

#include "build_paths.h"

namespace {

std::vector<std::string> entries(const std::string& path) {
    corvo::memory_store store;
    std::vector<std::string> out;
    if (!store.load(corvo::wstring(path.begin(), path.end()), nullptr)) return {"<unreadable>"};
    corvo::wstring_list lines;
    store.export_entries(lines, true);
    for (const auto& l : lines) out.emplace_back(l.begin(), l.end());
    return out;
}

TEST(KduraEnding, WaitsForADriveReadStillRunningThenSavesAndExitsZero) {
    kdtest::temp_dir home;
    const std::string runtime = home / "runtime";
    ::mkdir(runtime.c_str(), 0700);
    kdtest::child_options options;
    options.env = {{"QT_QPA_PLATFORM", "offscreen"},
                   {"XDG_CONFIG_HOME", home.path()},
                   {"XDG_DATA_HOME", home.path()},
                   {"XDG_RUNTIME_DIR", runtime}};
    options.output_path = home / "kdura.log";
    kdtest::child_process kdura;
    std::string why;
    ASSERT_TRUE(kdura.start({KDURA_ENDING_CHILD}, options, why)) << why;
    int status = -1;
    ASSERT_TRUE(kdura.wait(120000, status)) << "kdura did not end";
    const std::string output = kdtest::read_text(home / "kdura.log");
    // 3: it saved and left its run with the read still at work.
    EXPECT_EQ(status, 0) << output;
    const std::vector<std::string> saved = entries(home / "Morrowfen/KDura Window.cfg");
    EXPECT_NE(std::find(saved.begin(), saved.end(), "TOOLBAR_POS.int=2"), saved.end()) << testing::PrintToString(saved);
}

}  // namespace
