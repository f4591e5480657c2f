#pragma once
// Whether the user gave any input since a mark, and the seconds since that mark.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace yrt {

// Where the monitor learns of the user's input: a count of whole seconds that
// grows whenever the user types or moves the pointer.
class input_source {
public:
    virtual ~input_source() = default;
    // False when the time cannot be read now.
    virtual bool last_input_seconds(std::uint32_t& seconds) = 0;

    // A source made of others answers from one of them, and each counts its
    // own way: readings of two of them cannot be compared. These say which
    // one answered (0 for a source of its own) and read that one alone.
    virtual bool reading_answered_by(std::uint32_t& seconds, std::size_t& answered_by) {
        answered_by = 0;
        return last_input_seconds(seconds);
    }
    virtual bool reading_of(std::size_t which, std::uint32_t& seconds) {
        return which == 0 && last_input_seconds(seconds);
    }
};

// Turns an idle time ("no input for so many ms", such as the X server's) into
// the time of the last input on the monotonic clock. Readings that move the
// last input by less than the jitter are sampling noise, not input.
class idle_time_input_source : public input_source {
public:
    using idle_reader = std::function<bool(std::uint64_t& idle_ms)>;
    static constexpr std::uint64_t jitter_ms = 500;

    explicit idle_time_input_source(idle_reader reader);
    bool last_input_seconds(std::uint32_t& seconds) override;

private:
    idle_reader reader_;
    bool known_ = false;
    std::uint64_t last_input_ms_ = 0;
};

// The X display's idle time (MIT-SCREEN-SAVER); without a display every
// reading fails.
std::unique_ptr<input_source> make_x11_input_source();
// The idle time the desktop's idle monitor on the session bus tells.
std::unique_ptr<input_source> make_session_input_source();

// Asks its sources in order and takes the first that answers. The sources
// must outlive it.
class first_answer_input_source : public input_source {
public:
    explicit first_answer_input_source(std::vector<input_source*> sources);
    bool last_input_seconds(std::uint32_t& seconds) override;
    // which: the place of the source that answered among those given (null ones left out).
    bool reading_answered_by(std::uint32_t& seconds, std::size_t& answered_by) override;
    bool reading_of(std::size_t which, std::uint32_t& seconds) override;

private:
    std::vector<input_source*> sources_;
};

// The user's input as the desktop tells it: the X server's screen-saver
// extension (asked only with x_server, where the X server sees all input),
// when it answers; else the desktop's idle monitor on the session bus; else
// fallback (such as the program's own input events), which must outlive it.
std::unique_ptr<input_source> make_desktop_input_source(bool x_server, input_source& fallback);

class idle_monitor {
public:
    // The process-wide monitor on the X input source, else the desktop's
    // idle monitor, built on first use.
    static idle_monitor& instance();

    // Records the source's current last-input time and sets the mark to now.
    // The source must outlive the monitor.
    explicit idle_monitor(input_source& source);
    idle_monitor(const idle_monitor&) = delete;
    idle_monitor& operator=(const idle_monitor&) = delete;

    // Uses another source from now on (such as the program's own input
    // events); its current value is recorded, the mark stays.
    void set_source(input_source& source);

    // True when the last input is later than the one recorded at the mark.
    // Only the source that answered at the mark is compared with it: when it
    // does not answer now (a desktop that answered too slowly), the reading
    // counts as the recorded one, whatever another source says. With reset,
    // the mark moves to now with the reading of the first source that answers
    // (which may be another one from then on).
    bool input_since_mark(bool reset);
    std::uint32_t seconds_since_mark() const;

private:
    input_source* source_;
    std::int64_t mark_ms_;
    std::uint32_t last_input_ = 0;
    bool known_ = false;           // a source answered at the mark
    std::size_t answered_by_ = 0;  // which one
};

}  // namespace yrt
