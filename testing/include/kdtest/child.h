#pragma once
// A child program that runs beside the test: started with an argument vector
// (no shell), its own environment changes and descriptors, waited for with a
// time limit, and killed if the test leaves it running.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kdtest {

struct child_options {
    // Variables set (or, with nullopt, removed) in the child only.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // Standard output and error go to this file (created or truncated);
    // to /dev/null when empty.
    std::string output_path;
    // Descriptors of the test handed to the child: {parent fd, child fd}.
    std::vector<std::pair<int, int>> fds;
    // Standard output comes to read_line instead (output_path is then not
    // used); standard error stays the test's, to show in failures.
    bool capture_output = false;
};

class child_process {
public:
    child_process() = default;
    ~child_process();
    child_process(child_process&& other) noexcept;
    child_process& operator=(child_process&& other) noexcept;
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    // Looked up in PATH unless the name has a slash. False with why set when
    // it could not be started.
    bool start(const std::vector<std::string>& argv, const child_options& options, std::string& why);
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits at most timeout_ms for the child to end. True when it ended:
    // status is its exit code, or 128 + the signal that ended it.
    // Once it has ended, every later wait gives the same status at once.
    bool wait(int timeout_ms, int& status);
    // The same as an optional: nullopt while it still runs after timeout.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    // Sends a signal; the child is still to be waited for.
    void signal(int sig);
    // SIGTERM, a wait of at most timeout, then SIGKILL; the status as wait
    // gives it, -1 when there was no child.
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // One line of the captured output without its newline; nullopt when none
    // came within timeout or the output ended first.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);

private:
    void reap_or_kill();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int out_ = -1;
    std::string pending_;
    std::optional<int> status_;
};

// Whether a program of that name is in PATH.
bool have_program(const std::string& name);

}  // namespace kdtest
