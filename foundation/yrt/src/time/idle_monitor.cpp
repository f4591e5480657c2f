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
    bool reading_answered_by(std::uint32_t& seconds, std::size_t& answered_by) override {
        return first_.reading_answered_by(seconds, answered_by);
    }
    bool reading_of(std::size_t which, std::uint32_t& seconds) override { return first_.reading_of(which, seconds); }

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
    std::size_t answered_by = 0;
    return reading_answered_by(seconds, answered_by);
}

bool first_answer_input_source::reading_answered_by(std::uint32_t& seconds, std::size_t& answered_by) {
    for (std::size_t i = 0; i < sources_.size(); ++i)
        if (sources_[i]->last_input_seconds(seconds)) {
            answered_by = i;
            return true;
        }
    return false;
}

bool first_answer_input_source::reading_of(std::size_t which, std::uint32_t& seconds) {
    return which < sources_.size() && sources_[which]->last_input_seconds(seconds);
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
    known_ = source_->reading_answered_by(last_input_, answered_by_);
}

void idle_monitor::set_source(input_source& source) {
    source_ = &source;
    // A failed reading keeps the recorded value, as every failed reading does.
    std::uint32_t seconds = 0;
    std::size_t answered_by = 0;
    if (source_->reading_answered_by(seconds, answered_by)) {
        last_input_ = seconds;
        answered_by_ = answered_by;
        known_ = true;
    }
}

bool idle_monitor::input_since_mark(bool reset) {
    std::uint32_t now_input = last_input_;
    std::size_t answered_by = answered_by_;
    const bool answered = source_->reading_answered_by(now_input, answered_by);
    bool input = false;
    if (known_ && answered) {
        if (answered_by == answered_by_) {
            input = now_input > last_input_;
        } else if (answered_by < answered_by_) {
            // A source before the mark's answers again: the mark's own is asked
            // alone. One after it answered only because the mark's did not.
            std::uint32_t own = last_input_;
            if (source_->reading_of(answered_by_, own)) input = own > last_input_;
        }
    } else if (!known_ && answered) {
        // Nothing answered at the mark: the recorded value is the one before.
        input = now_input > last_input_;
    }
    if (reset) {
        if (answered) {
            last_input_ = now_input;
            answered_by_ = answered_by;
            known_ = true;
        }
        mark_ms_ = monotonic_now();
    }
    return input;
}

std::uint32_t idle_monitor::seconds_since_mark() const {
    const std::int64_t elapsed = monotonic_now() - mark_ms_;
    return elapsed > 0 ? static_cast<std::uint32_t>(elapsed / 1000) : 0;
}

}  // namespace yrt
