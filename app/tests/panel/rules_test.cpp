// The job panel's rules without a window: what each job type and state
// shows, the animation's pictures, the analysis sweep, the progress, the totals text, the throttle decision and
// the program's own idle source.
#include <gtest/gtest.h>

#include <kdtest/desktop.h>
#include <kdtest/process.h>
#include <kdtest/skip.h>

#include <QKeyEvent>
#include <QWidget>

#include <corvo/clock.h>
#include <engine/vocabulary.h>
#include <kdura/images.h>
#include <kdura/text_keys.h>

#include "panel_support.h"
#include "wiper_idle.h"
#include "wiper_rules.h"

namespace kdura {
namespace {

std::u16string key(const char16_t* k) {
    return k ? std::u16string(k) : std::u16string();
}

TEST(PanelRules, EachStateShowsItsHeadlineDetailAndPicture) {
    using kind = state_look::title_kind;
    namespace k = text_keys;
    const struct {
        job_state state;
        kind title;
        const char16_t* title_key;
        const char16_t* detail_key;
        bool asks;
        const char* still;
    } cases[] = {
        {state_idle, kind::fixed, k::WIPER_DEFAULT_TOP_LAB, nullptr, false, images::icon_start},
        {state_ready, kind::confirm, nullptr, nullptr, true, nullptr},
        {state_analysing, kind::fixed, k::WIPER_ANALYZING_TOP_LAB, nullptr, false, nullptr},
        {state_waiting, kind::confirm, nullptr, nullptr, true, nullptr},
        {state_wiping, kind::working, nullptr, nullptr, false, nullptr},
        {state_removing, kind::fixed, k::WIPER_FINALIZING_TOP_LAB, nullptr, false, nullptr},
        {state_aborting, kind::fixed, k::WIPER_CSPACE_ABORTING_TOP_LAB, nullptr, false, nullptr},
        {state_finished, kind::fixed, k::WIPER_SUCCESS_TOP_LAB, k::WIPER_SUCCESS_DETAIL_LAB, false, images::icon_check},
        {state_finished_warnings, kind::fixed, k::WIPER_PARTIAL_TOP_LAB, k::WIPER_PARTIAL_DETAIL_LAB, false,
         images::icon_warn},
        {state_failed, kind::fixed, k::WIPER_FAILED_TOP_LAB, k::WIPER_FAILED_DETAIL_LAB, false, images::icon_error},
        {state_aborted, kind::fixed, k::WIPER_ABORTED_TOP_LAB, k::WIPER_ABORTED_DETAIL_LAB, false, images::icon_error},
        // Unknown states show as failed.
        {static_cast<job_state>(-1), kind::fixed, k::WIPER_FAILED_TOP_LAB, k::WIPER_FAILED_DETAIL_LAB, false,
         images::icon_error},
        {static_cast<job_state>(11), kind::fixed, k::WIPER_FAILED_TOP_LAB, k::WIPER_FAILED_DETAIL_LAB, false,
         images::icon_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << to_number(c.state));
        const state_look look = look_of_state(c.state, false);
        EXPECT_EQ(look.title, c.title);
        EXPECT_EQ(key(look.title_key), key(c.title_key));
        EXPECT_EQ(key(look.detail_key), key(c.detail_key));
        EXPECT_EQ(look.asks_confirmation, c.asks);
        EXPECT_STREQ(look.still, c.still);
    }
    // An elevated program shows the administrator's picture when idle, and only then.
    EXPECT_STREQ(look_of_state(state_idle, true).still, images::icon_admin);
    EXPECT_STREQ(look_of_state(state_finished, true).still, images::icon_check);
}

TEST(PanelRules, EachJobTypeHasItsHeadlinesAndAnimation) {
    namespace k = text_keys;
    const struct {
        job_type type;
        const char16_t* confirm_key;
        const char16_t* working_key;
        const char* animation;
        int frames;
    } cases[] = {
        {job_wipe_files, k::WIPER_WFILE_CONFIRM_TOP_LAB, k::WIPER_WFILE_WORKING_TOP_LAB, images::files_animation,
         -images::files_frames},
        {job_wipe_drive, k::WIPER_WDRIVE_CONFIRM_TOP_LAB, k::WIPER_WDRIVE_WORKING_TOP_LAB, images::volume_animation,
         -images::volume_frames},
        {job_clean_space, k::WIPER_CSPACE_CONFIRM_TOP_LAB, k::WIPER_CSPACE_WORKING_TOP_LAB, images::clean_animation,
         images::clean_frames},
        {job_none, nullptr, nullptr, nullptr, 0},
        {static_cast<job_type>(7), nullptr, nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << to_number(c.type));
        const job_look look = look_of_job(c.type);
        EXPECT_EQ(key(look.confirm_title), key(c.confirm_key));
        EXPECT_EQ(key(look.working_title), key(c.working_key));
        EXPECT_STREQ(look.animation, c.animation);
        EXPECT_EQ(look.frames, c.frames);
    }
}

TEST(PanelRules, AnimationsRunThroughTheirPicturesInTheirOrder) {
    // A files job (8 pictures back and forth) and a clean job (16 in a cycle),
    // from the first step after the state change.
    const int files[] = {0, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 6, 5};
    for (int frame = 0; frame < static_cast<int>(std::size(files)); ++frame)
        EXPECT_EQ(animation_index(frame, -8), files[frame]) << "frame " << frame;
    for (int frame = 0; frame < 40; ++frame) EXPECT_EQ(animation_index(frame, 16), frame % 16) << "frame " << frame;
    // Negative steps count by their size; still pictures have only one.
    EXPECT_EQ(animation_index(-3, 16), 3);
    for (int frames : {-1, 0, 1}) EXPECT_EQ(animation_index(5, frames), 0);
    EXPECT_EQ(animation_index(1, -2), 0);
    EXPECT_EQ(animation_index(2, -2), 1);
}

TEST(PanelRules, TheFrameNumberGoesBeforeTheExtension) {
    EXPECT_EQ(animation_picture(QStringLiteral(":/main/files_idx.png"), 3), QStringLiteral(":/main/files_idx3.png"));
    EXPECT_EQ(animation_picture(QStringLiteral(":/main/clean_idx.png"), 15), QStringLiteral(":/main/clean_idx15.png"));
    // Without a name or an extension the path stays as it is.
    EXPECT_EQ(animation_picture(QStringLiteral(":/main/picture"), 2), QStringLiteral(":/main/picture"));
    // Every frame of every animation is a picture of the program.
    for (auto [path, frames] : {std::pair{":/main/files_idx.png", 8}, std::pair{":/main/volume_idx.png", 8},
                                std::pair{":/main/clean_idx.png", 16}})
        for (int i = 0; i < frames; ++i)
            EXPECT_FALSE(QPixmap(animation_picture(QString::fromLatin1(path), i)).isNull()) << path << " " << i;
}

TEST(PanelRules, TheAnalysisSweepFillsAndEmptiesOnceEveryTwoSeconds) {
    const struct {
        std::uint64_t now;
        int value;
        bool inverted;
    } cases[] = {
        {0, 0, false},    {500, 50, false}, {999, 100, false}, {1000, 100, true},
        {1500, 50, true}, {1999, 1, true},  {2000, 0, false},  {1700000001000ull, 100, true},
    };
    for (const auto& c : cases) {
        const sweep s = analysis_sweep(c.now);
        EXPECT_EQ(s.value, c.value) << c.now;
        EXPECT_EQ(s.inverted, c.inverted) << c.now;
    }
}

TEST(PanelRules, ProgressIsAWholePercentThatNeverPassesFull) {
    EXPECT_EQ(progress_percent(0, 0), 0);
    EXPECT_EQ(progress_percent(5, 0), 0);
    EXPECT_EQ(progress_percent(1, 3), 33);
    EXPECT_EQ(progress_percent(2, 3), 66);
    EXPECT_EQ(progress_percent(3, 3), 100);
    EXPECT_EQ(progress_percent(7, 3), 100);
    // Sizes whose hundredfold does not fit in 64 bits.
    EXPECT_EQ(progress_percent(UINT64_MAX / 2, UINT64_MAX), 49);
    EXPECT_EQ(progress_percent(UINT64_MAX, UINT64_MAX), 100);
}

TEST(PanelRules, TotalsNameTheSizeThePassesAndTheItemsOfAFilesJob) {
    english();
    job_status s;
    s.type = job_wipe_files;
    s.approximate_size = 1536;
    s.passes = 7;
    s.directories = 3;
    s.files = 1;
    EXPECT_EQ(totals_text(s), u"1.5 KB \u00D7 7 (3 Folders, 1 File)");
    s.passes = 1;
    s.directories = 1;
    s.files = 0;
    EXPECT_EQ(totals_text(s), u"1.5 KB (1 Folder)");
    s.directories = 0;
    s.files = 2;
    EXPECT_EQ(totals_text(s), u"1.5 KB (2 Files)");
    s.files = 0;
    EXPECT_EQ(totals_text(s), u"1.5 KB");
    // A free-space clean counts no items.
    job_status clean;
    clean.type = job_clean_space;
    clean.approximate_size = 1048576;
    clean.passes = 2;
    clean.files = 4;
    EXPECT_EQ(totals_text(clean), u"1 MB \u00D7 2");
    select_language(u"fr");
    EXPECT_EQ(totals_text(s), u"1.5 Ko");
    s.directories = 2;
    EXPECT_EQ(totals_text(s), corvo::wstring(u"1.5 Ko (2 ") + kdura::tr(text_keys::MISC_DIRECTORIES_TEXT) + u")");
    select_language(u"en");
}

TEST(PanelRules, SizesAndRatesTakeTheUnitsOfTheLanguage) {
    english();
    const struct {
        const char16_t* language;
        std::uint64_t bytes;
        const char16_t* size;
        const char16_t* rate;
    } rows[] = {
        {u"en", 6, u"6 bytes", u"6 bytes / sec "},
        {u"en", 1572864, u"1.5 MB", u"1.5 MB / sec "},
        {u"es", 6, u"6 bytes", u"6 bytes / s "},
        {u"es", 1536, u"1.5 KB", u"1.5 KB / s "},
        {u"fr", 6, u"6 octets", u"6 octets / s "},
        {u"fr", 1536, u"1.5 Ko", u"1.5 Ko / s "},
        {u"fr", 3221225472, u"3 Go", u"3 Go / s "},
        {u"fr", UINT64_MAX, u"15.9 Eo", u"15.9 Eo / s "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(QString::fromUtf16(row.language).toStdString() + " " + std::to_string(row.bytes));
        select_language(row.language);
        EXPECT_EQ(size_text(row.bytes), row.size);
        EXPECT_EQ(rate_text(row.bytes), row.rate);
    }
    select_language(u"en");
}

// The throttle decision on a clock and an input source that move only when told.
class ThrottleDecision : public testing::Test {
protected:
    corvo::manual_clock clock_{1700000000000ull, 5000000};
    corvo::scoped_clock installed_{clock_};
    fake_input input_;
    std::unique_ptr<yrt::idle_monitor> idle_ = std::make_unique<yrt::idle_monitor>(input_);
};

TEST_F(ThrottleDecision, HighNeverAndLowAlwaysSlowTheJob) {
    input_.input_at(100);  // input since the mark: only Automatic would look
    for (bool active : {false, true}) {
        EXPECT_FALSE(wants_throttle(false, false, active, 60, *idle_));
        EXPECT_TRUE(wants_throttle(false, true, active, 60, *idle_));
    }
}

TEST_F(ThrottleDecision, AutomaticSlowsTheJobWhileTheUserWorksInOtherPrograms) {
    // No input since the mark: full speed.
    EXPECT_FALSE(wants_throttle(true, false, false, 60, *idle_));
    // Input elsewhere since the mark: slowed at the next check.
    input_.input_at(5010);
    clock_.advance(10000);
    EXPECT_TRUE(wants_throttle(true, false, false, 60, *idle_));
    // One of our windows is active: the user works with us, full speed.
    EXPECT_FALSE(wants_throttle(true, false, true, 60, *idle_));
    // Still slowed until the mark is renewed, 60 s after it was set...
    clock_.advance(49000);
    EXPECT_TRUE(wants_throttle(true, false, false, 60, *idle_));
    // ...where the renewal itself still sees the input since the old mark...
    clock_.advance(1000);
    EXPECT_EQ(idle_->seconds_since_mark(), 60u);
    EXPECT_TRUE(wants_throttle(true, false, false, 60, *idle_));
    // ...and from then on, without new input, the job runs at full speed.
    clock_.advance(1000);
    EXPECT_FALSE(wants_throttle(true, false, false, 60, *idle_));
    clock_.advance(70000);
    EXPECT_FALSE(wants_throttle(true, false, false, 60, *idle_));
    // New input after the renewal slows it again.
    input_.input_at(5200);
    EXPECT_TRUE(wants_throttle(true, false, false, 60, *idle_));
}

TEST_F(ThrottleDecision, AnIdleTimeoutOfZeroRenewsTheMarkAtEveryCheck) {
    input_.input_at(1);
    EXPECT_TRUE(wants_throttle(true, false, false, 0, *idle_));
    EXPECT_FALSE(wants_throttle(true, false, false, 0, *idle_));
}

TEST(ProgramIdleSource, OnlyKeysAndThePointerCountAsInput) {
    corvo::manual_clock clock(1700000000000ull, 7000000);
    corvo::scoped_clock installed(clock);
    event_input_source source;
    QWidget target;
    target.installEventFilter(&source);
    std::uint32_t seconds = 99;
    ASSERT_TRUE(source.last_input_seconds(seconds));
    EXPECT_EQ(seconds, 0u);

    QEvent paint(QEvent::Paint);
    clock.advance(3000);
    source.eventFilter(&target, &paint);
    source.last_input_seconds(seconds);
    EXPECT_EQ(seconds, 0u);

    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    source.eventFilter(&target, &key);
    source.last_input_seconds(seconds);
    EXPECT_EQ(seconds, 7003u);

    // Through the idle monitor, as the throttle asks it.
    yrt::idle_monitor idle(source);
    EXPECT_FALSE(idle.input_since_mark(false));
    clock.advance(2000);
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    source.eventFilter(&target, &click);
    EXPECT_TRUE(idle.input_since_mark(true));
    EXPECT_FALSE(idle.input_since_mark(false));

    for (QEvent::Type t : {QEvent::Timer, QEvent::Enter, QEvent::FocusIn, QEvent::Resize})
        EXPECT_FALSE(is_user_input_event(QEvent(t))) << t;
    for (QEvent::Type t : {QEvent::KeyRelease, QEvent::MouseMove, QEvent::MouseButtonRelease, QEvent::Wheel})
        EXPECT_TRUE(is_user_input_event(QEvent(t))) << t;
}

TEST(ProgramIdleSource, OffscreenThePanelGoesByTheProgramsOwnEvents) {
    // The tests run offscreen: no X server to ask, so the monitor must see
    // the application's own input.
    ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // Nor a desktop on a session bus.
    kdtest::scoped_env no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-kdtest-bus/socket");
    corvo::manual_clock clock(1700000000000ull, 9000000);
    corvo::scoped_clock installed(clock);
    yrt::idle_monitor& idle = program_idle_monitor();
    idle.input_since_mark(true);
    EXPECT_FALSE(idle.input_since_mark(false));
    clock.advance(5000);
    QWidget window;
    QTest::keyClick(&window, Qt::Key_B);
    EXPECT_TRUE(idle.input_since_mark(false));
}

TEST(ProgramIdleSource, OffTheXServerTheDesktopsIdleMonitorTellsOfInputElsewhere) {
    // As on GNOME on Wayland: the desktop's monitor on the session bus says
    // the user works (idle 0 ms) while this program gets no event at all.
    ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    kdtest::fake_idle_desktop desktop;
    std::string why;
    if (!desktop.start("mutter", 0, why)) KD_FIXTURE_SKIP(why);
    kdtest::scoped_env bus("DBUS_SESSION_BUS_ADDRESS", desktop.address());
    corvo::manual_clock clock(1700000000000ull, 9000000);
    corvo::scoped_clock installed(clock);
    yrt::idle_monitor& idle = program_idle_monitor();
    idle.input_since_mark(true);
    clock.advance(5000);
    EXPECT_TRUE(idle.input_since_mark(true));
    // Once the monitor is gone, the program's own events count again from
    // the next mark: until then nothing is compared with the desktop's.
    desktop.stop_monitor();
    clock.advance(5000);
    EXPECT_FALSE(idle.input_since_mark(false));
    EXPECT_FALSE(idle.input_since_mark(true));
    QWidget window;
    QTest::keyClick(&window, Qt::Key_B);
    EXPECT_TRUE(idle.input_since_mark(false));
}

}  // namespace
}  // namespace kdura
