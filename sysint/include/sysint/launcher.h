#pragma once
// How a program of the system is started: an absolute program path and an
// argument vector, detached or watched to its end, never through a shell or
// PATH. Tests replace the starter and record what would have been started.
#include <memory>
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

// A program started to be watched to its end (program_starter::run). Keep
// it until its end has been taken: dropped while the program runs, it
// leaves the program running and unreaped.
class program_run {
public:
    virtual ~program_run() = default;
    // Readable (POLLIN) once the program has ended, for a window that waits
    // for it among its events; -1 when there is nothing to wait on.
    virtual int end_fd() const = 0;
    // Waits for the program's end, at most timeout_ms (0: a look; -1: until
    // it comes). 1 once it has ended, with exit_code its exit status, or 128
    // and the number of the signal that ended it; the end is collected then.
    // 0 while it runs; -ECHILD when something else of this process collected
    // its end; another -errno when the wait failed.
    virtual int wait_end(int timeout_ms, int& exit_code) = 0;
};

class program_starter {
public:
    virtual ~program_starter() = default;
    // True once the program runs (elevated: after the authentication, and
    // with until_shown once it showed its window within a bound).
    virtual bool start(const start_call& call) = 0;
    // Starts the program (never elevated) as one whose end is watched: null,
    // with error (-errno), when it cannot run. A starter that watches no
    // programs (a test's that only records starts) runs nothing: -ENOSYS.
    virtual std::unique_ptr<program_run> run(const start_call& call, int& error);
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

// ---- pages of the web site, in the user's browser ----
// kdura's windows and the context-menu extension open them alike: through
// the desktop's opener, whose end tells whether the page opened.

// The desktop's opener, by its absolute path.
inline constexpr const char* xdg_open_path = "/usr/bin/xdg-open";
// An opener still running this long after its start has handed the page to
// a browser that runs inside it.
inline constexpr int page_open_bound_ms = 10000;

// Runs opener (the desktop's, unless a test names another) through the
// starter in use, with the page's address as its one word, never read by a
// shell. Null, with error, when it cannot run: the page did not open.
std::unique_ptr<program_run> start_page_opener(const std::string& address, int& error,
                                               const std::string& opener = xdg_open_path);

// Whether the opener opened the page, by what waiting for its end gave
// (program_run::wait_end, its bound page_open_bound_ms): an end with exit
// status 0 did; any other end did not (no browser found, a browser that
// failed to start, a signal). One still running at the bound (0) has handed
// the page to a browser inside it, and one whose end could not be taken
// (something else collected it) has no status to go by: both count as
// opened.
bool page_opened(int ended, int exit_code);

}  // namespace kdura
