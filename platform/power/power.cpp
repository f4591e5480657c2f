#include <platform/power.h>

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

// How long check waits for the login manager's answer.
constexpr std::uint64_t check_timeout_us = 3'000'000;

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
    bus_ptr bus;
    int r = dbus::connect(bus_address, true, bus);
    if (r < 0) return r;
    if ((r = sd_bus_set_method_call_timeout(bus.get(), check_timeout_us)) < 0) return r;
    return ask(bus.get(), question);
}

}  // namespace platform::power
