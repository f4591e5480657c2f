#pragma once
// Child programs and the process environment for tests and benchmarks.
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kdtest {

// Runs a program (looked up in PATH unless the name has a slash; argument
// vector, no shell) with its output thrown away. Its exit status, or -1 when
// it could not be started or did not exit normally.
int run_program(const std::vector<std::string>& argv);

bool is_root();

// True in CI run as root (the CI variable set, effective uid 0): the set-up
// script has installed every package the tests use and every privilege is
// there, so a fixture that does not start (a private mount, a loop image, an
// X server, a bus or a program of the desktop) is a fault of the run
// (KD_FIXTURE_SKIP in kdtest/skip.h).
bool fixtures_required();

// Crash tests: runs work in a child process (a loop that never returns on its
// own) and kills it with SIGKILL at a random point: up to max_delay_us
// microseconds after the child next creates a file in folder (an empty folder:
// after the child started), so that the kill lands while that file is being
// written. False when the child could not be started, created nothing within
// ten seconds or had already ended.
bool kill_at_random_point(const std::function<void()>& work, const std::string& folder, unsigned max_delay_us,
                          std::mt19937& random);

// Sets (or, with nullopt, unsets) an environment variable until the end of
// the scope, then puts back what was there.
class scoped_env {
public:
    scoped_env(const char* name, const std::optional<std::string>& value);
    ~scoped_env();
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace kdtest
