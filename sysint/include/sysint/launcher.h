#pragma once
// How a program of the system is started: an absolute program path and an
// argument vector, detached, never through a shell or PATH. Tests replace the
// starter and record what would have been started.
#include <string>
#include <vector>

namespace kdura {

struct start_call {
    bool elevated = false;          // through pkexec
    std::string program;            // absolute path, file-system bytes
    std::vector<std::string> args;  // the words after the program
    // Elevated: accepted only once the program reported its window shown
    // (report_window_shown), not as soon as it runs.
    bool until_shown = false;
};

class program_starter {
public:
    virtual ~program_starter() = default;
    // True once the program runs (elevated: after the authentication, and
    // with until_shown once it showed its window within a bound).
    virtual bool start(const start_call& call) = 0;
};

// The starter in use (the real one unless a test set its own).
program_starter& current_starter();
// Tests: replace the starter for the process (nullptr restores the real one).
void set_starter(program_starter* starter);

// Starts an absolute program with its words, detached; the same seam.
bool start_program(const std::string& program, const std::vector<std::string>& args);

// An elevated kdura whose window now shows tells the process that started
// it (through the user's private temporary folder). False when nobody waits.
bool report_window_shown();

}  // namespace kdura
