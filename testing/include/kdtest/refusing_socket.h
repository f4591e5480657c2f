#pragma once
// A unix socket that plays a bus refusing every client's authentication: it
// takes each connection, answers the client's first line (its AUTH) with
// REJECTED, as a bus does that knows none of the client's ways to
// authenticate, and then waits for another try without a word more, for as
// long as the client stays.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <kdtest/silent_socket.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kdtest {

class refusing_socket {
public:
    explicit refusing_socket(std::string path) : listener_(std::move(path)) {
        if (!listener_.listening() || ::pipe2(stop_, O_CLOEXEC) != 0) return;
        thread_ = std::thread([this] { serve(); });
    }
    ~refusing_socket() {
        if (thread_.joinable()) {
            const char stop = 0;
            (void)!::write(stop_[1], &stop, 1);
            thread_.join();
        }
        for (const int fd : stop_)
            if (fd >= 0) ::close(fd);
    }
    refusing_socket(const refusing_socket&) = delete;
    refusing_socket& operator=(const refusing_socket&) = delete;

    bool listening() const { return thread_.joinable(); }
    // Its D-Bus address.
    std::string address() const { return listener_.address(); }

private:
    struct client {
        int fd;
        std::string heard;
        bool answered = false;
    };

    void serve() {
        std::vector<client> clients;
        for (;;) {
            std::vector<pollfd> watched{{stop_[0], POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
            for (const auto& c : clients) watched.push_back({c.fd, POLLIN, 0});
            if (::poll(watched.data(), watched.size(), -1) < 0) continue;
            if (watched[0].revents != 0) break;
            if (watched[1].revents & POLLIN) {
                const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) clients.push_back({fd, {}, false});
            }
            for (std::size_t i = 2; i < watched.size(); ++i) {
                if (watched[i].revents == 0) continue;
                client& c = clients[i - 2];
                char buffer[512];
                const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
                if (n <= 0) {
                    ::close(c.fd);
                    c.fd = -1;
                    continue;
                }
                c.heard.append(buffer, static_cast<std::size_t>(n));
                if (!c.answered && c.heard.find("\r\n") != std::string::npos) {
                    static constexpr char rejected[] = "REJECTED DBUS_COOKIE_SHA1\r\n";
                    (void)!::write(c.fd, rejected, sizeof rejected - 1);
                    c.answered = true;
                }
            }
            std::erase_if(clients, [](const client& c) { return c.fd < 0; });
        }
        for (const auto& c : clients) ::close(c.fd);
    }

    unix_listener listener_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace kdtest
