#pragma once
// Durations in words ("1 Hour, 2 Minutes") with a limit on the units written
// and unit names that the caller can replace by translated ones.
#include <kdbase/wstring.h>

#include <cstdint>

namespace yrt {

class human_time {
public:
    // Names by index: 0 "Week", 1 "Weeks", 2 "Day", ... 8 "Second", 9 "Seconds"
    // (even singular, odd plural).
    static constexpr int unit_names = 10;

    human_time();
    virtual ~human_time() = default;

    // Throws std::out_of_range "invalid index" outside 0..9.
    void set_unit_name(int index, const corvo::wstring& text);
    const corvo::wstring& unit_name(int index) const;

    // At most max_units units counted from the first non-zero one (negative: no
    // limit); zero units between written ones appear only when a later non-zero
    // unit is written. 0 seconds gives "0 " + name 9, or "" with no_zero_text.
    corvo::wstring format(std::int64_t seconds, std::int32_t max_units, bool no_zero_text);

private:
    bool unit_written_ = false;
    std::int32_t units_left_ = 0;
    corvo::wstring held_back_;
    corvo::wstring names_[unit_names];
};

}  // namespace yrt
