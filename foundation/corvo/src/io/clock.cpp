#include <corvo/clock.h>

#include <platform/clock.h>

#include <atomic>

namespace corvo {

namespace {

class system_clock_source : public clock_source {
public:
    std::uint64_t now_ms() const override { return platform::wall_clock_ms(); }
    std::uint64_t monotonic_ms() const override { return platform::monotonic_clock_ms(); }
};

const system_clock_source system_clock;
std::atomic<clock_source*> installed{nullptr};

const clock_source& current() {
    const clock_source* source = installed.load(std::memory_order_acquire);
    return source ? *source : system_clock;
}

}  // namespace

std::uint64_t now_ms() {
    return current().now_ms();
}

std::uint64_t monotonic_ms() {
    return current().monotonic_ms();
}

clock_source* set_clock_source(clock_source* source) {
    return installed.exchange(source, std::memory_order_acq_rel);
}

}  // namespace corvo
