#include <corvo/clock.h>

#include <platform/clock.h>

#include <kdbase/seam.h>

namespace corvo {

namespace {

class system_clock_source : public clock_source {
public:
    std::uint64_t now_ms() const override { return platform::wall_clock_ms(); }
    std::uint64_t monotonic_ms() const override { return platform::monotonic_clock_ms(); }
};

kdbase::seam<clock_source, system_clock_source> clocks;

}  // namespace

std::uint64_t now_ms() {
    return clocks.current().now_ms();
}

std::uint64_t monotonic_ms() {
    return clocks.current().monotonic_ms();
}

clock_source* set_clock_source(clock_source* source) {
    return clocks.install(source);
}

}  // namespace corvo
