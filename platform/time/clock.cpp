/*
 * Reads the realtime and monotonic clocks in milliseconds, and sleeps a given number of
 * milliseconds.
 */
#include <platform/clock.h>

#include <time.h>

#include <cerrno>

namespace platform {

namespace {

std::uint64_t read_ms(clockid_t id) {
    timespec ts{};
    ::clock_gettime(id, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

std::uint64_t wall_clock_ms() {
    return read_ms(CLOCK_REALTIME);
}

std::uint64_t monotonic_clock_ms() {
    return read_ms(CLOCK_MONOTONIC);
}

void sleep_ms(int ms) {
    if (ms <= 0) return;
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the remaining time into left, so a retry after EINTR sleeps only what is
    // left.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace platform
