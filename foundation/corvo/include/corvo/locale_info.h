#pragma once
// Process-wide snapshot of the user's regional settings (taken from the POSIX
// locale on first use, never refreshed) and date and time text in them.
#include <cstdint>
#include <string>

#include <kdbase/wstring.h>

namespace corvo {

enum date_order : int {
    date_year_month_day = 0,
    date_month_day_year = 1,
    date_day_month_year = 2,
};

enum time_format : int {
    time_date = 0,
    time_hours_minutes = 1,
    time_hours_minutes_seconds = 2,
    time_date_hours_minutes = 3,
    time_date_hours_minutes_seconds = 4,
    time_compact_date = 5,          // YYYYMMDD
    time_compact_date_minutes = 6,  // YYYYMMDDHHMM
    time_compact_date_seconds = 7,  // YYYYMMDDHHMMSS
};

// The facts a snapshot is built from.
struct locale_facts {
    int charset = 1;  // charset id of the user's narrow text (UTF-8 here)
    int date_order = date_month_day_year;
    bool use_24_hour = true;
    wstring language;  // ISO 639 code, e.g. "fr"
    wstring country;   // ISO 3166 code, e.g. "FR"
    wstring decimal_separator;
    wstring thousands_separator;
    wstring date_separator;
    wstring time_separator;
    wstring currency_symbol;
    wstring intl_currency_symbol;
};

class locale_info {
public:
    // The process-wide record, built from the POSIX locale on the first call.
    static const locale_info& instance();

    // Test seam: replaces the process-wide record with one built from facts /
    // with one read from the system again.
    static void install_for_testing(const locale_facts& facts);
    static void reset_for_testing();

    // The facts of the process locale (LC_ALL / LC_MESSAGES / LANG for the language).
    static locale_facts system_facts();
    // Date order of a strftime date picture such as "%d.%m.%Y".
    static int date_order_of_picture(const std::string& picture);

    explicit locale_info(const locale_facts& facts);

    int charset() const { return charset_; }
    int date_order() const { return date_order_; }
    bool use_24_hour() const { return use_24_hour_; }

    std::string language() const { return language_; }
    std::string country() const { return country_; }
    std::string decimal_separator() const { return decimal_separator_; }
    std::string thousands_separator() const { return thousands_separator_; }
    std::string date_separator() const { return date_separator_; }
    std::string time_separator() const { return time_separator_; }
    std::string currency_symbol() const { return currency_symbol_; }
    std::string intl_currency_symbol() const { return intl_currency_symbol_; }

    wstring language_w() const { return language_w_; }
    wstring country_w() const { return country_w_; }
    wstring decimal_separator_w() const { return decimal_separator_w_; }
    wstring thousands_separator_w() const { return thousands_separator_w_; }
    wstring date_separator_w() const { return date_separator_w_; }
    wstring time_separator_w() const { return time_separator_w_; }
    wstring currency_symbol_w() const { return currency_symbol_w_; }
    wstring intl_currency_symbol_w() const { return intl_currency_symbol_w_; }

    // Date and time text of seconds since 1970 in local time or UTC; an empty
    // text for a negative time, a time after 3000-12-31 23:59:59 or an unknown kind.
    std::string format_time(std::int64_t seconds, int kind, bool local) const;
    wstring format_time_w(std::int64_t seconds, int kind, bool local) const;

private:
    int charset_ = 1;
    int date_order_ = date_month_day_year;
    bool use_24_hour_ = true;
    // Narrow copies hold at most 25 bytes (names) or 5 bytes (symbols), wide
    // copies at most 25 or 5 units.
    char language_[26] = {};
    char country_[26] = {};
    char decimal_separator_[6] = {};
    char thousands_separator_[6] = {};
    char date_separator_[6] = {};
    char time_separator_[6] = {};
    char currency_symbol_[6] = {};
    char intl_currency_symbol_[6] = {};
    char16_t language_w_[26] = {};
    char16_t country_w_[26] = {};
    char16_t decimal_separator_w_[6] = {};
    char16_t thousands_separator_w_[6] = {};
    char16_t date_separator_w_[6] = {};
    char16_t time_separator_w_[6] = {};
    char16_t currency_symbol_w_[6] = {};
    char16_t intl_currency_symbol_w_[6] = {};
};

}  // namespace corvo
