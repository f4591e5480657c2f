/*
 * Runs a function in a forked child that can send the parent single bytes over a pipe. start
 * leaves the child with the write end and the parent with the read end and the pid. The child
 * calls tell and the parent calls heard, with a timeout. wait_for caches the exit status once the
 * child is reaped, and the destructor kills and reaps a child whose status was never collected.
 */
#include <kdtest/forked.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace kdtest {

namespace {

int status_of(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    // Codes are mapped as a shell maps them: a normal exit gives its code, and death by signal
    // gives 128 plus the signal number, so SIGKILL (9) gives 137.
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

}  // namespace

forked_child::~forked_child() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
    }
    if (read_ >= 0) ::close(read_);
    if (write_ >= 0) ::close(write_);
}

bool forked_child::start(const std::function<int(forked_child&)>& body, std::string& why) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        why = std::string("fork: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        write_ = fds[1];
        // result starts at 1 so that an exception from body exits with 1. _exit then ends the
        // child without running destructors or atexit handlers inherited from the parent.
        int result = 1;
        try {
            result = body(*this);
        } catch (...) {
        }
        ::_exit(result);
    }
    ::close(fds[1]);
    read_ = fds[0];
    pid_ = pid;
    return true;
}

void forked_child::tell(char byte) {
    if (write_ >= 0)
        while (::write(write_, &byte, 1) < 0 && errno == EINTR) {
        }
}

std::optional<char> forked_child::heard(std::chrono::milliseconds timeout) {
    if (read_ < 0) return std::nullopt;
    pollfd p{read_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char byte = 0;
    if (::read(read_, &byte, 1) != 1) return std::nullopt;
    return byte;
}

void forked_child::kill_now() {
    if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
}

std::optional<int> forked_child::wait_for(std::chrono::milliseconds timeout) {
    if (status_ || pid_ <= 0) return status_;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int raw = 0;
        const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            status_ = status_of(raw);
            return status_;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        const timespec pause{0, 2 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace kdtest
