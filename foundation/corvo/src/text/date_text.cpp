#include <ctime>

#include <corvo/locale_info.h>
#include <corvo/number_text.h>
#include <corvo/strings.h>

namespace corvo {

namespace {

// 3000-12-31 23:59:59 UTC: the last second the date text accepts.
constexpr std::int64_t last_second = 32535215999;

bool break_down(std::int64_t seconds, bool local, std::tm& fields) {
    if (seconds < 0 || seconds > last_second) return false;
    const auto t = static_cast<std::time_t>(seconds);
    return (local ? localtime_r(&t, &fields) : gmtime_r(&t, &fields)) != nullptr;
}

std::string ascii(const std::string& text, const std::string&) {
    return text;
}
wstring ascii(const std::string& text, const wstring&) {
    return widen_latin1(text);
}

// Builds the text from separators of the result's own width, so that the wide
// text never depends on decoding the narrow one.
template <class S>
S compose(const std::tm& f, int kind, int order, bool use_24_hour, const S& date_separator, const S& time_separator) {
    auto number = [](int value, int width) { return ascii(format_integer(value, number_signed, width), S()); };
    const bool compact = kind >= time_compact_date;
    const bool has_date = kind == time_date || kind >= time_date_hours_minutes;
    const bool has_time = kind != time_date && kind != time_compact_date;
    const bool has_seconds = kind == time_hours_minutes_seconds || kind == time_date_hours_minutes_seconds ||
                             kind == time_compact_date_seconds;
    const bool twelve = !compact && !use_24_hour;
    const S dsep = compact ? S() : date_separator;
    const S tsep = compact ? S() : time_separator;

    S out;
    if (has_date) {
        const S y = number(f.tm_year + 1900, 4), m = number(f.tm_mon + 1, 2), d = number(f.tm_mday, 2);
        const int effective = compact ? date_year_month_day : order;
        if (effective == date_year_month_day)
            out = y + dsep + m + dsep + d;
        else if (effective == date_day_month_year)
            out = d + dsep + m + dsep + y;
        else
            out = m + dsep + d + dsep + y;
    }
    if (has_time) {
        if (!compact && has_date) out += ascii(" ", S());
        int hour = f.tm_hour;
        if (twelve) {
            hour %= 12;
            if (hour == 0) hour = 12;
        }
        out += number(hour, 2) + tsep + number(f.tm_min, 2);
        if (has_seconds) out += tsep + number(f.tm_sec, 2);
        if (twelve) out += ascii(f.tm_hour >= 12 ? " PM" : " AM", S());
    }
    return out;
}

}  // namespace

std::string locale_info::format_time(std::int64_t seconds, int kind, bool local) const {
    std::tm fields{};
    if (kind < time_date || kind > time_compact_date_seconds || !break_down(seconds, local, fields)) return {};
    return compose(fields, kind, date_order_, use_24_hour_, date_separator(), time_separator());
}

wstring locale_info::format_time_w(std::int64_t seconds, int kind, bool local) const {
    std::tm fields{};
    if (kind < time_date || kind > time_compact_date_seconds || !break_down(seconds, local, fields)) return {};
    return compose(fields, kind, date_order_, use_24_hour_, date_separator_w(), time_separator_w());
}

}  // namespace corvo
