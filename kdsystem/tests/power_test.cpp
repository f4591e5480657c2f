// The power action as the platform layer sends it to the login manager: the
// question first, the request only after a "yes", never interactive.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <kdtest/child.h>
#include <kdtest/files.h>
#include <kdtest/refusing_socket.h>
#include <kdtest/silent_socket.h>
#include <kdtest/temp_dir.h>
#include <platform/power.h>

#include "sandbox.h"

namespace platform::power {
// For the failures of the tables below.
void PrintTo(refusal meaning, std::ostream* out) {
    static const char* const names[] = {"unreachable", "no_answer", "not_allowed", "not_available", "other"};
    *out << names[static_cast<int>(meaning)];
}
}  // namespace platform::power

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
        // No word of the four: it cannot be read, and it is no "yes".
        {"power off, an odd answer", action::power_off, false, "maybe", "yes", false, -EBADMSG, {"CanPowerOff"}},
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
    using bus_holder = std::shared_ptr<void>;
    kdtest::temp_dir folder;
    const std::string socket_path = folder / "bus";
    const std::string address = "unix:path=" + socket_path;
    const auto login_manager = [](std::string can_power_off, std::string refusal = {}) {
        return [=](std::string& at) -> bus_holder {
            auto logind = std::make_shared<fake_login_manager>(can_power_off, "yes", false, refusal);
            at = bus_address;
            return logind->ready() ? logind : nullptr;
        };
    };
    const std::string failed = "org.freedesktop.DBus.Error.Failed";
    const std::string access_denied = "org.freedesktop.DBus.Error.AccessDenied";
    const std::string needs_authentication = "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired";
    const struct {
        const char* what;
        // Starts the bus and says where; the bus lives as long as what it returns.
        std::function<bus_holder(std::string& at)> bus;
        std::optional<refusal> asked;      // what check's failure means; none: it may
        std::optional<refusal> requested;  // and request's; none: carried out
    } buses[] = {
        {"no socket",
         [&](std::string& at) {
             at = address;
             return std::make_shared<int>();
         },
         refusal::unreachable, refusal::unreachable},
        {"a socket nobody listens on",
         [&](std::string& at) -> bus_holder {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             if (fd < 0) return nullptr;
             sockaddr_un where{};
             where.sun_family = AF_UNIX;
             socket_path.copy(where.sun_path, sizeof where.sun_path - 1);
             const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
             ::close(fd);
             at = address;
             struct removed_at_end {
                 std::string path;
                 ~removed_at_end() { ::unlink(path.c_str()); }
             };
             return bound ? std::make_shared<removed_at_end>(socket_path) : nullptr;
         },
         refusal::unreachable, refusal::unreachable},
        {"a bus without a login manager",
         [](std::string& at) -> bus_holder {
             auto bus = std::make_shared<fake_login_manager>("yes", "yes", false, "", false);
             at = bus_address;
             return bus->ready() ? bus : nullptr;
         },
         refusal::unreachable, refusal::unreachable},
        {"a bus that knows none of our ways to authenticate",
         [&](std::string& at) -> bus_holder {
             // The private bus of the tests, with another way to authenticate in place of ours.
             std::string config = kdtest::read_text(KDSYSTEM_BUS_CONFIG);
             const auto mechanism = config.find("<auth>EXTERNAL</auth>");
             if (mechanism == std::string::npos) return nullptr;
             config.replace(mechanism, 21, "<auth>DBUS_COOKIE_SHA1</auth>");
             kdtest::write_text(folder / "refusing.conf", config);
             const std::string daemon_address = "unix:path=" + folder / "daemon-bus";
             auto daemon = std::make_shared<kdtest::child_process>();
             kdtest::child_options options;
             options.capture_output = true;
             std::string why;
             if (!daemon->start({DBUS_DAEMON, "--config-file=" + folder / "refusing.conf",
                                 "--address=" + daemon_address, "--nofork", "--print-address"},
                                options, why) ||
                 !daemon->read_line(std::chrono::seconds(10)))
                 return nullptr;
             at = daemon_address;
             return daemon;
         },
         refusal::unreachable, refusal::unreachable},
        {"a bus that refuses the authentication and waits for another try",
         [&](std::string& at) -> bus_holder {
             auto bus = std::make_shared<kdtest::refusing_socket>(folder / "refusing-bus");
             at = bus->address();
             return bus->listening() ? bus : nullptr;
         },
         refusal::unreachable, refusal::unreachable},
        {"the answer is \"no\"", login_manager("no"), refusal::not_allowed, refusal::not_allowed},
        // Polkit would let the user do it after authenticating; we never ask the user to.
        {"the answer is \"challenge\"", login_manager("challenge"), refusal::not_allowed, refusal::not_allowed},
        {"the request refused by polkit", login_manager("yes", access_denied), std::nullopt, refusal::not_allowed},
        {"the request needs the user to authenticate", login_manager("yes", needs_authentication), std::nullopt,
         refusal::not_allowed},
        {"the answer is a number", login_manager("number"), refusal::other, refusal::other},
        {"the answer is a word it does not know", login_manager("maybe"), refusal::other, refusal::other},
        {"the question fails", login_manager("error:" + failed), refusal::other, refusal::other},
        {"the request fails", login_manager("yes", failed), std::nullopt, refusal::other},
        {"the question is never answered", login_manager("never"), refusal::no_answer, refusal::no_answer},
        {"a bus that takes the connection and never answers",
         [&](std::string& at) -> bus_holder {
             auto bus = std::make_shared<kdtest::silent_socket>(folder / "silent-bus");
             at = bus->address();
             return bus->listening() ? bus : nullptr;
         },
         refusal::no_answer, refusal::no_answer},
    };
    const auto meaning = [](int result) -> std::optional<refusal> {
        if (result == 0) return std::nullopt;
        return refusal_of(-result);
    };
    // A call's result; none when it had not ended after 20 s. That is a
    // limit, not a measure: far above our bound (3 s for the whole call),
    // below sd-bus's own (25 s for an answer, 90 s for the handshake).
    const auto ended = [](std::function<int()> call) -> std::optional<int> {
        auto result = std::async(std::launch::async, std::move(call));
        if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
        return result.get();
    };
    for (const auto& c : buses) {
        SCOPED_TRACE(c.what);
        std::string at;
        const bus_holder bus = c.bus(at);
        ASSERT_TRUE(bus) << "the bus did not start";
        const auto asked = ended([&] { return platform::power::check(action::power_off, at); });
        ASSERT_TRUE(asked) << "the question did not end";
        EXPECT_EQ(meaning(*asked), c.asked);
        const auto requested = ended([&] { return platform::power::request(action::power_off, false, at); });
        ASSERT_TRUE(requested) << "the request did not end";
        EXPECT_EQ(meaning(*requested), c.requested);
    }

    // The rest by the errno alone: polkit's refusals (AccessDenied,
    // InteractiveAuthorizationRequired) come as EACCES.
    const struct {
        int error;
        refusal meaning;
    } cases[] = {
        {ECONNREFUSED, refusal::unreachable},
        {ECONNRESET, refusal::unreachable},
        {ENOTCONN, refusal::unreachable},
        {ENXIO, refusal::unreachable},
        {ETIMEDOUT, refusal::no_answer},
        {EPERM, refusal::not_allowed},
        {EACCES, refusal::not_allowed},
        {EOPNOTSUPP, refusal::not_available},
        {EIO, refusal::other},
        {EBADMSG, refusal::other},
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
