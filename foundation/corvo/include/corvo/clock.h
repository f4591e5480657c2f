#pragma once
// The clock seam: wall-clock milliseconds since 1970 (UTC) for time stamps and
// a monotonic millisecond clock for intervals. Tests install their own source.
#include <atomic>
#include <cstdint>

#include <kdbase/seam.h>

namespace corvo {

class clock_source {
public:
    virtual ~clock_source() = default;
    virtual std::uint64_t now_ms() const = 0;        // wall clock, ms since 1970-01-01 UTC
    virtual std::uint64_t monotonic_ms() const = 0;  // never goes backwards
};

// The process-wide clock (the system's unless a test installed another).
std::uint64_t now_ms();
std::uint64_t monotonic_ms();

// Installs source (null: the system clock) and returns the one it replaced.
// The source must outlive its installation.
clock_source* set_clock_source(clock_source* source);

// Installs a clock for the lifetime of this object.
using scoped_clock = kdbase::scoped_seam<clock_source, set_clock_source>;

// A clock that moves only when told; both readings advance together. Safe to
// read from a worker thread while the test moves it.
class manual_clock : public clock_source {
public:
    explicit manual_clock(std::uint64_t wall_ms = 0, std::uint64_t monotonic_ms = 0)
        : wall_(wall_ms), monotonic_(monotonic_ms) {}
    std::uint64_t now_ms() const override { return wall_.load(); }
    std::uint64_t monotonic_ms() const override { return monotonic_.load(); }
    void advance(std::uint64_t ms) {
        wall_ += ms;
        monotonic_ += ms;
    }
    // Sets the wall clock only (as a user or time service would).
    void set_wall(std::uint64_t ms) { wall_ = ms; }

private:
    std::atomic<std::uint64_t> wall_;
    std::atomic<std::uint64_t> monotonic_;
};

}  // namespace corvo
