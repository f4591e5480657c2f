// The desktop's notification service for the kdsystem tests: owns
// org.freedesktop.Notifications on the test's private bus and writes every
// notice it gets as one line "<app name>|<summary>|<body>" to a record file
// before it answers.
//
//   kdsystem_fake_notifications <bus address> <record file>
//
// Prints "ready" once it owns the name; ends when the bus goes away or on SIGTERM.
#include <kdtest/fake_bus_service.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

const char* record_path = nullptr;

int on_notify(sd_bus_message* m, void*, sd_bus_error*) {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    std::uint32_t replaces = 0;
    int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
    if (r < 0) return r;
    if (std::FILE* f = std::fopen(record_path, "a")) {
        std::fprintf(f, "%s|%s|%s\n", app, summary, body);
        std::fclose(f);
    }
    return sd_bus_reply_method_return(m, "u", std::uint32_t{1});
}

const sd_bus_vtable notifications_vtable[] = {
    SD_BUS_VTABLE_START(0),
    // Anyone may call (the sender has often gone before its call is read).
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", on_notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

int fail(const char* what, int r) {
    std::fprintf(stderr, "fake_notifications: %s: error %d\n", what, -r);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <bus address> <record file>\n", argv[0]);
        return 2;
    }
    record_path = argv[2];
    sd_bus* bus = nullptr;
    const char* step = "";
    int r = kdtest::connect_fake_service(argv[1], bus, step);
    if (r < 0) return fail(step, r);
    if ((r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      notifications_vtable, nullptr)) < 0)
        return fail("object", r);
    if ((r = sd_bus_request_name(bus, "org.freedesktop.Notifications", 0)) < 0) return fail("name", r);
    kdtest::serve_fake_service(bus);
    return 0;
}
