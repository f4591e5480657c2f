// The power action as the platform layer sends it to the login manager: the
// question first, the request only after a "yes", never interactive.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include <kdtest/silent_socket.h>
#include <kdtest/temp_dir.h>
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

// What the user is told rests on what each failure means: the failures the
// bus and the login manager really give, and the reasons that mean each.
TEST(power_action, each_failure_means_what_the_user_is_told) {
    using platform::power::refusal;
    using platform::power::refusal_of;
    kdtest::temp_dir folder;
    const std::string socket_path = folder / "bus";
    const std::string address = "unix:path=" + socket_path;

    // No socket at all.
    EXPECT_EQ(refusal_of(-platform::power::check(action::power_off, address)), refusal::unreachable);
    EXPECT_EQ(refusal_of(-platform::power::request(action::power_off, false, address)), refusal::unreachable);
    {
        // A socket that nobody listens on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        socket_path.copy(where.sun_path, sizeof where.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
        ::close(fd);
        EXPECT_EQ(refusal_of(-platform::power::check(action::power_off, address)), refusal::unreachable);
        ::unlink(socket_path.c_str());
    }
    {
        // A bus without a login manager on it.
        fake_login_manager bus_alone("yes", "yes", false, false, false);
        ASSERT_TRUE(bus_alone.ready());
        EXPECT_EQ(refusal_of(-platform::power::check(action::power_off, bus_address)), refusal::unreachable);
        EXPECT_EQ(refusal_of(-platform::power::request(action::power_off, false, bus_address)), refusal::unreachable);
    }
    {
        // polkit's refusal of the request, through the login manager.
        fake_login_manager logind("yes", "yes", false, true);
        ASSERT_TRUE(logind.ready());
        EXPECT_EQ(refusal_of(-platform::power::request(action::power_off, false, bus_address)), refusal::not_allowed);
    }

    // The rest by the errno alone: polkit's refusals (AccessDenied,
    // InteractiveAuthorizationRequired) come as EACCES.
    const struct {
        int error;
        refusal meaning;
    } cases[] = {
        {ECONNRESET, refusal::unreachable},
        {ENOTCONN, refusal::unreachable},
        {ENXIO, refusal::unreachable},
        {ETIMEDOUT, refusal::no_answer},
        {EPERM, refusal::not_allowed},
        {EACCES, refusal::not_allowed},
        {EOPNOTSUPP, refusal::not_available},
        {EIO, refusal::other},
        {EINVAL, refusal::other},
        {ENOMEM, refusal::other},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of(c.error), c.meaning) << std::strerror(c.error);
}

// A bus that takes the connection and never finishes the handshake: the
// question ends within its own bound of a few seconds, however the bus
// behaves, and says that no answer came.
TEST(power_action, check_ends_in_time_on_a_bus_that_never_answers) {
    kdtest::temp_dir folder;
    kdtest::silent_socket silent(folder / "bus");
    ASSERT_TRUE(silent.listening());
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::power::check(action::power_off, silent.address()), -ETIMEDOUT);
    // Far from both bounds: ours is 3 s, sd-bus's own handshake waits 90 s.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
}

}  // namespace
