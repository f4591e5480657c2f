/*
 * Runs a private Xvfb server and drives windows on it with xdotool child processes. start hands
 * the server the write end of a pipe through -displayfd and blocks until the display number
 * arrives, so display_ stays empty and every xdotool call goes nowhere until start succeeds. Each
 * xdotool run sends its standard output to one scratch file, made on the first call and reused by
 * later ones. The window queries parse that output. The destructor stops the server and removes
 * the scratch file.
 */
#include "x_server.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <kdtest/files.h>
#include <kdtest/temp_dir.h>

#include "x_close.h"

namespace kdapptest {

namespace {

// Reads what the server writes to its -displayfd descriptor: the display
// number and a newline, once it accepts clients.
bool read_display_number(int fd, int timeout_ms, std::string& number) {
    // The deadline is fixed once, and each poll waits only for the time left, so retries after
    // EINTR and partial reads never stretch the total wait past timeout_ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        // A zero result is the poll timing out; a negative one without EINTR is a real error.
        if (r <= 0) return false;
        char buf[32];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the server ended
        // The number can arrive over several reads, so bytes are gathered until a newline appears.
        // For example "1" and then "2\n" build "12\n", and cutting at the newline leaves "12". A
        // bare newline gives an empty number and false.
        number.append(buf, static_cast<std::size_t>(n));
        if (number.find('\n') != std::string::npos) {
            number.erase(number.find('\n'));
            return !number.empty();
        }
    }
}

}  // namespace

// The server is asked to end with SIGTERM and given up to 5000 ms; its exit status is not used.
x_server::~x_server() {
    if (server_.started()) {
        server_.signal(SIGTERM);
        int status = 0;
        server_.wait(5000, status);
    }
    // The destructor of the child kills a server that did not end.
    if (!scratch_.empty()) ::unlink(scratch_.c_str());
}

std::vector<std::pair<std::string, std::optional<std::string>>> x_server::client_env(const std::string& home) const {
    // mkdir's result is not checked, so folders that already exist are left as they are.
    for (const char* sub : {"config", "data", "runtime"}) ::mkdir((home + "/" + sub).c_str(), 0700);
    return {{"DISPLAY", display_},
            {"QT_QPA_PLATFORM", "xcb"},
            {"LC_ALL", "C.UTF-8"},
            {"XDG_CONFIG_HOME", home + "/config"},
            {"XDG_DATA_HOME", home + "/data"},
            {"XDG_RUNTIME_DIR", home + "/runtime"}};
}

// With both tools missing this gives "not installed: Xvfb, xdotool"; with none missing it gives an
// empty string.
std::string x_server::missing_tools() {
    std::string missing;
    for (const char* tool : {"Xvfb", "xdotool"})
        if (!kdtest::have_program(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
    return missing.empty() ? std::string() : "not installed: " + missing;
}

bool x_server::start(std::string& why, int timeout_ms, const std::string& screen) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of other programs started later; only the write end is
    // handed to the server, as descriptor 3.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        why = "pipe failed";
        return false;
    }
    constexpr int child_fd = 3;
    kdtest::child_options options;
    options.fds = {{fds[1], child_fd}};
    // -displayfd: the server picks a free display, so parallel tests never collide.
    const bool started = server_.start({"Xvfb", "-displayfd", std::to_string(child_fd), "-nolisten", "tcp", "-screen",
                                        "0", screen + "x24", "-noreset"},
                                       options, why);
    ::close(fds[1]);
    // The parent's write end was closed just above. So if the server dies, read sees end of file
    // at once instead of waiting out the whole timeout.
    std::string number;
    const bool ready = started && read_display_number(fds[0], timeout_ms, number);
    ::close(fds[0]);
    // When the start itself failed, why keeps the reason that server_.start wrote.
    if (!started) return false;
    if (!ready) {
        why = "Xvfb did not come up";
        return false;
    }
    // A number "1" becomes the display ":1".
    display_ = ":" + number;
    return true;
}

// The scratch file is made by mkstemp only while scratch_ is empty, then closed and kept by name;
// the destructor unlinks it. Any failure to make it, start xdotool or see it end returns -1.
int x_server::xdotool(const std::vector<std::string>& args, std::string* output, int timeout_ms) {
    if (scratch_.empty()) {
        char name[] = "/tmp/kdxdotool-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) return -1;
        ::close(fd);
        scratch_ = name;
    }
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    kdtest::child_options options;
    options.env = {{"DISPLAY", display_}};
    options.output_path = scratch_;
    kdtest::child_process tool;
    std::string why;
    if (!tool.start(argv, options, why)) return -1;
    int status = -1;
    if (!tool.wait(timeout_ms, status)) return -1;
    // Output is read only after the tool has ended, so the file holds this run's complete output.
    if (output) *output = kdtest::read_text(scratch_);
    return status;
}

std::vector<x_window> x_server::find_windows(const std::string& by, const std::string& pattern) {
    std::string out;
    std::vector<x_window> windows;
    // Any nonzero exit, including a search that matched nothing, gives an empty list.
    if (xdotool({"search", "--onlyvisible", by, pattern}, &out) != 0) return windows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        char* end = nullptr;
        // Lines that do not begin with a number, or that parse to 0, are skipped. 0 is also the
        // "no window" value that wait_for_window returns.
        const unsigned long id = std::strtoul(line.c_str(), &end, 10);
        if (end != line.c_str() && id != 0) windows.push_back(id);
    }
    return windows;
}

x_window x_server::wait_for_window(const std::string& by, const std::string& pattern, int timeout_ms) {
    // The program maps its window when it is ready; there is no event to
    // wait on from outside, so look again every 50 ms until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // A do-while loop searches at least once, even with a timeout of 0.
    do {
        const auto found = find_windows(by, pattern);
        // When several windows match, the first one in xdotool's order is taken.
        if (!found.empty()) return found.front();
        ::usleep(50 * 1000);
    } while (std::chrono::steady_clock::now() < deadline);
    return 0;
}

std::string x_server::window_name(x_window window) {
    std::string out;
    if (xdotool({"getwindowname", std::to_string(window)}, &out) != 0) return {};
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// xdotool's --shell output is KEY=value lines. Each wanted key sets one bit, and success needs all
// four: output without HEIGHT gives 7, not 15, and returns false even though x, y and width were
// already written.
bool x_server::window_geometry(x_window window, int& x, int& y, int& width, int& height) {
    std::string out;
    if (xdotool({"getwindowgeometry", "--shell", std::to_string(window)}, &out) != 0) return false;
    int found = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        // atoi turns a value that is not a number into 0.
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X")
            x = value, found |= 1;
        else if (key == "Y")
            y = value, found |= 2;
        else if (key == "WIDTH")
            width = value, found |= 4;
        else if (key == "HEIGHT")
            height = value, found |= 8;
    }
    return found == 15;
}

bool x_server::close_window(x_window window) {
    return detail::send_delete_window(display_, window);
}


}  // namespace kdapptest
