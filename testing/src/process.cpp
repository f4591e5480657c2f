/*
 * Process helpers for tests. They run an external program for its exit code, check for root and
 * for a CI run that requires fixtures, kill forked work at a random moment, and set an environment
 * variable for one scope.
 */
#include <kdtest/process.h>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace kdtest {

// posix_spawnp searches PATH for argv[0], and stdout and stderr go to /dev/null. The result is -1
// for an empty list, a failed spawn or wait, or death by signal.
int run_program(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int r = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool is_root() {
    return ::geteuid() == 0;
}

// Any non-empty CI value, such as 1 or true, counts when running as root. CI set to an empty
// string does not count.
bool fixtures_required() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && is_root();
}

// Runs work in a child and waits for it to start and, when folder is given, for a creation in
// folder. It then sleeps 0 to max_delay_us microseconds, kills and reaps the child. True means the
// child was started and still running when killed.
bool kill_at_random_point(const std::function<void()>& work, const std::string& folder, unsigned max_delay_us,
                          std::mt19937& random) {
    int watch = -1;
    if (!folder.empty()) {
        watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0) {
            if (watch >= 0) ::close(watch);
            return false;
        }
    }
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        if (watch >= 0) ::close(watch);
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        const char go = 1;
        if (::write(ready[1], &go, 1) != 1) ::_exit(3);
        work();
        ::_exit(0);
    }
    ::close(ready[1]);
    bool started = false;
    if (pid > 0) {
        char go = 0;
        started = ::read(ready[0], &go, 1) == 1;
    }
    ::close(ready[0]);
    // The watch was added before fork, so a creation made early by work is not missed. The wait
    // for it is capped at 10 seconds.
    if (started && watch >= 0) {
        struct pollfd p {
            watch, POLLIN, 0
        };
        started = ::poll(&p, 1, 10000) == 1;
    }
    if (watch >= 0) ::close(watch);
    if (pid < 0) return false;
    // The point of the kill is what is random here, not the logic of a test.
    const long delay_ns = 1000L * std::uniform_int_distribution<long>(0, max_delay_us)(random);
    struct timespec pause {
        delay_ns / 1000000000L, delay_ns % 1000000000L
    };
    while (started && ::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    int status = 0;
    const bool running = ::waitpid(pid, &status, WNOHANG) == 0;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return started && running;
}

scoped_env::scoped_env(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

scoped_env::~scoped_env() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace kdtest
