// A login manager for the kdsystem tests: owns org.freedesktop.login1 on the
// test's private bus, answers the Can... questions as the test says, and
// writes every call it gets as one line to a record file before it answers,
// so that the record is complete once the caller has its reply.
//
//   kdsystem_fake_logind <bus address> <record file> <CanPowerOff answer> <CanReboot answer> [old]
//                        [refuse=<error name>]
//
// An answer is the word the question gets ("yes", "no", "na", "challenge"),
// or one of: "error:<error name>", that D-Bus error in its place; "number",
// a number in place of the word; "never", no answer at all (the call is
// recorded and left open).
// With "old" it plays a login manager that does not know the flag to ignore
// inhibitors: ...WithFlags calls with other flags than 1 and 2 get InvalidArgs.
// With "refuse=<error name>" it answers PowerOff and Reboot with that error,
// as with org.freedesktop.DBus.Error.AccessDenied when polkit says no after a
// "yes" to the question.
//
// Prints "ready" once it owns the name; ends when the bus goes away or on SIGTERM.
#include <kdtest/fake_bus_service.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

const char* record_path = nullptr;
std::string can_power_off = "yes";
std::string can_reboot = "yes";
bool old_manager = false;
std::string refusal;  // the error name PowerOff and Reboot get; empty: they are carried out

constexpr const char* session_path = "/org/freedesktop/login1/session/test";

void record(const std::string& line) {
    std::FILE* f = std::fopen(record_path, "a");
    if (f == nullptr) return;
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
}

int answer(sd_bus_message* m, const std::string& word) {
    if (word == "never") return 1;  // sd-bus sends nothing for a handler that did not reply
    if (word == "number") return sd_bus_reply_method_return(m, "u", 1u);
    if (word.rfind("error:", 0) == 0)
        return sd_bus_reply_method_errorf(m, word.c_str() + 6, "The login manager failed");
    return sd_bus_reply_method_return(m, "s", word.c_str());
}

int on_can_power_off(sd_bus_message* m, void*, sd_bus_error*) {
    record("CanPowerOff");
    return answer(m, can_power_off);
}

int on_can_reboot(sd_bus_message* m, void*, sd_bus_error*) {
    record("CanReboot");
    return answer(m, can_reboot);
}

int with_interactive(sd_bus_message* m, const char* name) {
    int interactive = 0;
    const int r = sd_bus_message_read(m, "b", &interactive);
    if (r < 0) return r;
    const std::string call = std::string(name) + (interactive ? " interactive" : " noninteractive");
    if (!refusal.empty()) {
        record(call + " refused");
        return sd_bus_reply_method_errorf(m, refusal.c_str(), "Refused");
    }
    record(call);
    return sd_bus_reply_method_return(m, "");
}

int with_flags(sd_bus_message* m, const char* name) {
    std::uint64_t flags = 0;
    const int r = sd_bus_message_read(m, "t", &flags);
    if (r < 0) return r;
    if (old_manager && (flags & ~std::uint64_t{3}) != 0) {
        record(std::string(name) + " " + std::to_string(flags) + " refused");
        return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "Invalid flags parameter");
    }
    record(std::string(name) + " " + std::to_string(flags));
    return sd_bus_reply_method_return(m, "");
}

int on_power_off(sd_bus_message* m, void*, sd_bus_error*) {
    return with_interactive(m, "PowerOff");
}
int on_reboot(sd_bus_message* m, void*, sd_bus_error*) {
    return with_interactive(m, "Reboot");
}
int on_power_off_flags(sd_bus_message* m, void*, sd_bus_error*) {
    return with_flags(m, "PowerOffWithFlags");
}
int on_reboot_flags(sd_bus_message* m, void*, sd_bus_error*) {
    return with_flags(m, "RebootWithFlags");
}

int on_session_by_pid(sd_bus_message* m, void*, sd_bus_error*) {
    std::uint32_t pid = 0;
    const int r = sd_bus_message_read(m, "u", &pid);
    if (r < 0) return r;
    record("GetSessionByPID");
    return sd_bus_reply_method_return(m, "o", session_path);
}

int on_terminate(sd_bus_message* m, void*, sd_bus_error*) {
    record("Terminate");
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable session_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Terminate", "", "", on_terminate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

int fail(const char* what, int r) {
    std::fprintf(stderr, "fake_logind: %s: error %d\n", what, -r);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || argc > 7) {
        std::fprintf(stderr,
                     "usage: %s <bus address> <record file> <CanPowerOff> <CanReboot> [old] [refuse=<error name>]\n",
                     argv[0]);
        return 2;
    }
    for (int i = 5; i < argc; ++i) {
        const std::string word = argv[i];
        old_manager = old_manager || word == "old";
        if (word.rfind("refuse=", 0) == 0) refusal = word.substr(7);
    }
    record_path = argv[2];
    can_power_off = argv[3];
    can_reboot = argv[4];
    // sd-bus sends only what a method says it returns: a number is declared so.
    const auto type_of = [](const std::string& answer) { return answer == "number" ? "u" : "s"; };
    const sd_bus_vtable manager_vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("CanPowerOff", "", type_of(can_power_off), on_can_power_off, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("CanReboot", "", type_of(can_reboot), on_can_reboot, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("PowerOff", "b", "", on_power_off, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Reboot", "b", "", on_reboot, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("PowerOffWithFlags", "t", "", on_power_off_flags, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("RebootWithFlags", "t", "", on_reboot_flags, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetSessionByPID", "u", "o", on_session_by_pid, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    sd_bus* bus = nullptr;
    const char* step = "";
    int r = kdtest::connect_fake_service(argv[1], bus, step);
    if (r < 0) return fail(step, r);
    if ((r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                      manager_vtable, nullptr)) < 0)
        return fail("manager object", r);
    if ((r = sd_bus_add_object_vtable(bus, nullptr, session_path, "org.freedesktop.login1.Session", session_vtable,
                                      nullptr)) < 0)
        return fail("session object", r);
    if ((r = sd_bus_request_name(bus, "org.freedesktop.login1", 0)) < 0) return fail("name", r);
    kdtest::serve_fake_service(bus);
    return 0;
}
