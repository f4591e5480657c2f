#include <yrt/human_time.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

std::string narrow(const corvo::wstring& w) {
    return std::string(w.begin(), w.end());
}

TEST(HumanTime, FormatsDurations) {
    struct format_case {
        std::int64_t seconds;
        std::int32_t max_units;
        bool no_zero_text;
        const char* text;
    };
    const format_case cases[] = {
        {3725, 2, false, "1 Hour, 2 Minutes"},
        {3605, 2, false, "1 Hour"},
        {90061, 2, false, "1 Day, 1 Hour"},
        {-90, 2, false, "-1 Minute, 30 Seconds"},
        {3601, 3, false, "1 Hour, 0 Minutes, 1 Second"},
        {3600, 3, false, "1 Hour"},
        {604800, 5, false, "1 Week"},
        {0, 2, false, "0 Seconds"},
        {0, 2, true, ""},
        {1, 2, false, "1 Second"},
        {2, 2, false, "2 Seconds"},
        {120, 2, false, "2 Minutes"},
        {3725, 0, false, ""},
        {3725, 1, false, "1 Hour"},
        {1209600 + 86400 * 3 + 7200 + 60 + 9, -1, false, "2 Weeks, 3 Days, 2 Hours, 1 Minute, 9 Seconds"},
        {604800 + 1, -1, false, "1 Week, 0 Days, 0 Hours, 0 Minutes, 1 Second"},
        {604800 + 1, std::numeric_limits<std::int32_t>::min(), false, "1 Week, 0 Days, 0 Hours, 0 Minutes, 1 Second"},
        {std::numeric_limits<std::int64_t>::max(), 2, false, "15250284452471 Weeks, 3 Days"},
        {std::numeric_limits<std::int64_t>::min(), 5, false,
         "-15250284452471 Weeks, 3 Days, 15 Hours, 30 Minutes, 8 Seconds"},
    };
    yrt::human_time h;
    for (const auto& c : cases)
        EXPECT_EQ(narrow(h.format(c.seconds, c.max_units, c.no_zero_text)), c.text) << c.seconds;
}

TEST(HumanTime, ReplacedUnitNamesAreUsed) {
    yrt::human_time h;
    const char16_t* spanish[] = {u"Semana", u"Semanas", u"D\u00eda", u"D\u00edas", u"Hora",
                                 u"Horas",  u"Minuto",  u"Minutos",  u"Segundo",   u"Segundos"};
    for (int i = 0; i < yrt::human_time::unit_names; ++i) h.set_unit_name(i, spanish[i]);
    EXPECT_EQ(h.format(0, 2, false), u"0 Segundos");
    EXPECT_EQ(h.format(90061, 3, false), u"1 D\u00eda, 1 Hora, 1 Minuto");
    EXPECT_EQ(h.format(1209601, 5, false), u"2 Semanas, 0 D\u00edas, 0 Horas, 0 Minutos, 1 Segundo");
    EXPECT_EQ(h.unit_name(9), u"Segundos");
    EXPECT_THROW(h.set_unit_name(10, u"x"), std::out_of_range);
    EXPECT_THROW(h.set_unit_name(-1, u"x"), std::out_of_range);
}

}  // namespace
