#pragma once
// The frame of the fake D-Bus services the tests start (a login manager, a
// desktop's idle monitor): connect to the test's private bus, then serve
// calls until SIGTERM or until the bus goes away. Header-only, so that a
// service program needs nothing but sd-bus.
#include <systemd/sd-bus.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace kdtest {

inline volatile std::sig_atomic_t fake_service_stopping = 0;

// Connects to the bus at address, and makes SIGTERM end the service.
// 0, or a negative errno with the step that failed in what.
inline int connect_fake_service(const char* address, sd_bus*& bus, const char*& what) {
    std::signal(SIGTERM, [](int) { fake_service_stopping = 1; });
    int r;
    if ((r = sd_bus_new(&bus)) < 0) return what = "new", r;
    if ((r = sd_bus_set_address(bus, address)) < 0) return what = "address", r;
    if ((r = sd_bus_set_bus_client(bus, 1)) < 0) return what = "client", r;
    if ((r = sd_bus_start(bus)) < 0) return what = "connect", r;
    return 0;
}

// Tells the test it is ready, serves calls until SIGTERM or until the bus
// goes away, and closes the bus.
inline void serve_fake_service(sd_bus* bus) {
    std::printf("ready\n");
    std::fflush(stdout);
    while (!fake_service_stopping) {
        int r = sd_bus_process(bus, nullptr);
        if (r < 0) break;  // the bus went away
        if (r > 0) continue;
        // Wakes at least once a second to see a SIGTERM.
        r = sd_bus_wait(bus, 1000000);
        if (r < 0 && r != -EINTR) break;
    }
    sd_bus_flush_close_unref(bus);
}

}  // namespace kdtest
