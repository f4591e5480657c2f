#include <yrt/idle_monitor.h>

#include <corvo/clock.h>

#include <gtest/gtest.h>

#include <kdtest/desktop.h>
#include <kdtest/process.h>
#include <kdtest/skip.h>

namespace {

class fake_input : public yrt::input_source {
public:
    bool works = true;
    std::uint32_t seconds = 0;
    bool last_input_seconds(std::uint32_t& out) override {
        if (!works) return false;
        out = seconds;
        return true;
    }
};

class IdleMonitorTest : public ::testing::Test {
protected:
    corvo::manual_clock clock_{1700000000000ULL, 3600000};
    corvo::scoped_clock installed_{clock_};
    fake_input input_;
};

TEST_F(IdleMonitorTest, ReportsInputSinceTheMarkAndMovesTheMark) {
    input_.seconds = 100;
    yrt::idle_monitor m(input_);
    EXPECT_FALSE(m.input_since_mark(false));
    input_.seconds = 103;
    EXPECT_TRUE(m.input_since_mark(false));
    EXPECT_TRUE(m.input_since_mark(true));   // records 103
    EXPECT_FALSE(m.input_since_mark(true));  // no input in between
    input_.seconds = 104;
    EXPECT_TRUE(m.input_since_mark(false));
}

TEST_F(IdleMonitorTest, CountsSecondsSinceTheMarkOnTheMonotonicClock) {
    yrt::idle_monitor m(input_);
    clock_.advance(2999);
    clock_.set_wall(0);  // a wall clock set back changes nothing
    EXPECT_EQ(m.seconds_since_mark(), 2u);
    clock_.advance(1);
    EXPECT_EQ(m.seconds_since_mark(), 3u);
    m.input_since_mark(false);  // without reset the mark stays
    EXPECT_EQ(m.seconds_since_mark(), 3u);
    m.input_since_mark(true);
    EXPECT_EQ(m.seconds_since_mark(), 0u);
    clock_.advance(61000);
    EXPECT_EQ(m.seconds_since_mark(), 61u);
}

TEST_F(IdleMonitorTest, AFailedReadingCountsAsTheRecordedValue) {
    input_.seconds = 50;
    yrt::idle_monitor m(input_);
    input_.works = false;
    input_.seconds = 80;
    EXPECT_FALSE(m.input_since_mark(true));
    input_.works = true;
    EXPECT_TRUE(m.input_since_mark(false));  // 80 against the recorded 50

    fake_input none;
    none.works = false;
    yrt::idle_monitor without_source(none);
    EXPECT_FALSE(without_source.input_since_mark(true));
    EXPECT_FALSE(without_source.input_since_mark(false));
}

TEST_F(IdleMonitorTest, AnotherSourceIsReadFromItsOwnValue) {
    input_.seconds = 5000;
    yrt::idle_monitor m(input_);
    fake_input events;
    events.seconds = 7;
    m.set_source(events);
    EXPECT_FALSE(m.input_since_mark(false));
    events.seconds = 8;
    EXPECT_TRUE(m.input_since_mark(false));
}

TEST_F(IdleMonitorTest, IdleTimesBecomeLastInputSecondsWithoutJitter) {
    std::uint64_t idle = 0;
    bool ok = true;
    yrt::idle_time_input_source source([&](std::uint64_t& ms) {
        ms = idle;
        return ok;
    });
    std::uint32_t s = 0;
    // Monotonic clock at 3 600 000 ms; idle 2.3 s: the last input was at 3597.7 s.
    idle = 2300;
    ASSERT_TRUE(source.last_input_seconds(s));
    EXPECT_EQ(s, 3597u);

    struct step {
        std::uint64_t advance_ms, idle_ms;
        std::uint32_t seconds;
    };
    const step steps[] = {
        {1000, 3300, 3597},  // no input: the same last input
        {1000, 4299, 3597},  // idle read 1 ms short: noise, not input
        {1000, 5700, 3597},  // 400 ms earlier than before: noise, too
        {1000, 5900, 3597},  // 400 ms later, across a second boundary: noise
        {1000, 0, 3605},     // input just now
        {1000, 400, 3605},   // input again 0.6 s later
        {1000, 0, 3607},
    };
    for (const auto& st : steps) {
        clock_.advance(st.advance_ms);
        idle = st.idle_ms;
        ASSERT_TRUE(source.last_input_seconds(s));
        EXPECT_EQ(s, st.seconds) << "idle " << st.idle_ms;
    }
    ok = false;
    EXPECT_FALSE(source.last_input_seconds(s));
}

TEST_F(IdleMonitorTest, NoDisplayMeansNoInputIsReported) {
    // Tests run without a usable display; the X source then fails every
    // reading and the monitor answers from its recorded value.
    if (const char* d = std::getenv("DISPLAY"); d != nullptr && *d != '\0') GTEST_SKIP() << "a display is set";
    auto x11 = yrt::make_x11_input_source();
    std::uint32_t s = 0;
    EXPECT_FALSE(x11->last_input_seconds(s));
    yrt::idle_monitor m(*x11);
    EXPECT_FALSE(m.input_since_mark(true));
}

TEST_F(IdleMonitorTest, TheFirstSourceThatAnswersIsTaken) {
    fake_input first, second;
    first.works = false;
    first.seconds = 10;
    second.seconds = 20;
    yrt::first_answer_input_source both({&first, nullptr, &second});
    std::uint32_t s = 0;
    ASSERT_TRUE(both.last_input_seconds(s));
    EXPECT_EQ(s, 20u);
    first.works = true;
    ASSERT_TRUE(both.last_input_seconds(s));
    EXPECT_EQ(s, 10u);
    first.works = second.works = false;
    EXPECT_FALSE(both.last_input_seconds(s));
}

// The desktop as Debian's GNOME on Wayland has it: an X server for X programs
// without the screen-saver extension, and the idle monitor on the session bus.
TEST_F(IdleMonitorTest, TheDesktopIsAskedInTurnAndTheProgramsOwnInputComesLast) {
    kdtest::virtual_display without_extension, with_extension;
    kdtest::fake_idle_desktop desktop;
    std::string why;
    if (!without_extension.start({"-extension", "MIT-SCREEN-SAVER"}, why) || !with_extension.start({}, why) ||
        !desktop.start("mutter", 5000, why))
        KD_FIXTURE_SKIP(why);
    kdtest::scoped_env bus("DBUS_SESSION_BUS_ADDRESS", desktop.address());
    fake_input events;
    events.seconds = 42;
    std::uint32_t s = 0;
    {
        // The X server cannot tell: the desktop's monitor does (5 s idle at 3600 s).
        kdtest::scoped_env display("DISPLAY", without_extension.name());
        auto source = yrt::make_desktop_input_source(true, events);
        ASSERT_TRUE(source->last_input_seconds(s));
        EXPECT_EQ(s, 3595u);
        // Neither can tell any more: the program's own input.
        desktop.stop_monitor();
        ASSERT_TRUE(source->last_input_seconds(s));
        EXPECT_EQ(s, 42u);
    }
    {
        // An X server that can tell is asked first.
        kdtest::scoped_env display("DISPLAY", with_extension.name());
        auto source = yrt::make_desktop_input_source(true, events);
        ASSERT_TRUE(source->last_input_seconds(s));
        EXPECT_GE(s, 3500u);
        EXPECT_NE(s, 42u);
        // Off the X server (Wayland) it is not asked at all.
        auto wayland = yrt::make_desktop_input_source(false, events);
        ASSERT_TRUE(wayland->last_input_seconds(s));
        EXPECT_EQ(s, 42u);
    }
}

// One answer of the desktop's monitor that comes too late must not be taken
// for input: the program's own last event (the click that started the job)
// counts on a clock of its own and is never compared with the desktop's mark.
TEST_F(IdleMonitorTest, ASlowAnswerOfTheDesktopIsNoInputAndTheSourceChangesOnlyWithTheMark) {
    kdtest::fake_idle_desktop desktop;
    std::string why;
    if (!desktop.start("mutter", 5000, why, true)) KD_FIXTURE_SKIP(why);
    kdtest::scoped_env bus("DBUS_SESSION_BUS_ADDRESS", desktop.address());
    fake_input events;
    events.seconds = 3599;  // the click on Start, after the desktop's last input at 3595 s
    auto source = yrt::make_desktop_input_source(false, events);
    yrt::idle_monitor m(*source);  // marked with the desktop's 3595

    desktop.answer_slowly(true);
    EXPECT_FALSE(m.input_since_mark(false));  // the desktop did not answer: no input
    desktop.answer_slowly(false);
    EXPECT_FALSE(m.input_since_mark(false));
    events.seconds = 3600;  // the program's own events alone say nothing while the desktop answers
    EXPECT_FALSE(m.input_since_mark(false));

    // A mark renewed while the desktop is slow is the program's own from then on.
    desktop.answer_slowly(true);
    EXPECT_FALSE(m.input_since_mark(true));
    desktop.answer_slowly(false);
    EXPECT_FALSE(m.input_since_mark(false));  // the desktop's 3595 is not compared with 3600
    events.seconds = 3601;
    EXPECT_TRUE(m.input_since_mark(false));
    // Renewed while the desktop answers: the desktop's again.
    EXPECT_TRUE(m.input_since_mark(true));
    events.seconds = 3700;
    EXPECT_FALSE(m.input_since_mark(false));
}

}  // namespace
