#pragma once
// A private X server for tests that run the real programs on the xcb
// platform: Xvfb on a display number it picks itself, local connections
// only, ended with the object. Windows are found and driven with xdotool.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kdtest/child.h>

namespace kdapptest {

using x_window = unsigned long;

class x_server {
public:
    x_server() = default;
    ~x_server();
    x_server(const x_server&) = delete;
    x_server& operator=(const x_server&) = delete;

    // Why the X tests cannot run here (Xvfb or xdotool missing), empty when they can.
    static std::string missing_tools();

    // Starts the server with one screen of that size in pixels ("WxH") and
    // waits (at most timeout_ms) until it accepts clients. False with why set
    // otherwise. The bound only keeps a server that hangs from hanging the
    // test: on a loaded machine a start has taken more than 20 seconds.
    bool start(std::string& why, int timeout_ms = 120000, const std::string& screen = "1280x1024");
    // ":N", the value of DISPLAY for clients of this server.
    const std::string& display() const { return display_; }
    // What a program started on this server is given: this display, the xcb
    // platform, English whatever the machine's locale, and its own
    // configuration, data and runtime folders below home (made when missing).
    std::vector<std::pair<std::string, std::optional<std::string>>> client_env(const std::string& home) const;

    // Runs xdotool on this server; returns its exit code (-1 when it did not
    // end within timeout_ms) and, when asked, its standard output.
    int xdotool(const std::vector<std::string>& args, std::string* output = nullptr, int timeout_ms = 20000);
    // The visible windows that match ("--name" or "--class" and a pattern).
    std::vector<x_window> find_windows(const std::string& by, const std::string& pattern);
    // Waits until such a window is visible; 0 when none appeared within timeout_ms.
    x_window wait_for_window(const std::string& by, const std::string& pattern, int timeout_ms = 20000);
    std::string window_name(x_window window);
    // Position and size of a window: x, y, width, height.
    bool window_geometry(x_window window, int& x, int& y, int& width, int& height);
    // Asks the window to close the way a window manager's close button does.
    bool close_window(x_window window);

private:
    kdtest::child_process server_;
    std::string display_;
    std::string scratch_;
};

}  // namespace kdapptest
