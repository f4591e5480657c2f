// The power action as the platform layer sends it to the login manager: the
// question first, the request only after a "yes", never interactive.
#include <cerrno>

#include <gtest/gtest.h>

#include <platform/power.h>

#include "sandbox.h"

namespace {

using kdsystem_test::bus_address;
using kdsystem_test::fake_login_manager;
using platform::power::action;
using strings = std::vector<std::string>;

struct power_case {
    const char* name;
    action what;
    bool ignore_inhibitors;
    const char* can_power_off;
    const char* can_reboot;
    bool old_manager;
    int result;
    strings calls;
};

TEST(power_action, asks_first_and_requests_only_after_yes) {
    const power_case cases[] = {
        {"power off", action::power_off, false, "yes", "no", false, 0, {"CanPowerOff", "PowerOff noninteractive"}},
        {"reboot", action::reboot, false, "no", "yes", false, 0, {"CanReboot", "Reboot noninteractive"}},
        {"log off", action::log_off, false, "no", "no", false, 0, {"GetSessionByPID", "Terminate"}},
        {"power off over inhibitors",
         action::power_off,
         true,
         "yes",
         "yes",
         false,
         0,
         {"CanPowerOff", "PowerOffWithFlags 16"}},
        {"reboot over inhibitors, older manager",
         action::reboot,
         true,
         "yes",
         "yes",
         true,
         0,
         {"CanReboot", "RebootWithFlags 16 refused", "Reboot noninteractive"}},
        {"power off would need authentication",
         action::power_off,
         false,
         "challenge",
         "yes",
         false,
         -EPERM,
         {"CanPowerOff"}},
        {"reboot not available", action::reboot, false, "yes", "na", false, -EOPNOTSUPP, {"CanReboot"}},
        {"power off refused", action::power_off, true, "no", "yes", false, -EPERM, {"CanPowerOff"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_login_manager logind(c.can_power_off, c.can_reboot, c.old_manager);
        ASSERT_TRUE(logind.ready());
        EXPECT_EQ(platform::power::request(c.what, c.ignore_inhibitors, bus_address), c.result);
        EXPECT_EQ(logind.calls(), c.calls);
    }
}

TEST(power_action, no_login_manager_is_a_failure) {
    // Nobody listening on the socket at all.
    ::unlink(kdsystem_test::bus_socket.c_str());
    EXPECT_LT(platform::power::request(action::power_off, false, bus_address), 0);
    EXPECT_LT(platform::power::check(action::power_off, bus_address), 0);
}

// The question alone, as a window asks it before it offers the power-off:
// the login manager's answer, and never a request.
TEST(power_action, check_asks_and_never_requests) {
    const struct {
        const char* answer;
        action what;
        int result;
        strings calls;
    } cases[] = {
        {"yes", action::power_off, 0, {"CanPowerOff"}},
        {"no", action::power_off, -EPERM, {"CanPowerOff"}},
        {"challenge", action::power_off, -EPERM, {"CanPowerOff"}},
        {"na", action::power_off, -EOPNOTSUPP, {"CanPowerOff"}},
        {"na", action::reboot, -EOPNOTSUPP, {"CanReboot"}},
        {"na", action::log_off, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + (c.what == action::reboot ? " reboot" : ""));
        fake_login_manager logind(c.answer, c.answer);
        ASSERT_TRUE(logind.ready());
        EXPECT_EQ(platform::power::check(c.what, bus_address), c.result);
        EXPECT_EQ(logind.calls(), c.calls);
    }
}

}  // namespace
