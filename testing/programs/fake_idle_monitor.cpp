// A desktop's idle monitor for the idle tests, on the test's private bus:
//
//   kdtest_fake_idle_monitor <bus address> <mutter|screensaver> <idle ms> [<slow flag file>]
//
// "mutter" owns org.gnome.Mutter.IdleMonitor and answers GetIdletime on
// /org/gnome/Mutter/IdleMonitor/Core; "screensaver" owns
// org.freedesktop.ScreenSaver and answers GetSessionIdleTime. Either tells
// the given idle time, 400 ms late while the slow flag file exists. Prints
// "ready" once it owns the name; ends when the bus goes away or on SIGTERM.
#include <kdtest/fake_bus_service.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

std::uint64_t idle_ms = 0;
const char* slow_flag = nullptr;

void answer_late_if_asked() {
    if (slow_flag && ::access(slow_flag, F_OK) == 0) ::usleep(400 * 1000);
}

int on_mutter(sd_bus_message* m, void*, sd_bus_error*) {
    answer_late_if_asked();
    return sd_bus_reply_method_return(m, "t", idle_ms);
}

int on_screensaver(sd_bus_message* m, void*, sd_bus_error*) {
    answer_late_if_asked();
    return sd_bus_reply_method_return(m, "u", static_cast<std::uint32_t>(idle_ms));
}

const sd_bus_vtable mutter_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetIdletime", "", "t", on_mutter, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable screensaver_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetSessionIdleTime", "", "u", on_screensaver, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

int fail(const char* what, int r) {
    std::fprintf(stderr, "fake_idle_monitor: %s: error %d\n", what, -r);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s <bus address> <mutter|screensaver> <idle ms> [<slow flag file>]\n", argv[0]);
        return 2;
    }
    if (argc == 5) slow_flag = argv[4];
    const bool mutter = std::string(argv[2]) == "mutter";
    idle_ms = std::strtoull(argv[3], nullptr, 10);
    sd_bus* bus = nullptr;
    const char* step = "";
    int r = kdtest::connect_fake_service(argv[1], bus, step);
    if (r < 0) return fail(step, r);
    if (mutter)
        r = sd_bus_add_object_vtable(bus, nullptr, "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
                                     mutter_vtable, nullptr);
    else
        r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                     screensaver_vtable, nullptr);
    if (r < 0) return fail("object", r);
    r = sd_bus_request_name(bus, mutter ? "org.gnome.Mutter.IdleMonitor" : "org.freedesktop.ScreenSaver", 0);
    if (r < 0) return fail("name", r);
    kdtest::serve_fake_service(bus);
    return 0;
}
