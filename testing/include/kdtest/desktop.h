#pragma once
// Pieces of a desktop for the idle tests: a virtual X server (with the
// extensions the test turns off) and a private session bus with a fake idle
// monitor of the desktop on it. Each ends with its object.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <kdtest/child.h>
#include <kdtest/temp_dir.h>

namespace kdtest {

// Xvfb on a display number it picks itself, local connections only.
class virtual_display {
public:
    virtual_display() = default;
    ~virtual_display();
    virtual_display(const virtual_display&) = delete;
    virtual_display& operator=(const virtual_display&) = delete;

    // Extra words for Xvfb, such as {"-extension", "MIT-SCREEN-SAVER"}. False
    // with why set when it is missing or did not start.
    bool start(const std::vector<std::string>& extra_args, std::string& why);
    // ":N"
    const std::string& name() const { return name_; }

private:
    child_process server_;
    std::string name_;
};

// A dbus-daemon of the test's own, and on it the idle monitor of a desktop
// ("mutter": GNOME's, "screensaver": the freedesktop one) telling idle_ms.
class fake_idle_desktop {
public:
    fake_idle_desktop() = default;
    ~fake_idle_desktop();
    fake_idle_desktop(const fake_idle_desktop&) = delete;
    fake_idle_desktop& operator=(const fake_idle_desktop&) = delete;

    // The bus alone (kind empty) or the bus with that monitor. False with why
    // set when dbus-daemon is missing or nothing started. With slow, the
    // monitor can be told to answer slowly (answer_slowly).
    bool start(const std::string& kind, std::uint64_t idle_ms, std::string& why, bool slow = false);
    // From now on the monitor answers each question after 400 ms (longer than
    // a caller on the GUI thread waits), or at once again.
    void answer_slowly(bool slow);
    // Ends the monitor (the bus stays) or, when it has none, nothing.
    void stop_monitor();
    // "unix:path=..." of the bus.
    const std::string& address() const { return address_; }

private:
    temp_dir dir_;
    child_process daemon_;
    child_process monitor_;
    std::string address_;
};

}  // namespace kdtest
