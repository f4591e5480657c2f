#include <platform/power.h>

#include <platform/clock.h>

#include "../dbus/bus.h"

#include <poll.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

namespace platform::power {

namespace {

constexpr const char* service = "org.freedesktop.login1";
constexpr const char* manager_path = "/org/freedesktop/login1";
constexpr const char* manager_interface = "org.freedesktop.login1.Manager";
constexpr const char* session_interface = "org.freedesktop.login1.Session";
// The login manager's flag for "ignore inhibitor locks" in PowerOffWithFlags /
// RebootWithFlags. Managers that do not know it answer InvalidArgs.
constexpr std::uint64_t skip_inhibitors_flag = std::uint64_t{1} << 4;

using dbus::bus_ptr;
using dbus::call_error;
using dbus::message_ptr;

// How long a question or a request may take in all: connecting,
// authenticating, every answer.
constexpr std::uint64_t bound_us = 3'000'000;

std::uint64_t now_us() {
    return monotonic_clock_ms() * 1000;
}

// What the bus's first answer to our AUTH says, looked at before sd-bus
// reads it: 1 the handshake goes on ("OK", "DATA"; or the bus went, which
// sd-bus tells), 0 no answer yet, -ECONNREFUSED a refusal ("REJECTED",
// "ERROR"). sd-bus reads a refusal only together with the answers to the
// lines it sent after its AUTH: from a bus that refuses and then waits for
// another try without a word more, it would wait to the end of its bound.
int first_answer(sd_bus* bus) {
    const int fd = sd_bus_get_fd(bus);
    if (fd < 0) return 1;
    char first = 0;
    const ssize_t n = ::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : 1;
    if (n == 0) return 1;
    return first == 'R' || first == 'E' ? -ECONNREFUSED : 1;
}

// Until the bus's first answer can be read, or sd-bus has more to send, at
// most timeout_us.
int wait_for_first_answer(sd_bus* bus, int events, std::uint64_t timeout_us) {
    pollfd watched{sd_bus_get_fd(bus), static_cast<short>(POLLIN | (events & POLLOUT)), 0};
    const auto ms = static_cast<int>(std::min<std::uint64_t>((timeout_us + 999) / 1000, INT_MAX));
    return ::poll(&watched, 1, ms) < 0 && errno != EINTR ? -errno : 0;
}

// Drives the connection until it is ready (authenticated, and the bus has
// answered our Hello), by the deadline. sd-bus would otherwise wait for the
// authentication inside the first call, for its own 90 s, whatever the
// call's timeout: a socket that accepts and never answers would hold us.
int wait_until_ready(sd_bus* bus, std::uint64_t deadline_us) {
    bool answered = false;  // the bus's first answer was looked at
    for (;;) {
        int r = sd_bus_is_ready(bus);
        if (r != 0) return r < 0 ? r : 0;
        if (!answered && (r = first_answer(bus)) != 0) {
            if (r < 0) return r;
            answered = true;
        }
        // Until then sd-bus runs only to send: a read would take the answer
        // before it was looked at.
        const int events = sd_bus_get_events(bus);
        if (events < 0) return events;
        if (answered || (events & POLLOUT)) {
            if ((r = sd_bus_process(bus, nullptr)) < 0) return r;
            if (r > 0) continue;
        }
        const std::uint64_t now = now_us();
        if (now >= deadline_us) return -ETIMEDOUT;
        r = answered ? sd_bus_wait(bus, deadline_us - now) : wait_for_first_answer(bus, events, deadline_us - now);
        if (r < 0) return r;
    }
}

// Connects to the bus and waits until it is ready (see wait_until_ready). A
// bus that refuses us cannot be reached: sd-bus fails a refused
// authentication with EPERM and a refused Hello with EACCES, which would
// read as the login manager's refusal.
int open_ready(const std::string& address, std::uint64_t deadline, bus_ptr& bus) {
    int r = dbus::connect(address, true, bus);
    if (r >= 0) r = wait_until_ready(bus.get(), deadline);
    if (r >= 0) return 0;
    // A flush at the closing would wait for a handshake that may never end.
    if (bus) sd_bus_close(bus.get());
    return r == -EPERM || r == -EACCES ? -ECONNREFUSED : r;
}

// A call's failure. sd-bus reads a few error names as EACCES, polkit's
// refusals (AccessDenied, InteractiveAuthorizationRequired) among them;
// only those refuse. Any other, above all the generic
// org.freedesktop.DBus.Error.Failed, reads as the error names sd-bus does
// not know: EIO.
int call_failure(int r, const sd_bus_error& error) {
    if ((r == -EACCES || r == -EPERM) && sd_bus_error_is_set(&error) &&
        !sd_bus_error_has_names(&error, SD_BUS_ERROR_ACCESS_DENIED, SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED))
        return -EIO;
    return r;
}

// Calls a method of the login manager with what is left of the deadline as
// the bound of its answer: the whole exchange ends by the deadline, however
// many calls it takes.
int call_by(sd_bus* bus, std::uint64_t deadline, const char* path, const char* interface, const char* method,
            sd_bus_error* error, sd_bus_message** reply, const char* types, auto... args) {
    const std::uint64_t now = now_us();
    // A timeout of 0 would be sd-bus's own default of 25 s.
    if (now >= deadline) return -ETIMEDOUT;
    const int r = sd_bus_set_method_call_timeout(bus, deadline - now);
    if (r < 0) return r;
    return sd_bus_call_method(bus, service, path, interface, method, error, reply, types, args...);
}

// "yes" only; "no", "challenge" (would need the user to authenticate, and we
// never ask interactively) mean we may not, "na" that the machine cannot. Any
// other word, or an answer that is not a word (sd-bus would say ENXIO, as for
// a name nobody owns), cannot be read: it says nothing of the user's rights.
int ask(sd_bus* bus, std::uint64_t deadline, const char* question) {
    call_error e;
    sd_bus_message* raw = nullptr;
    int r = call_by(bus, deadline, manager_path, manager_interface, question, &e.error, &raw, "");
    if (r < 0) return call_failure(r, e.error);
    message_ptr reply(raw);
    const char* answer = nullptr;
    if (sd_bus_message_read(reply.get(), "s", &answer) < 0 || answer == nullptr) return -EBADMSG;
    if (std::strcmp(answer, "yes") == 0) return 0;
    if (std::strcmp(answer, "na") == 0) return -EOPNOTSUPP;
    if (std::strcmp(answer, "no") == 0 || std::strcmp(answer, "challenge") == 0) return -EPERM;
    return -EBADMSG;
}

int call(sd_bus* bus, std::uint64_t deadline, const char* path, const char* interface, const char* method,
         const char* types, auto... args) {
    call_error e;
    const int r = call_by(bus, deadline, path, interface, method, &e.error, nullptr, types, args...);
    return r < 0 ? call_failure(r, e.error) : r;
}

int switch_off(sd_bus* bus, std::uint64_t deadline, bool reboot, bool ignore_inhibitors) {
    if (ignore_inhibitors) {
        const int r = call(bus, deadline, manager_path, manager_interface,
                           reboot ? "RebootWithFlags" : "PowerOffWithFlags", "t", skip_inhibitors_flag);
        // An older login manager does not know the flag (or the method);
        // there the plain request is as far as it goes.
        if (r != -EINVAL && r != -EBADR) return r < 0 ? r : 0;
    }
    const int r = call(bus, deadline, manager_path, manager_interface, reboot ? "Reboot" : "PowerOff", "b", 0);
    return r < 0 ? r : 0;
}

int end_session(sd_bus* bus, std::uint64_t deadline) {
    call_error e;
    sd_bus_message* raw = nullptr;
    int r = call_by(bus, deadline, manager_path, manager_interface, "GetSessionByPID", &e.error, &raw, "u",
                    static_cast<std::uint32_t>(::getpid()));
    if (r < 0) return call_failure(r, e.error);
    message_ptr reply(raw);
    const char* session = nullptr;
    if (sd_bus_message_read(reply.get(), "o", &session) < 0) return -EBADMSG;
    r = call(bus, deadline, session, session_interface, "Terminate", "");
    return r < 0 ? r : 0;
}

// One exchange with the login manager, by the deadline.
int exchange(action what, bool ignore_inhibitors, bool request, sd_bus* bus, std::uint64_t deadline) {
    if (what == action::log_off) return request ? end_session(bus, deadline) : 0;
    const char* question = what == action::reboot ? "CanReboot" : "CanPowerOff";
    const int r = ask(bus, deadline, question);
    if (r < 0 || !request) return r;
    return switch_off(bus, deadline, what == action::reboot, ignore_inhibitors);
}

// The question, and with request the request after a "yes", bounded as a
// whole: a bus or a login manager that keeps silent holds nobody longer.
int bounded(action what, bool ignore_inhibitors, bool request, const std::string& bus_address) {
    if (what != action::log_off && what != action::reboot && what != action::power_off) return -EINVAL;
    if (what == action::log_off && !request) return 0;
    const std::uint64_t deadline = now_us() + bound_us;
    bus_ptr bus;
    int r = open_ready(bus_address, deadline, bus);
    if (r >= 0) r = exchange(what, ignore_inhibitors, request, bus.get(), deadline);
    // Nothing of ours is left to send; a flush at the closing would wait
    // for an authentication that never ends, unbounded.
    if (bus) sd_bus_close(bus.get());
    return r;
}

}  // namespace

int request(action what, bool ignore_inhibitors, const std::string& bus_address) {
    return bounded(what, ignore_inhibitors, true, bus_address);
}

int check(action what, const std::string& bus_address) {
    return bounded(what, false, false, bus_address);
}

refusal refusal_of(int error) {
    switch (error) {
        // ENOENT: no socket; ECONNREFUSED: nobody listens on it, or the bus
        // refused us; ECONNRESET, ENOTCONN: the bus dropped us; EHOSTUNREACH
        // and ENXIO: sd-bus's words for a name nobody owns on the bus.
        case ENOENT:
        case ECONNREFUSED:
        case ECONNRESET:
        case ENOTCONN:
        case EHOSTUNREACH:
        case ENXIO:
            return refusal::unreachable;
        case ETIMEDOUT:
            return refusal::no_answer;
        // EPERM: the answer "no" or "challenge"; EACCES: AccessDenied or
        // InteractiveAuthorizationRequired, polkit's refusals through the
        // login manager (the other errors sd-bus reads as EACCES come as EIO).
        case EPERM:
        case EACCES:
            return refusal::not_allowed;
        case EOPNOTSUPP:
            return refusal::not_available;
        default:
            return refusal::other;
    }
}

}  // namespace platform::power
