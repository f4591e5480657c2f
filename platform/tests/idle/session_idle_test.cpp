#include <platform/idle.h>

#include <gtest/gtest.h>

#include <string>

#include <kdtest/desktop.h>
#include <kdtest/process.h>
#include <kdtest/skip.h>

namespace {

TEST(SessionIdle, EachDesktopsIdleMonitorIsAsked) {
    const struct {
        const char* kind;
        std::uint64_t idle_ms;
    } rows[] = {{"mutter", 7000123456ull}, {"screensaver", 4321}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.kind);
        kdtest::fake_idle_desktop desktop;
        std::string why;
        if (!desktop.start(r.kind, r.idle_ms, why)) KD_FIXTURE_SKIP(why);
        platform::session_idle idle(desktop.address());
        std::uint64_t ms = 0;
        ASSERT_TRUE(idle.idle_ms(ms));
        EXPECT_EQ(ms, r.idle_ms);
        // Gone: no reading, and none made up.
        desktop.stop_monitor();
        ms = 1;
        EXPECT_FALSE(idle.idle_ms(ms));
        EXPECT_EQ(ms, 1u);
    }
}

TEST(SessionIdle, ABusWithoutAMonitorOrNoBusGivesNoReading) {
    kdtest::fake_idle_desktop desktop;
    std::string why;
    if (!desktop.start("", 0, why)) KD_FIXTURE_SKIP(why);
    std::uint64_t ms = 5;
    platform::session_idle without_monitor(desktop.address());
    EXPECT_FALSE(without_monitor.idle_ms(ms));
    platform::session_idle no_bus("unix:path=/nonexistent-kdtest-bus/socket");
    EXPECT_FALSE(no_bus.idle_ms(ms));
    EXPECT_FALSE(no_bus.idle_ms(ms));
    EXPECT_EQ(ms, 5u);
    // The environment's bus is only ever found, never started.
    kdtest::scoped_env address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    kdtest::scoped_env runtime("XDG_RUNTIME_DIR", "/nonexistent-kdtest-runtime");
    platform::session_idle from_environment;
    EXPECT_FALSE(from_environment.idle_ms(ms));
    EXPECT_EQ(ms, 5u);
}

}  // namespace
