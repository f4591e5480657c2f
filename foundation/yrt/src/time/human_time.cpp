#include <yrt/human_time.h>

#include <corvo/number_text.h>

#include <stdexcept>

namespace yrt {

human_time::human_time()
    : names_{u"Week", u"Weeks", u"Day", u"Days", u"Hour", u"Hours", u"Minute", u"Minutes", u"Second", u"Seconds"} {}

void human_time::set_unit_name(int index, const corvo::wstring& text) {
    if (index < 0 || index >= unit_names) throw std::out_of_range("invalid index");
    names_[index] = text;
}

const corvo::wstring& human_time::unit_name(int index) const {
    if (index < 0 || index >= unit_names) throw std::out_of_range("invalid index");
    return names_[index];
}

corvo::wstring human_time::format(std::int64_t seconds, std::int32_t max_units, bool no_zero_text) {
    if (seconds == 0) return no_zero_text ? corvo::wstring() : u"0 " + names_[9];

    corvo::wstring prefix;
    // The magnitude as unsigned, so that the most negative value has one too.
    std::uint64_t s = static_cast<std::uint64_t>(seconds);
    if (seconds < 0) {
        prefix = u"-";
        s = ~s + 1;
    }
    const std::uint64_t secs = s % 60;
    s /= 60;
    const std::uint64_t minutes = s % 60;
    s /= 60;
    const std::uint64_t hours = s % 24;
    s /= 24;
    const std::uint64_t days = s % 7;
    const std::uint64_t weeks = s / 7;
    const std::uint64_t counts[5] = {weeks, days, hours, minutes, secs};

    corvo::wstring text;
    unit_written_ = false;
    units_left_ = max_units;
    held_back_.clear();
    for (int unit = 0; unit < 5; ++unit) {
        if (units_left_ == 0) break;
        const std::uint64_t n = counts[unit];
        if (n == 0 && !unit_written_) continue;  // leading zero units are skipped
        corvo::wstring piece = unit_written_ ? corvo::wstring(u", ") : corvo::wstring();
        piece += corvo::format_integer_w(static_cast<std::int64_t>(n), corvo::number_signed, 0);
        piece += u' ';
        piece += names_[2 * unit + (n == 1 ? 0 : 1)];
        // A negative limit means none; it is never counted down (the most
        // negative one would overflow).
        if (units_left_ > 0) --units_left_;
        if (n != 0) {
            text += held_back_;
            text += piece;
            held_back_.clear();
            unit_written_ = true;
        } else {
            held_back_ += piece;  // written only if a later unit is not zero
        }
    }
    return prefix + text;
}

}  // namespace yrt
