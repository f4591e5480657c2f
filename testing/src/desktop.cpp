#include <kdtest/desktop.h>

#include <chrono>

#include <fcntl.h>
#include <unistd.h>

#include "build_paths.h"

namespace kdtest {

virtual_display::~virtual_display() {
    server_.stop();
}

bool virtual_display::start(const std::vector<std::string>& extra_args, std::string& why) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) {
        why = "Xvfb is needed (xvfb)";
        return false;
    }
    // Xvfb writes its display number once it accepts connections.
    std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten",
                                     "tcp",           "-screen",    "0", "320x240x24"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    child_options options;
    options.capture_output = true;
    if (!server_.start(argv, options, why)) return false;
    const auto number = server_.read_line(std::chrono::seconds(20));
    if (!number || number->empty()) {
        why = "Xvfb did not start";
        server_.stop();
        return false;
    }
    name_ = ":" + *number;
    return true;
}

fake_idle_desktop::~fake_idle_desktop() {
    monitor_.stop();
    daemon_.stop();
}

bool fake_idle_desktop::start(const std::string& kind, std::uint64_t idle_ms, std::string& why, bool slow) {
    if (::access(DBUS_DAEMON, X_OK) != 0) {
        why = "dbus-daemon is needed (dbus)";
        return false;
    }
    child_options options;
    options.capture_output = true;
    if (!daemon_.start({DBUS_DAEMON, std::string("--config-file=") + KDTEST_BUS_CONFIG,
                        "--address=unix:path=" + (dir_ / "bus"), "--nofork", "--print-address"},
                       options, why))
        return false;
    const auto printed = daemon_.read_line(std::chrono::seconds(10));
    if (!printed || printed->empty()) {
        why = "the private bus did not start";
        return false;
    }
    address_ = *printed;
    if (kind.empty()) return true;
    std::vector<std::string> argv{KDTEST_FAKE_IDLE_MONITOR, address_, kind, std::to_string(idle_ms)};
    if (slow) argv.push_back(dir_ / "slow");
    if (!monitor_.start(argv, options, why)) return false;
    const auto ready = monitor_.read_line(std::chrono::seconds(10));
    if (!ready || *ready != "ready") {
        why = "the fake idle monitor did not start";
        return false;
    }
    return true;
}

void fake_idle_desktop::answer_slowly(bool slow) {
    const std::string flag = dir_ / "slow";
    if (slow)
        ::close(::open(flag.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    else
        ::unlink(flag.c_str());
}

void fake_idle_desktop::stop_monitor() {
    monitor_.stop();
}

}  // namespace kdtest
