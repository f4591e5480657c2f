#pragma once
// Unix sockets that play a bus for tests: one that listens at a path and is
// removed with it, one that takes every connection and never says a word (a
// bus that hangs in the middle of its handshake).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

namespace kdtest {

// A unix socket listening at path; closed and its name removed at the end.
class unix_listener {
public:
    explicit unix_listener(std::string path) : path_(std::move(path)) {
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        if (path_.size() >= sizeof where.sun_path) return;
        std::memcpy(where.sun_path, path_.c_str(), path_.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || ::listen(fd_, 16) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~unix_listener() {
        if (fd_ < 0) return;
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    unix_listener(const unix_listener&) = delete;
    unix_listener& operator=(const unix_listener&) = delete;

    bool listening() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Its D-Bus address.
    std::string address() const { return "unix:path=" + path_; }

private:
    std::string path_;
    int fd_ = -1;
};

// Takes every connection and never says a word. Nobody reads from it; the
// kernel completes each connection into the backlog, and the client's
// writes fill its buffer, which is all a client can see of an accept.
class silent_socket : public unix_listener {
public:
    using unix_listener::unix_listener;
};

}  // namespace kdtest
