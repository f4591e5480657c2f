#pragma once
// A unix socket that takes every connection and never says a word: a bus
// that hangs in the middle of its handshake. Nobody reads from it; the
// kernel completes each connection into the backlog, and the client's
// writes fill its buffer, which is all a client can see of an accept.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

namespace kdtest {

class silent_socket {
public:
    explicit silent_socket(std::string path) : path_(std::move(path)) {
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
    ~silent_socket() {
        if (fd_ < 0) return;
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    silent_socket(const silent_socket&) = delete;
    silent_socket& operator=(const silent_socket&) = delete;

    bool listening() const { return fd_ >= 0; }
    // Its D-Bus address.
    std::string address() const { return "unix:path=" + path_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace kdtest
