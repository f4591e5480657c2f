#include <platform/idle.h>

#include "../dbus/bus.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <utility>

namespace platform {

namespace {

// A desktop that does not answer within this time is taken as none: the
// question is asked from the GUI thread.
constexpr std::uint64_t call_timeout_us = 250 * 1000;

struct monitor {
    const char* service;
    const char* path;
    const char* interface;
    const char* method;
    char type;  // of the reply: 't' (64-bit) or 'u' (32-bit), both milliseconds
};

constexpr monitor monitors[] = {
    {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
     "GetIdletime", 't'},
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "GetSessionIdleTime",
     'u'},
};

bool ask(sd_bus* bus, const monitor& m, std::uint64_t& ms) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, m.service, m.path, m.interface, m.method) < 0) return false;
    // Asking must not start a screen saver that is not running.
    sd_bus_message_set_auto_start(call, 0);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call(bus, call, 0, &error, &reply);
    sd_bus_message_unref(call);
    sd_bus_error_free(&error);
    if (r < 0) return false;
    std::uint64_t wide = 0;
    std::uint32_t narrow = 0;
    r = m.type == 't' ? sd_bus_message_read(reply, "t", &wide) : sd_bus_message_read(reply, "u", &narrow);
    sd_bus_message_unref(reply);
    if (r <= 0) return false;
    ms = m.type == 't' ? wide : narrow;
    return true;
}

}  // namespace

session_idle::session_idle() : use_environment_(true) {}

session_idle::session_idle(std::string bus_address) : address_(std::move(bus_address)), use_environment_(false) {}

session_idle::~session_idle() {
    if (bus_) sd_bus_flush_close_unref(static_cast<sd_bus*>(bus_));
}

bool session_idle::connect() {
    if (tried_) return bus_ != nullptr;
    tried_ = true;
    // From the environment: an existing bus only; nothing is launched.
    if (!use_environment_ && address_.empty()) return false;
    dbus::bus_ptr bus;
    if (dbus::connect(use_environment_ ? std::string() : address_, false, bus) < 0) return false;
    sd_bus_set_method_call_timeout(bus.get(), call_timeout_us);
    bus_ = bus.release();
    return true;
}

bool session_idle::idle_ms(std::uint64_t& ms) {
    if (!connect()) return false;
    auto* bus = static_cast<sd_bus*>(bus_);
    constexpr int count = static_cast<int>(sizeof monitors / sizeof monitors[0]);
    for (int i = 0; i < count; ++i) {
        const int which = (answered_ + i) % count;
        if (ask(bus, monitors[which], ms)) {
            answered_ = which;
            return true;
        }
    }
    return false;
}

}  // namespace platform
