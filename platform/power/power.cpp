#include <platform/power.h>

#include <platform/clock.h>

#include "../dbus/bus.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace platform::power {

namespace {

constexpr const char* service = "org.freedesktop.login1";
constexpr const char* manager_path = "/org/freedesktop/login1";
constexpr const char* manager_interface = "org.freedesktop.login1.Manager";
constexpr const char* session_interface = "org.freedesktop.login1.Session";
// The login manager's flag for "ignore inhibitor locks" in PowerOffWithFlags /
// RebootWithFlags. Managers that do not know it answer InvalidArgs.
constexpr std::uint64_t skip_inhibitors_flag = std::uint64_t{1} << 4;

using dbus::bus_ptr;
using dbus::call_error;
using dbus::message_ptr;

// How long check may take in all: connecting, authenticating, the answer.
constexpr std::uint64_t check_timeout_us = 3'000'000;

std::uint64_t now_us() {
    return monotonic_clock_ms() * 1000;
}

// Drives the connection until it is ready (authenticated, and the bus has
// answered our Hello), by the deadline. sd-bus would otherwise wait for the
// authentication inside the first call, for its own 90 s, whatever the
// call's timeout: a socket that accepts and never answers would hold us.
int wait_until_ready(sd_bus* bus, std::uint64_t deadline_us) {
    for (;;) {
        int r = sd_bus_is_ready(bus);
        if (r != 0) return r < 0 ? r : 0;
        if ((r = sd_bus_process(bus, nullptr)) < 0) return r;
        if (r > 0) continue;
        const std::uint64_t now = now_us();
        if (now >= deadline_us) return -ETIMEDOUT;
        if ((r = sd_bus_wait(bus, deadline_us - now)) < 0) return r;
    }
}

// "yes" only; "no", "na" (not available), "challenge" (would need the user to
// authenticate, and we never ask interactively) all mean we may not.
int ask(sd_bus* bus, const char* question) {
    call_error e;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_call_method(bus, service, manager_path, manager_interface, question, &e.error, &raw, "");
    if (r < 0) return r;
    message_ptr reply(raw);
    const char* answer = nullptr;
    r = sd_bus_message_read(reply.get(), "s", &answer);
    if (r < 0) return r;
    if (answer != nullptr && std::strcmp(answer, "yes") == 0) return 0;
    return answer != nullptr && std::strcmp(answer, "na") == 0 ? -EOPNOTSUPP : -EPERM;
}

const char* question_of(action what) {
    switch (what) {
        case action::reboot:
            return "CanReboot";
        case action::power_off:
            return "CanPowerOff";
        case action::log_off:
            break;
    }
    return nullptr;
}

int call(sd_bus* bus, const char* path, const char* interface, const char* method, const char* types, auto... args) {
    call_error e;
    return sd_bus_call_method(bus, service, path, interface, method, &e.error, nullptr, types, args...);
}

int switch_off(sd_bus* bus, bool reboot, bool ignore_inhibitors) {
    if (ignore_inhibitors) {
        const int r = call(bus, manager_path, manager_interface, reboot ? "RebootWithFlags" : "PowerOffWithFlags", "t",
                           skip_inhibitors_flag);
        // An older login manager does not know the flag (or the method);
        // there the plain request is as far as it goes.
        if (r != -EINVAL && r != -EBADR) return r < 0 ? r : 0;
    }
    const int r = call(bus, manager_path, manager_interface, reboot ? "Reboot" : "PowerOff", "b", 0);
    return r < 0 ? r : 0;
}

int end_session(sd_bus* bus) {
    call_error e;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_call_method(bus, service, manager_path, manager_interface, "GetSessionByPID", &e.error, &raw, "u",
                               static_cast<std::uint32_t>(::getpid()));
    if (r < 0) return r;
    message_ptr reply(raw);
    const char* session = nullptr;
    r = sd_bus_message_read(reply.get(), "o", &session);
    if (r < 0) return r;
    r = call(bus, session, session_interface, "Terminate", "");
    return r < 0 ? r : 0;
}

}  // namespace

int request(action what, bool ignore_inhibitors, const std::string& bus_address) {
    bus_ptr bus;
    int r = dbus::connect(bus_address, true, bus);
    if (r < 0) return r;
    switch (what) {
        case action::log_off:
            return end_session(bus.get());
        case action::reboot:
        case action::power_off:
            if ((r = ask(bus.get(), question_of(what))) < 0) return r;
            return switch_off(bus.get(), what == action::reboot, ignore_inhibitors);
    }
    return -EINVAL;
}

int check(action what, const std::string& bus_address) {
    const char* question = question_of(what);
    if (question == nullptr) return 0;
    const std::uint64_t deadline = now_us() + check_timeout_us;
    bus_ptr bus;
    int r = dbus::connect(bus_address, true, bus);
    if (r >= 0) r = wait_until_ready(bus.get(), deadline);
    if (r >= 0) {
        const std::uint64_t now = now_us();
        r = now < deadline ? sd_bus_set_method_call_timeout(bus.get(), deadline - now) : -ETIMEDOUT;
    }
    if (r >= 0) r = ask(bus.get(), question);
    // Nothing of ours is left to send; a flush at the closing would wait
    // for an authentication that never ends, unbounded.
    if (bus) sd_bus_close(bus.get());
    return r;
}

refusal refusal_of(int error) {
    switch (error) {
        // ENOENT: no socket; ECONNREFUSED: nobody listens on it; ECONNRESET,
        // ENOTCONN: the bus dropped us; EHOSTUNREACH and ENXIO: sd-bus's
        // words for a name nobody owns on the bus.
        case ENOENT:
        case ECONNREFUSED:
        case ECONNRESET:
        case ENOTCONN:
        case EHOSTUNREACH:
        case ENXIO:
            return refusal::unreachable;
        case ETIMEDOUT:
            return refusal::no_answer;
        // EACCES is what sd-bus makes of AccessDenied and of
        // InteractiveAuthorizationRequired, polkit's refusals through the login manager.
        case EPERM:
        case EACCES:
            return refusal::not_allowed;
        case EOPNOTSUPP:
            return refusal::not_available;
        default:
            return refusal::other;
    }
}

}  // namespace platform::power
