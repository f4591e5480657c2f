// The power-off protocol with real processes: kdura's side (the countdown
// dialog and the engine, in the driver program) arms power-off and so starts
// the test build of kdsystem, whose bus is compiled in to the private bus of
// this test, where the fake login manager records what it is asked. The test
// watches the waiter through its system lock.
#include <csignal>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <kdtest/child.h>
#include <kdtest/files.h>
#include <sysint/power_protocol.h>
#include <yrt/file_lock.h>

#include "sandbox.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using strings = std::vector<std::string>;

class protocol : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(logind_.ready());
        file_ = user_.data() + "/secret.txt";
        kdtest::write_text(file_, std::string(200000, 's'));
    }
    void TearDown() override {
        // No waiter may outlive the test (it would hold the private bus's place).
        EXPECT_TRUE(wait_for_waiter_end(10s)) << "kdsystem still waits";
    }

    std::unique_ptr<kdtest::child_process> start_kdura(const std::string& mode) {
        const kdsystem_test::child_env env{
            {"HOME", user_.data()},
            {"XDG_CONFIG_HOME", user_.config()},
            {"XDG_DATA_HOME", user_.data()},
            {"XDG_RUNTIME_DIR", user_.run_dir()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"PKEXEC_UID", std::nullopt},
            {"DBUS_SYSTEM_BUS_ADDRESS", std::nullopt},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        };
        return kdsystem_test::start_child({KDURA_POWEROFF_DRIVER, file_, mode}, env, true);
    }

    // The lines kdura writes, up to the one expected.
    static bool read_until(kdtest::child_process& kdura, const std::string& wanted,
                           std::chrono::milliseconds limit = 30s) {
        const auto end = clock_type::now() + limit;
        while (clock_type::now() < end) {
            const auto line =
                kdura.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()));
            if (!line) return false;
            if (*line == wanted) return true;
        }
        return false;
    }

    // Whether kdsystem holds its system lock, that is, waits.
    bool waiter_runs() const {
        yrt::file_lock system;
        return system.open(kdura::system_lock_name, user_.run_dir()) && !system.try_lock();
    }
    bool wait_for_waiter_start(std::chrono::milliseconds limit) const {
        const auto end = clock_type::now() + limit;
        while (!waiter_runs())
            if (clock_type::now() > end)
                return false;
            else
                std::this_thread::sleep_for(10ms);
        return true;
    }
    bool wait_for_waiter_end(std::chrono::milliseconds limit) const {
        const auto end = clock_type::now() + limit;
        while (waiter_runs())
            if (clock_type::now() > end)
                return false;
            else
                std::this_thread::sleep_for(10ms);
        return true;
    }

    long power_offs() const {
        long n = 0;
        for (const auto& call : logind_.calls()) n += call.rfind("PowerOff", 0) == 0;
        return n;
    }
    bool marker_exists() const { return kdtest::exists_nofollow(user_.run_dir() + "/" + kdura::shutdown_command_file); }

    kdsystem_test::fresh_user user_;
    kdsystem_test::fake_login_manager logind_;
    std::string file_;
};

TEST_F(protocol, finished_job_counts_down_and_powers_off_once) {
    auto kdura = start_kdura("finish");
    ASSERT_TRUE(read_until(*kdura, "armed"));
    ASSERT_TRUE(wait_for_waiter_start(10s)) << "arming did not start kdsystem";
    ASSERT_TRUE(read_until(*kdura, "working"));
    ASSERT_TRUE(read_until(*kdura, "job 7"));
    EXPECT_FALSE(kdtest::exists_nofollow(file_)) << "the job did not wipe its file";
    ASSERT_TRUE(read_until(*kdura, "counting"));
    EXPECT_EQ(power_offs(), 0) << "powered off before the countdown ended";

    // Ten one-second ticks, then the marker and the end of kdura.
    ASSERT_TRUE(read_until(*kdura, "done", 20s));
    EXPECT_EQ(kdura->wait_for(10s), 0);
    EXPECT_TRUE(wait_for_waiter_end(5s));
    EXPECT_EQ(logind_.calls(), (strings{"CanPowerOff", "PowerOff noninteractive"}));
}

TEST_F(protocol, aborted_countdown_ends_the_waiter_without_power_off) {
    auto kdura = start_kdura("abort");
    ASSERT_TRUE(read_until(*kdura, "armed"));
    ASSERT_TRUE(wait_for_waiter_start(10s));
    ASSERT_TRUE(read_until(*kdura, "counting"));
    ASSERT_TRUE(read_until(*kdura, "aborted", 5s));
    const auto aborted = clock_type::now();
    // One cycle of the waiter, and a little for a busy machine.
    EXPECT_TRUE(wait_for_waiter_end(2500ms)) << "kdsystem went on waiting after the abort";
    EXPECT_LT(clock_type::now() - aborted, 2500ms);
    EXPECT_EQ(kdura->wait_for(10s), 0);
    EXPECT_FALSE(marker_exists());
    EXPECT_EQ(power_offs(), 0);
    EXPECT_EQ(logind_.calls(), strings{});
}

TEST_F(protocol, kdura_killed_while_armed_leaves_the_machine_on) {
    auto kdura = start_kdura("hold");
    ASSERT_TRUE(read_until(*kdura, "armed"));
    ASSERT_TRUE(wait_for_waiter_start(10s));
    ASSERT_TRUE(read_until(*kdura, "counting"));
    kdura->signal(SIGKILL);
    ASSERT_TRUE(kdura->wait_for(5s).has_value());
    const auto killed = clock_type::now();
    EXPECT_TRUE(wait_for_waiter_end(2500ms)) << "kdsystem went on waiting after kdura was gone";
    EXPECT_LT(clock_type::now() - killed, 2500ms);
    EXPECT_FALSE(marker_exists());
    EXPECT_EQ(logind_.calls(), strings{});
}

}  // namespace
