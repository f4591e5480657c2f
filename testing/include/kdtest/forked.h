#pragma once
// A copy of the test process made by fork, running one function: for tests
// that change what belongs to a whole process (its descriptor limit) or that
// end it abruptly at a chosen moment. Start it while no other thread of the
// test runs. The function's result is the child's exit status; on the way it
// may tell the test single bytes (how far it got, for example).
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

namespace kdtest {

class forked_child {
public:
    forked_child() = default;
    // Kills and reaps a child that still runs.
    ~forked_child();
    forked_child(const forked_child&) = delete;
    forked_child& operator=(const forked_child&) = delete;

    // In the child: body(*this), then _exit with its result (1 when it threw).
    bool start(const std::function<int(forked_child&)>& body, std::string& why);
    // In the child: one byte for the test; never blocks for long.
    void tell(char byte);
    // In the test: the next byte the child told; nullopt when none came
    // within timeout or the child ended without one.
    std::optional<char> heard(std::chrono::milliseconds timeout);
    void kill_now();  // SIGKILL
    // The exit status, or 128 + the signal that ended it; nullopt while it
    // still runs after timeout.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int read_ = -1;
    int write_ = -1;
    std::optional<int> status_;
};

}  // namespace kdtest
