#include <kdtest/child.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kdtest {

namespace {

std::vector<std::string> child_environment(const child_options& options) {
    std::vector<std::string> env;
    auto overridden = [&](const std::string& entry) {
        for (const auto& [name, value] : options.env)
            if (entry.compare(0, name.size() + 1, name + "=") == 0) return true;
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!overridden(*e)) env.emplace_back(*e);
    for (const auto& [name, value] : options.env)
        if (value) env.push_back(name + "=" + *value);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

child_process::~child_process() {
    reap_or_kill();
}

child_process::child_process(child_process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      out_(std::exchange(other.out_, -1)),
      pending_(std::move(other.pending_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

child_process& child_process::operator=(child_process&& other) noexcept {
    if (this != &other) {
        reap_or_kill();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        out_ = std::exchange(other.out_, -1);
        pending_ = std::move(other.pending_);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

void child_process::reap_or_kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (pidfd_ >= 0) {
        ::close(pidfd_);
        pidfd_ = -1;
    }
    if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
    pending_.clear();
    status_.reset();
}

bool child_process::start(const std::vector<std::string>& argv, const child_options& options, std::string& why) {
    reap_or_kill();
    if (argv.empty()) {
        why = "no program";
        return false;
    }
    std::vector<std::string> args = argv;
    std::vector<std::string> env = child_environment(options);
    std::vector<char*> arg_ptrs = pointers(args);
    std::vector<char*> env_ptrs = pointers(env);

    int pipe_fds[2] = {-1, -1};
    if (options.capture_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        why = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (options.capture_output) {
        posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
    } else {
        const char* out = options.output_path.empty() ? "/dev/null" : options.output_path.c_str();
        posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    }
    for (const auto& [from, to] : options.fds) {
        if (from == to) {
            // dup2 onto itself would keep close-on-exec: go through a spare number.
            const int spare = 1000 + to;
            posix_spawn_file_actions_adddup2(&fa, from, spare);
            posix_spawn_file_actions_adddup2(&fa, spare, to);
            posix_spawn_file_actions_addclose(&fa, spare);
        } else {
            posix_spawn_file_actions_adddup2(&fa, from, to);
        }
    }
    pid_t pid = 0;
    // The search in PATH uses the test's PATH, whatever the child's is to be.
    const int r = ::posix_spawnp(&pid, arg_ptrs[0], &fa, nullptr, arg_ptrs.data(), env_ptrs.data());
    posix_spawn_file_actions_destroy(&fa);
    if (options.capture_output) ::close(pipe_fds[1]);
    if (r != 0) {
        if (options.capture_output) ::close(pipe_fds[0]);
        why = "cannot start " + argv[0] + ": " + std::strerror(r);
        return false;
    }
    out_ = pipe_fds[0];
    pid_ = pid;
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return true;
}

bool child_process::wait(int timeout_ms, int& status) {
    if (status_) {
        status = *status_;
        return true;
    }
    if (pid_ <= 0) return false;
    // With a pidfd the wait is one poll; without, the child is checked every 20 ms.
    for (int left = timeout_ms;;) {
        int raw = 0;
        const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            status_ = status;
            pid_ = -1;
            if (pidfd_ >= 0) ::close(pidfd_);
            pidfd_ = -1;
            return true;
        }
        if (r < 0 && errno != EINTR) return false;
        if (left <= 0) return false;
        const int step = pidfd_ >= 0 ? left : std::min(left, 20);
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            ::poll(&p, 1, step);
        } else {
            ::usleep(static_cast<useconds_t>(step) * 1000);
        }
        left -= step;
    }
}

std::optional<int> child_process::wait_for(std::chrono::milliseconds timeout) {
    int status = 0;
    if (wait(static_cast<int>(timeout.count()), status)) return status;
    return std::nullopt;
}

void child_process::signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

int child_process::stop(std::chrono::milliseconds timeout) {
    if (status_) return *status_;
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    if (auto code = wait_for(timeout)) return *code;
    ::kill(pid_, SIGKILL);
    return wait_for(std::chrono::seconds(10)).value_or(-1);
}

std::optional<std::string> child_process::read_line(std::chrono::milliseconds timeout) {
    if (out_ < 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        const int r = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char buffer[512];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

bool have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string dirs = path;
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            const std::string full = dir + "/" + name;
            struct stat st {};
            if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace kdtest
