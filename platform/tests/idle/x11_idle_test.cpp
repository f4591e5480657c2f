#include <platform/idle.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <kdtest/desktop.h>
#include <kdtest/process.h>
#include <kdtest/skip.h>

namespace {

TEST(X11Idle, NoDisplayGivesNoReading) {
    const char* names[] = {"", ":4711"};
    for (const char* name : names) {
        platform::x11_idle idle{std::string(name)};
        std::uint64_t ms = 12345;
        EXPECT_FALSE(idle.idle_ms(ms)) << name;
        EXPECT_FALSE(idle.idle_ms(ms)) << name;  // and stays so
        EXPECT_EQ(ms, 12345u);
    }
}

TEST(X11Idle, AServerWithoutTheScreenSaverExtensionGivesNoReading) {
    // As Xwayland is: an X server that knows nothing of the user's input.
    kdtest::virtual_display display;
    std::string why;
    if (!display.start({"-extension", "MIT-SCREEN-SAVER"}, why)) KD_FIXTURE_SKIP(why);
    platform::x11_idle idle(display.name());
    std::uint64_t ms = 12345;
    EXPECT_FALSE(idle.idle_ms(ms));
    EXPECT_FALSE(idle.idle_ms(ms));
    EXPECT_EQ(ms, 12345u);
}

TEST(X11Idle, InputOnAVirtualDisplayResetsTheIdleTime) {
    if (!kdtest::have_program("xdotool")) KD_FIXTURE_SKIP("xdotool is needed for this test");
    kdtest::virtual_display display;
    std::string why;
    if (!display.start({}, why)) KD_FIXTURE_SKIP(why);

    platform::x11_idle idle(display.name());
    std::uint64_t before = 0;
    ASSERT_TRUE(idle.idle_ms(before));

    const auto t0 = std::chrono::steady_clock::now();
    kdtest::scoped_env on_display("DISPLAY", display.name());
    ASSERT_EQ(kdtest::run_program({"xdotool", "mousemove", "17", "23"}), 0);
    std::uint64_t after = 0;
    ASSERT_TRUE(idle.idle_ms(after));
    const auto since_input =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Without the input the idle time would be at least before + since_input.
    EXPECT_LE(after, static_cast<std::uint64_t>(since_input) + 1) << "before: " << before;
}

}  // namespace
