// kdura in a session without a D-Bus session bus (as a user's first start
// may be, and as every start through pkexec is) starts no bus of its own:
// Qt's and GLib's D-Bus libraries would otherwise autolaunch one through
// dbus-launch, which outlives kdura.
#include <string>

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <kdtest/child.h>
#include <kdtest/files.h>
#include <kdtest/temp_dir.h>
#include <kdtest/skip.h>

#include "x_server.h"
#include "build_paths.h"

namespace {

// Ends a bus that dbus-launch started despite all, from the file it leaves.
void end_autolaunched_buses(const std::string& folder) {
    for (const auto& name : kdtest::list_names(folder)) {
        const std::string text = kdtest::read_text(folder + "/" + name);
        const auto at = text.find("DBUS_SESSION_BUS_PID=");
        if (at != std::string::npos) ::kill(std::stoi(text.substr(at + 21)), SIGTERM);
    }
}

TEST(SessionBus, KduraWithoutASessionBusStartsNone) {
    if (!kdtest::have_program("dbus-launch"))
        KD_FIXTURE_SKIP("dbus-launch (dbus-x11) is not installed: nothing here could autolaunch a bus");
    const std::string missing = kdapptest::x_server::missing_tools();
    if (!missing.empty()) KD_FIXTURE_SKIP("no X test here: " << missing);
    kdapptest::x_server x;
    std::string why;
    ASSERT_TRUE(x.start(why)) << why;
    kdtest::temp_dir home;

    kdtest::child_options options;
    options.env = x.client_env(home.path());
    // No bus address, and no bus socket in the runtime folder.
    options.env.push_back({"DBUS_SESSION_BUS_ADDRESS", std::nullopt});
    options.env.push_back({"HOME", home.path()});
    options.output_path = home / "kdura.log";
    kdtest::child_process kdura;
    ASSERT_TRUE(kdura.start({KD_BINARY_DIR "/bin/kdura"}, options, why)) << why;
    const auto window = x.wait_for_window("--class", "^kdura$");
    ASSERT_NE(window, 0u) << kdtest::read_text(home / "kdura.log");
    ASSERT_TRUE(x.close_window(window));
    int status = -1;
    ASSERT_TRUE(kdura.wait(20000, status));
    EXPECT_EQ(status, 0) << kdtest::read_text(home / "kdura.log");

    // dbus-launch records every bus it starts for the user and display here.
    const std::string records = home / ".dbus/session-bus";
    const bool autolaunched = kdtest::exists_nofollow(records);
    if (autolaunched) end_autolaunched_buses(records);
    EXPECT_FALSE(autolaunched) << "a session bus was started:\n"
                               << (autolaunched ? kdtest::read_text(records + "/" + kdtest::list_names(records)[0])
                                                : "");
}

}  // namespace
