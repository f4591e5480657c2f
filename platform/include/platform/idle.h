#pragma once
// How long the user has given no key or pointer input: from the X server's
// MIT-SCREEN-SAVER extension (libX11 and libXss are loaded on first use, so a
// program that never asks, or runs without a display, needs neither), or from
// the desktop's idle monitor on the session bus (a Wayland desktop, where the
// X server of X programs sees no other input).
#include <cstdint>
#include <string>

namespace platform {

class x11_idle {
public:
    // The display named by $DISPLAY, looked up on first use.
    x11_idle();
    // A named display (such as ":99").
    explicit x11_idle(std::string display);
    ~x11_idle();
    x11_idle(const x11_idle&) = delete;
    x11_idle& operator=(const x11_idle&) = delete;

    // Milliseconds since the last input; false when there is no display, the
    // libraries or the extension are missing, or the query failed. A display
    // that could not be opened is not tried again.
    bool idle_ms(std::uint64_t& ms);

private:
    bool connect();

    struct api;
    std::string display_name_;
    bool use_environment_;
    bool tried_ = false;
    api* api_ = nullptr;
    void* display_ = nullptr;
    void* info_ = nullptr;
};

// The desktop's idle monitor on the session bus: GNOME's
// org.gnome.Mutter.IdleMonitor (GetIdletime on /org/gnome/Mutter/IdleMonitor/Core),
// else org.freedesktop.ScreenSaver (GetSessionIdleTime, in milliseconds as
// the desktops that offer it answer). No bus is ever started; each question
// waits at most a fraction of a second. Not thread-safe.
class session_idle {
public:
    // The session bus of the environment (DBUS_SESSION_BUS_ADDRESS, else
    // $XDG_RUNTIME_DIR/bus), connected on first use.
    session_idle();
    // The bus at an address ("unix:path=...").
    explicit session_idle(std::string bus_address);
    ~session_idle();
    session_idle(const session_idle&) = delete;
    session_idle& operator=(const session_idle&) = delete;

    // Milliseconds since the last input; false when there is no bus or no
    // desktop on it answers. A bus that could not be reached is not tried again.
    bool idle_ms(std::uint64_t& ms);

private:
    bool connect();

    std::string address_;
    bool use_environment_;
    bool tried_ = false;
    void* bus_ = nullptr;
    int answered_ = 0;  // the monitor that answered last, asked first
};

}  // namespace platform
