#pragma once
// The platform's own sd-bus helpers, shared by its D-Bus clients (power
// action, notifications, the desktop's idle monitor). Not a public header.
#include <systemd/sd-bus.h>

#include <memory>
#include <string>

namespace platform::dbus {

struct bus_closer {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using bus_ptr = std::unique_ptr<sd_bus, bus_closer>;

struct message_unref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using message_ptr = std::unique_ptr<sd_bus_message, message_unref>;

// Frees the error's texts when the call is done.
struct call_error {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~call_error() { sd_bus_error_free(&error); }
};

// Connects to the bus at address, or with an empty address to the system or
// the user's session bus named by the environment (an existing bus only:
// nothing is launched). 0 or a negative errno.
inline int connect(const std::string& address, bool system_bus, bus_ptr& out) {
    sd_bus* bus = nullptr;
    int r;
    if (address.empty()) {
        r = system_bus ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
        if (r < 0) return r;
        out.reset(bus);
        return 0;
    }
    r = sd_bus_new(&bus);
    if (r < 0) return r;
    out.reset(bus);
    if ((r = sd_bus_set_address(bus, address.c_str())) < 0) return r;
    if ((r = sd_bus_set_bus_client(bus, 1)) < 0) return r;
    return sd_bus_start(bus);
}

}  // namespace platform::dbus
