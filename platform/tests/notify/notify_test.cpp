// A notice reaches the desktop's notification service: a private session bus
// with the test playing the service.
#include <platform/notify.h>

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <kdtest/child.h>
#include <kdtest/temp_dir.h>
#include <kdtest/skip.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "build_paths.h"

namespace {

using namespace std::chrono_literals;

struct notice {
    std::string app_name, summary, body;
    std::int32_t timeout = 0;
    int calls = 0;
};

int on_notify(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* n = static_cast<notice*>(data);
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    std::uint32_t replaces = 0;
    int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
    if (r < 0) return r;
    if ((r = sd_bus_message_skip(m, "asa{sv}")) < 0 || (r = sd_bus_message_read(m, "i", &n->timeout)) < 0) return r;
    n->app_name = app;
    n->summary = summary;
    n->body = body;
    ++n->calls;
    return sd_bus_reply_method_return(m, "u", std::uint32_t{1});
}

const sd_bus_vtable notifications_vtable[] = {
    SD_BUS_VTABLE_START(0),
    // Anyone may call (the sender has often gone before its call is read).
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", on_notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

TEST(Notify, TheNoticeReachesTheNotificationService) {
    if (!kdtest::have_program("dbus-daemon")) KD_FIXTURE_SKIP("dbus-daemon is not installed");
    kdtest::temp_dir dir;
    kdtest::child_process daemon;
    kdtest::child_options options;
    options.capture_output = true;
    std::string why;
    ASSERT_TRUE(daemon.start({"dbus-daemon", "--config-file=" NOTIFY_TEST_BUS_CONFIG,
                              "--address=unix:path=" + dir.path() + "/bus", "--nofork", "--print-address"},
                             options, why))
        << why;
    const auto address = daemon.read_line(10s);
    ASSERT_TRUE(address.has_value()) << "the private bus did not start";

    // Without the service nothing is shown, and the caller does not wait.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::notify::show("Klendura", "Klendura", "nobody listens", *address), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

    sd_bus* bus = nullptr;
    ASSERT_GE(sd_bus_new(&bus), 0);
    ASSERT_GE(sd_bus_set_address(bus, address->c_str()), 0);
    ASSERT_GE(sd_bus_set_bus_client(bus, 1), 0);
    ASSERT_GE(sd_bus_start(bus), 0);
    notice got;
    ASSERT_GE(sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                       notifications_vtable, &got),
              0);
    ASSERT_GE(sd_bus_request_name(bus, "org.freedesktop.Notifications", 0), 0);

    EXPECT_EQ(platform::notify::show("Klendura", "Klendura", "Impossible de démarrer Klendura.", *address), 0);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (got.calls == 0 && std::chrono::steady_clock::now() < end) {
        if (sd_bus_process(bus, nullptr) > 0) continue;
        sd_bus_wait(bus, 100000);
    }
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.app_name, "Klendura");
    EXPECT_EQ(got.summary, "Klendura");
    EXPECT_EQ(got.body, "Impossible de démarrer Klendura.");
    EXPECT_EQ(got.timeout, -1);
    sd_bus_flush_close_unref(bus);
    daemon.stop();
}

}  // namespace
