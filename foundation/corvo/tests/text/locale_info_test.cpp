/*
 * Tests locale_info: the date order read from a strftime picture, how facts are copied into a
 * record with size limits and charset fallbacks, and installing a test record as the shared
 * instance. It also tests reading facts from real system locales and formatting times. The
 * SystemLocale fixture compiles two locales once per suite, points LOCPATH at them, and saves and
 * restores the environment around each test. The DateText fixture builds records from only the
 * date order, separators and clock. Tests that install records or change TZ restore the defaults
 * themselves.
 */
#include <corvo/charset.h>
#include <corvo/locale_info.h>
#include <kdtest/skip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

#include "test_locales.h"

namespace {

using corvo::locale_facts;
using corvo::locale_info;
using corvo::wstring;

TEST(LocaleInfo, DateOrderOfPicture) {
    const std::pair<std::string, int> cases[] = {
        {"%d.%m.%Y", corvo::date_day_month_year},
        {"%m/%d/%Y", corvo::date_month_day_year},
        {"%Y-%m-%d", corvo::date_year_month_day},
        {"%b %Y", corvo::date_month_day_year},
        {"%F", corvo::date_year_month_day},
        {"%D", corvo::date_month_day_year},
        {"%e %B %Y", corvo::date_day_month_year},
        {"%-d/%-m/%y", corvo::date_day_month_year},
        {"%Y\u5E74%m\u6708%d\u65E5", corvo::date_year_month_day},
        {"", corvo::date_month_day_year},
    };
    // Only the order of the day, month and year conversions counts. %b and %B count as month, %e
    // and %-d count as day, and %F and %D stand for their full forms. A picture with none of them
    // gives month-day-year.
    for (const auto& [picture, order] : cases) EXPECT_EQ(locale_info::date_order_of_picture(picture), order) << picture;
}

TEST(LocaleInfo, CopiesAreCutToTheirSize) {
    locale_facts facts;
    facts.language = u"abcdefghijklmnopqrstuvwxyz0123";  // 30 units
    facts.country = u"\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9";
    facts.currency_symbol = u"\u20AC\u20AC";
    facts.thousands_separator = u"abcd\U0001F600";
    // The record keeps a wide and a narrow copy of each field, each cut to its own size.
    const locale_info info(facts);

    // The 30-unit ASCII field is cut to 25 in both copies.
    EXPECT_EQ(info.language_w(), u"abcdefghijklmnopqrstuvwxy");
    EXPECT_EQ(info.language(), "abcdefghijklmnopqrstuvwxy");
    // Narrow copies end at a character boundary: 12 two-byte characters fit in 25 bytes.
    EXPECT_EQ(info.country().size(), 24u);
    EXPECT_EQ(info.country_w().size(), 13u);
    // The narrow copy keeps only one euro sign's three bytes, while the wide copy holds both.
    EXPECT_EQ(info.currency_symbol(), "\xE2\x82\xAC");
    EXPECT_EQ(info.currency_symbol_w(), u"\u20AC\u20AC");
    // The wide copy keeps a surrogate pair whole or leaves it out.
    EXPECT_EQ(info.thousands_separator_w(), u"abcd");
    EXPECT_EQ(info.thousands_separator(), "abcd");
}

TEST(LocaleInfo, SymbolsTheCharsetCannotHoldFallBack) {
    locale_facts facts;
    facts.charset = 2;  // US-ASCII
    facts.language = u"fr\u00E9";
    facts.decimal_separator = u"\u066B";
    facts.thousands_separator = u"\u00A0";
    facts.date_separator = u"\u00B7";
    facts.time_separator = u"\u02D0";
    facts.currency_symbol = u"\u20AC";
    facts.intl_currency_symbol = u"EUR";
    const locale_info info(facts);
    // Under charset 2, a field that cannot be encoded becomes empty, except the decimal, date and
    // time separators, which fall back to '.', '/' and ':'. The wide copies keep the original
    // text.
    EXPECT_EQ(info.language(), "");
    EXPECT_EQ(info.decimal_separator(), ".");
    EXPECT_EQ(info.thousands_separator(), "");
    EXPECT_EQ(info.date_separator(), "/");
    EXPECT_EQ(info.time_separator(), ":");
    EXPECT_EQ(info.currency_symbol(), "");
    EXPECT_EQ(info.intl_currency_symbol(), "EUR");
    EXPECT_EQ(info.decimal_separator_w(), u"\u066B");
    EXPECT_EQ(info.currency_symbol_w(), u"\u20AC");
}

TEST(LocaleInfo, CharsetWithoutTableIsStoredAsZero) {
    locale_facts facts;
    facts.charset = 22;
    facts.decimal_separator = u"\u066B";
    const locale_info info(facts);
    // Charset 22 has no table, so the record stores 0.
    EXPECT_EQ(info.charset(), 0);
    // Narrow copies of a record without a table charset are UTF-8.
    EXPECT_EQ(info.decimal_separator(), "\xD9\xAB");
}

TEST(LocaleInfo, InstalledRecordIsTheInstance) {
    const locale_info& before = locale_info::instance();
    locale_facts facts;
    facts.decimal_separator = u",";
    facts.date_order = corvo::date_day_month_year;
    facts.use_24_hour = false;
    // The record is changed in place, so the reference taken before still points at the instance
    // and sees the new facts.
    locale_info::install_for_testing(facts);
    EXPECT_EQ(&locale_info::instance(), &before);
    EXPECT_EQ(before.decimal_separator_w(), u",");
    EXPECT_EQ(before.date_order(), corvo::date_day_month_year);
    EXPECT_FALSE(before.use_24_hour());
    // Resets to default facts so that later tests do not run with these.
    locale_info::install_for_testing(locale_facts{});
}

// The facts of a real process locale, compiled into a temporary folder.
class SystemLocale : public ::testing::Test {
protected:
    // Built once for the suite. Both locales must build, or every test in it is skipped.
    static void SetUpTestSuite() {
        locales_ = new corvo_test::compiled_locales;
        built_ = locales_->build("de_DE", "ISO-8859-1") && locales_->build("en_US", "ISO-8859-1");
    }
    static void TearDownTestSuite() {
        delete locales_;
        locales_ = nullptr;
    }
    void SetUp() override {
        if (!built_) KD_FIXTURE_SKIP("localedef or the locale sources are not installed");
        // Each variable's value, or its absence, is saved so that TearDown can restore or unset it
        // exactly.
        for (const char* name : {"LOCPATH", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("LOCPATH", locales_->path().c_str(), 1);
        unsetenv("LC_MESSAGES");
        // LC_MESSAGES and LANG are cleared so that only the variables each test sets choose the
        // locale.
        unsetenv("LANG");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    static corvo_test::compiled_locales* locales_;
    static bool built_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

corvo_test::compiled_locales* SystemLocale::locales_ = nullptr;
bool SystemLocale::built_ = false;

TEST_F(SystemLocale, GermanFacts) {
    setenv("LC_ALL", "de_DE.ISO-8859-1", 1);
    const locale_facts facts = locale_info::system_facts();
    // system_facts reports charset_utf8 even though the locale's own charset is ISO-8859-1.
    EXPECT_EQ(facts.charset, corvo::charset_utf8);
    EXPECT_EQ(facts.language, u"de");
    EXPECT_EQ(facts.country, u"DE");
    EXPECT_EQ(facts.decimal_separator, u",");
    EXPECT_EQ(facts.thousands_separator, u".");
    EXPECT_EQ(facts.date_separator, u".");
    EXPECT_EQ(facts.time_separator, u":");
    EXPECT_EQ(facts.date_order, corvo::date_day_month_year);
    EXPECT_TRUE(facts.use_24_hour);
}

TEST_F(SystemLocale, AmericanFacts) {
    // LC_ALL is cleared so that LANG alone picks the locale.
    unsetenv("LC_ALL");
    setenv("LANG", "en_US.ISO-8859-1", 1);
    const locale_facts facts = locale_info::system_facts();
    EXPECT_EQ(facts.language, u"en");
    EXPECT_EQ(facts.country, u"US");
    EXPECT_EQ(facts.decimal_separator, u".");
    EXPECT_EQ(facts.thousands_separator, u",");
    EXPECT_EQ(facts.date_separator, u"/");
    EXPECT_EQ(facts.date_order, corvo::date_month_day_year);
    EXPECT_FALSE(facts.use_24_hour);
    EXPECT_EQ(facts.currency_symbol, u"$");
    EXPECT_EQ(facts.intl_currency_symbol, u"USD");
}

// Date and time text on records with chosen fields.
class DateText : public ::testing::Test {
protected:
    // Every other fact keeps its default.
    static locale_info record(int order, const wstring& date_sep, const wstring& time_sep, bool h24) {
        locale_facts facts;
        facts.date_order = order;
        facts.date_separator = date_sep;
        facts.time_separator = time_sep;
        facts.use_24_hour = h24;
        return locale_info(facts);
    }
    // Seconds since the Unix epoch for 2012-03-05 14:07:09 UTC, which is what the non-local cases
    // print.
    static constexpr std::int64_t march_5_2012_140709 = 1330956429;
};

TEST_F(DateText, KindsInTheRecordsConventions) {
    const locale_info info = record(corvo::date_day_month_year, u".", u":", true);
    // Kinds 0 to 4 give the date, short time, long time and the two combinations. Kinds 5 to 7
    // give compact digit forms, and other kinds give empty text.
    const std::pair<int, std::string> cases[] = {
        {0, "05.03.2012"},
        {1, "14:07"},
        {2, "14:07:09"},
        {3, "05.03.2012 14:07"},
        {4, "05.03.2012 14:07:09"},
        {5, "20120305"},
        {6, "201203051407"},
        {7, "20120305140709"},
        {8, ""},
        {-1, ""},
    };
    for (const auto& [kind, text] : cases) {
        EXPECT_EQ(info.format_time(march_5_2012_140709, kind, false), text) << kind;
        EXPECT_EQ(info.format_time_w(march_5_2012_140709, kind, false), wstring(text.begin(), text.end())) << kind;
    }
    EXPECT_EQ(record(corvo::date_year_month_day, u"-", u":", true).format_time(march_5_2012_140709, 0, false),
              "2012-03-05");
    EXPECT_EQ(record(corvo::date_month_day_year, u"/", u":", true).format_time(march_5_2012_140709, 0, false),
              "03/05/2012");
}

TEST_F(DateText, TwelveHourClock) {
    const locale_info info = record(corvo::date_month_day_year, u"/", u":", false);
    // Midnight and noon both show as 12, with AM or PM, while the compact kind 7 stays on the
    // 24-hour clock.
    EXPECT_EQ(info.format_time(1330907400, 1, false), "12:30 AM");
    EXPECT_EQ(info.format_time(1330949100, 1, false), "12:05 PM");
    EXPECT_EQ(info.format_time(1330952400, 2, false), "01:00:00 PM");
    EXPECT_EQ(info.format_time(1330952400, 4, false), "03/05/2012 01:00:00 PM");
    EXPECT_EQ(info.format_time(1330952400, 7, false), "20120305130000");
}

TEST_F(DateText, TimesOutsideTheRangeGiveEmptyText) {
    const locale_info info = record(corvo::date_year_month_day, u"-", u":", true);
    // Negative times give empty text. 32535215999, which is 3000-12-31 23:59:59 UTC, is the last
    // accepted second, and one more second gives empty text again.
    EXPECT_EQ(info.format_time(-1, 4, false), "");
    EXPECT_EQ(info.format_time_w(-1, 4, true), u"");
    EXPECT_EQ(info.format_time(0, 4, false), "1970-01-01 00:00:00");
    EXPECT_EQ(info.format_time(32535215999, 4, false), "3000-12-31 23:59:59");
    EXPECT_EQ(info.format_time(32535216000, 4, false), "");
    EXPECT_EQ(info.format_time_w(32535216000, 4, false), u"");
}

TEST_F(DateText, WideTextUsesTheWideSeparators) {
    // A separator whose narrow copy is cut inside a character still gives the
    // full wide text.
    const locale_info info = record(corvo::date_year_month_day, u"€€", u"·", true);
    EXPECT_EQ(info.format_time_w(march_5_2012_140709, 3, false), u"2012€€03€€05 14·07");
    EXPECT_EQ(info.format_time(march_5_2012_140709, 3, false), "2012€03€05 14·07");
}

TEST_F(DateText, LocalTimeFollowsTheTimeZone) {
    const char* old = std::getenv("TZ");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    // EST5 is five hours behind UTC with no daylight saving, so 14:07:09 UTC prints as 09:07:09
    // when local time is asked for. tzset makes the C library reread TZ.
    setenv("TZ", "EST5", 1);
    tzset();
    const locale_info info = record(corvo::date_year_month_day, u"-", u":", true);
    EXPECT_EQ(info.format_time(march_5_2012_140709, 4, true), "2012-03-05 09:07:09");
    EXPECT_EQ(info.format_time(march_5_2012_140709, 4, false), "2012-03-05 14:07:09");
    if (saved)
        setenv("TZ", saved->c_str(), 1);
    else
        unsetenv("TZ");
    // Rereads the restored TZ so that later tests use the process's own zone.
    tzset();
}

}  // namespace
