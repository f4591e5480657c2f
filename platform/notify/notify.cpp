/*
 * Shows a desktop notification by calling Notify on the Notifications service, without waiting for
 * its answer. It returns 0, or the negative errno of the first sd-bus step that failed.
 */
#include <platform/notify.h>

#include "../dbus/bus.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>

namespace platform::notify {

using dbus::bus_ptr;
using dbus::message_ptr;

int show(const std::string& app_name, const std::string& summary, const std::string& body,
         const std::string& bus_address) {
    bus_ptr bus;
    int r = dbus::connect(bus_address, false, bus);
    if (r < 0) return r;
    sd_bus_message* raw = nullptr;
    r = sd_bus_message_new_method_call(bus.get(), &raw, "org.freedesktop.Notifications",
                                       "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify");
    if (r < 0) return r;
    // Takes ownership only after creation succeeded, so raw is never freed when it is still null.
    message_ptr m(raw);
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server's)
    if ((r = sd_bus_message_append(m.get(), "susss", app_name.c_str(), std::uint32_t{0}, "", summary.c_str(),
                                   body.c_str())) < 0 ||
        (r = sd_bus_message_append(m.get(), "as", 0)) < 0 || (r = sd_bus_message_append(m.get(), "a{sv}", 0)) < 0 ||
        (r = sd_bus_message_append(m.get(), "i", std::int32_t{-1})) < 0)
        return r;
    // No reply is wanted, so the notification id the server returns is never read.
    if ((r = sd_bus_message_set_expect_reply(m.get(), 0)) < 0) return r;
    if ((r = sd_bus_send(bus.get(), m.get(), nullptr)) < 0) return r;
    // sd_bus_send only queues the message; the flush writes it before returning.
    r = sd_bus_flush(bus.get());
    return r < 0 ? r : 0;
}

}  // namespace platform::notify
