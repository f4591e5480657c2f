#pragma once
// What a started stand-in program (kdtest_argv_dump) got: its words and its
// open descriptors, received through a FIFO, so that a test learns when the
// program ran without polling for files.
#include <string>
#include <vector>

#include <kdtest/process.h>

namespace kdtest {

struct argv_report {
    std::vector<std::string> words;  // argv[0] first
    std::vector<int> fds;            // descriptors the program was started with
};

class argv_capture {
public:
    // Makes the FIFO in folder and points KDTEST_ARGV_FIFO (inherited by the
    // programs started from now on) at it, for as long as the capture lives.
    explicit argv_capture(const std::string& folder);
    ~argv_capture();
    argv_capture(const argv_capture&) = delete;
    argv_capture& operator=(const argv_capture&) = delete;

    // The next report; false when none came within timeout_ms (a safety net
    // for a program that never ran, not a timing of the test).
    bool wait(argv_report& out, int timeout_ms = 30000);

    // The stand-in program's path in the build tree.
    static std::string program();

private:
    std::string fifo_;
    int fd_ = -1;
    scoped_env env_;
};

}  // namespace kdtest
