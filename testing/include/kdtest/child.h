#pragma once
// A program started by a test that the test can wait for with a time limit,
// read lines from and stop: for programs that are meant to keep running
// (servers, waiters), where a test must never hang on a child that does not end.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kdtest {

// The test's own environment with some variables set (a value) or removed
// (nullopt), as "NAME=value" entries for child_process.
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes);

class child_process {
public:
    // Starts argv[0] (an absolute path; no PATH search, no shell) with argv and
    // env. With capture_output its standard output comes to read_line; else it
    // goes to /dev/null. Standard error stays the test's, to show in failures.
    child_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  bool capture_output = false);
    // A child still running is killed (SIGKILL) and reaped.
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The exit code once the child has ended within timeout (-1 when a signal
    // ended it); nullopt while it still runs after timeout.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    // One line of the captured output without its newline; nullopt when none
    // came within timeout or the output ended first.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Sends SIGTERM and waits up to timeout, then kills; the exit code as
    // wait_for gives it.
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int out_ = -1;
    std::string pending_;
    std::optional<int> status_;
};

}  // namespace kdtest
