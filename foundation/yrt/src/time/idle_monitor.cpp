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

class session_input_source : public input_source {
public:
    session_input_source() : converter_([this](std::uint64_t& idle_ms) { return bus_.idle_ms(idle_ms); }) {}
    bool last_input_seconds(std::uint32_t& seconds) override { return converter_.last_input_seconds(seconds); }

private:
    platform::session_idle bus_;
    idle_time_input_source converter_;
};

// The desktop's sources, owned, in front of the caller's fallback.
class desktop_input_source : public input_source {
public:
    desktop_input_source(bool x_server, input_source* fallback)
        : x11_(x_server ? make_x11_input_source() : nullptr),
          session_(make_session_input_source()),
          first_({x11_.get(), session_.get(), fallback}) {}
    bool last_input_seconds(std::uint32_t& seconds) override { return first_.last_input_seconds(seconds); }

private:
    std::unique_ptr<input_source> x11_;
    std::unique_ptr<input_source> session_;
    first_answer_input_source first_;
};

}  // namespace

first_answer_input_source::first_answer_input_source(std::vector<input_source*> sources) {
    for (input_source* s : sources)
        if (s) sources_.push_back(s);
}

bool first_answer_input_source::last_input_seconds(std::uint32_t& seconds) {
    for (input_source* s : sources_)
        if (s->last_input_seconds(seconds)) return true;
    return false;
}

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

std::unique_ptr<input_source> make_session_input_source() {
    return std::make_unique<session_input_source>();
}

std::unique_ptr<input_source> make_desktop_input_source(bool x_server, input_source& fallback) {
    return std::make_unique<desktop_input_source>(x_server, &fallback);
}

idle_monitor& idle_monitor::instance() {
    static const std::unique_ptr<input_source> source = std::make_unique<desktop_input_source>(true, nullptr);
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
