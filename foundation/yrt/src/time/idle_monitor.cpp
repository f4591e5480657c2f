#include <yrt/idle_monitor.h>

#include <corvo/clock.h>
#include <platform/idle.h>

#include <utility>

namespace yrt {

namespace {

std::int64_t monotonic_now() {
    return static_cast<std::int64_t>(corvo::monotonic_ms());
}

class x11_input_source : public input_source {
public:
    x11_input_source() : converter_([this](std::uint64_t& idle_ms) { return x11_.idle_ms(idle_ms); }) {}
    bool last_input_seconds(std::uint32_t& seconds) override { return converter_.last_input_seconds(seconds); }

private:
    platform::x11_idle x11_;
    idle_time_input_source converter_;
};

}  // namespace

idle_time_input_source::idle_time_input_source(idle_reader reader) : reader_(std::move(reader)) {}

bool idle_time_input_source::last_input_seconds(std::uint32_t& seconds) {
    std::uint64_t idle = 0;
    if (!reader_ || !reader_(idle)) return false;
    const std::uint64_t now = corvo::monotonic_ms();
    const std::uint64_t last = now > idle ? now - idle : 0;
    if (!known_ || last > last_input_ms_ + jitter_ms) {
        last_input_ms_ = last;
        known_ = true;
    }
    seconds = static_cast<std::uint32_t>(last_input_ms_ / 1000);
    return true;
}

std::unique_ptr<input_source> make_x11_input_source() {
    return std::make_unique<x11_input_source>();
}

idle_monitor& idle_monitor::instance() {
    static const std::unique_ptr<input_source> source = make_x11_input_source();
    static idle_monitor monitor(*source);
    return monitor;
}

idle_monitor::idle_monitor(input_source& source) : source_(&source), mark_ms_(monotonic_now()) {
    source_->last_input_seconds(last_input_);
}

void idle_monitor::set_source(input_source& source) {
    source_ = &source;
    // A failed reading keeps the recorded value, as every failed reading does.
    std::uint32_t seconds = 0;
    if (source_->last_input_seconds(seconds)) last_input_ = seconds;
}

bool idle_monitor::input_since_mark(bool reset) {
    std::uint32_t now_input = last_input_;
    if (!source_->last_input_seconds(now_input)) now_input = last_input_;
    const bool input = now_input > last_input_;
    if (reset) {
        last_input_ = now_input;
        mark_ms_ = monotonic_now();
    }
    return input;
}

std::uint32_t idle_monitor::seconds_since_mark() const {
    const std::int64_t elapsed = monotonic_now() - mark_ms_;
    return elapsed > 0 ? static_cast<std::uint32_t>(elapsed / 1000) : 0;
}

}  // namespace yrt
