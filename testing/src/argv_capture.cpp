#include <kdtest/argv_capture.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build_paths.h"

namespace kdtest {

namespace {

// Non-blocking, so that opening does not wait for a writer; poll() reports
// nothing until a writer came, and the hang-up once it left.
int open_reader(const std::string& fifo) {
    return ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

argv_capture::argv_capture(const std::string& folder)
    : fifo_(folder + "/argv.fifo"), env_("KDTEST_ARGV_FIFO", folder + "/argv.fifo") {
    if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("cannot make FIFO " + fifo_);
    fd_ = open_reader(fifo_);
    if (fd_ < 0) throw std::runtime_error("cannot open FIFO " + fifo_);
}

argv_capture::~argv_capture() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(fifo_.c_str());
}

bool argv_capture::wait(argv_report& out, int timeout_ms) {
    out = {};
    if (fd_ < 0) return false;
    std::string data;
    // A fresh reader for the next program: this one has seen its writer leave.
    struct reopen {
        argv_capture& c;
        ~reopen() {
            ::close(c.fd_);
            c.fd_ = open_reader(c.fifo_);
        }
    } next{*this};
    char buffer[4096];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0)
            data.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0)
            break;
        else if (errno != EAGAIN && errno != EINTR)
            return false;
    }
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t end = data.find('\0', at);
        if (end == std::string::npos) return false;
        parts.push_back(data.substr(at, end - at));
        at = end + 1;
    }
    if (parts.size() < 2) return false;
    const std::size_t argc = static_cast<std::size_t>(std::atol(parts[0].c_str()));
    if (parts.size() != argc + 2 || parts.back().rfind("fds=", 0) != 0) return false;
    out.words.assign(parts.begin() + 1, parts.begin() + 1 + static_cast<long>(argc));
    const std::string fds = parts.back().substr(4);
    for (std::size_t i = 0; i < fds.size();) {
        std::size_t comma = fds.find(',', i);
        if (comma == std::string::npos) comma = fds.size();
        out.fds.push_back(std::atoi(fds.substr(i, comma - i).c_str()));
        i = comma + 1;
    }
    return true;
}

std::string argv_capture::program() {
    return KDTEST_ARGV_DUMP;
}

}  // namespace kdtest
