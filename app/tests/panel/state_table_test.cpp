// The panel's controls at every job state it shows, in the full and the
// compact window, for jobs that end in each final state; the empty-trash box
// of free-space cleans; and the progress, speed, time and totals texts.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <corvo/clock.h>
#include <engine/vocabulary.h>
#include <kdtest/mounts.h>
#include <kdtest/temp_dir.h>
#include <kdtest/skip.h>
#include <kdura/images.h>

#include "app_manager_peer.h"
#include "panel_support.h"

namespace kdura {
namespace {

// What the user sees of the controls at one state.
struct controls {
    bool scheme, wipe, reset_pause, active, shutdown, option_shown, option_enabled;
    const char16_t* abort_text;
    const char16_t* reset_pause_text;
    bool operator==(const controls&) const = default;
};

std::ostream& operator<<(std::ostream& os, const controls& c) {
    return os << "scheme " << c.scheme << " wipe " << c.wipe << " reset/pause " << c.reset_pause << " active "
              << c.active << " shutdown " << c.shutdown << " option " << c.option_shown << "/" << c.option_enabled
              << " abort '" << to_qstring(c.abort_text).toStdString() << "' reset/pause '"
              << to_qstring(c.reset_pause_text).toStdString() << "'";
}

// The table of the panel's controls by state, for a job that is not a
// free-space clean.
controls expected(job_state state, bool full) {
    using namespace text_keys;
    switch (state) {
        case state_idle:
            return {true,  false,           false,
                    false, false,           false,
                    false, WIPER_CLOSE_BTN, full ? WIPER_RESET_BTN : WIPER_PAUSE_BTN};
        case state_ready:
        case state_waiting:
            return {true, true, false, true, true, false, false, WIPER_ABORT_BTN, WIPER_PAUSE_BTN};
        case state_analysing:
            return {true, false, false, true, false, false, false, WIPER_ABORT_BTN, WIPER_PAUSE_BTN};
        case state_wiping:
        case state_removing:
        case state_aborting:
            return {false, false, true, true, true, false, false, WIPER_ABORT_BTN, WIPER_PAUSE_BTN};
        default:
            return {false, false,           full,
                    false, false,           false,
                    false, WIPER_CLOSE_BTN, full ? WIPER_RESET_BTN : WIPER_PAUSE_BTN};
    }
}

// Paused jobs show "Resume" instead of "Pause".
controls seen(QWidget& panel, WiperWidgetTestPeer& peer) {
    auto on = [&](const char* name) { return child<QWidget>(panel, name)->isEnabled(); };
    auto* option = child<QCheckBox>(panel, "option_chk");
    static const std::map<QString, const char16_t*> texts = [] {
        std::map<QString, const char16_t*> m;
        for (const char16_t* key : {text_keys::WIPER_CLOSE_BTN, text_keys::WIPER_ABORT_BTN, text_keys::WIPER_RESET_BTN,
                                    text_keys::WIPER_PAUSE_BTN, text_keys::WIPER_RESUME_BTN})
            m[text_of(key)] = key;
        return m;
    }();
    auto key_of = [&](const char* name) {
        const auto it = texts.find(child<QAbstractButton>(panel, name)->text());
        return it == texts.end() ? u"?" : it->second;
    };
    return {on("scheme_cmb"),         on("wipe_btn"),      on("reset_pause_btn"), peer.job_active(),
            on("shutdown_chk"),       !option->isHidden(), option->isEnabled(),   key_of("abort_close_btn"),
            key_of("reset_pause_btn")};
}

struct sighting {
    job_state state;
    controls c;
    bool polling;
    bool shutdown_checked;
    QString title_progress;
};

class StateTable : public testing::Test {
protected:
    void SetUp() override {
        english();
        plain_settings();
        AppManagerTestPeer::reset();
    }
    void TearDown() override { AppManagerTestPeer::reset(); }

    // Records the controls at every state the panel shows from now on.
    void watch(WiperWidget& panel) {
        auto peer = std::make_shared<WiperWidgetTestPeer>(panel);
        WiperWidgetTestPeer(panel).on_state_shown([this, &panel, peer](job_state state) {
            seen_.push_back({state, seen(panel, *peer), peer->polling(),
                             child<QCheckBox>(panel, "shutdown_chk")->isChecked(), panel.title_progress_text()});
        });
    }

    // Runs one job on paths to its end; between the wait and the end, what
    // the job needs (start, pause and abort, a file taken away).
    void run_job(WiperWidget& panel, const std::vector<std::string>& paths, const std::function<void()>& at_wait,
                 bool start = true) {
        WiperWidgetTestPeer peer(panel);
        panel.start_job(job_wipe_files, path_list(paths));
        ASSERT_TRUE(
            wait_until([&] { return peer.last_state() == state_waiting || is_final_state(peer.last_state()); }));
        if (is_final_state(peer.last_state())) return;
        if (at_wait) at_wait();
        if (start && peer.last_state() == state_waiting) child<QAbstractButton>(panel, "wipe_btn")->click();
        ASSERT_TRUE(wait_until([&] { return is_final_state(peer.last_state()) && !peer.polling(); }));
    }

    void check_all(bool full) {
        ASSERT_FALSE(seen_.empty());
        for (const sighting& s : seen_) {
            SCOPED_TRACE(testing::Message() << "state " << to_number(s.state) << (full ? " full" : " compact"));
            controls want = expected(s.state, full);
            if (s.c.reset_pause_text == text_keys::WIPER_RESUME_BTN && s.state >= state_wiping &&
                s.state <= state_aborting)
                want.reset_pause_text = text_keys::WIPER_RESUME_BTN;  // shown while paused
            EXPECT_EQ(s.c, want);
            if (!is_final_state(s.state)) {
                EXPECT_EQ(s.polling,
                          s.state == state_analysing || (s.state >= state_wiping && s.state <= state_aborting));
            }
            if (s.state == state_idle || s.state == state_analysing) {
                EXPECT_FALSE(s.shutdown_checked);
            }
            switch (s.state) {
                case state_wiping:
                case state_removing:
                    EXPECT_TRUE(s.title_progress.endsWith(QLatin1Char('%')) ||
                                s.title_progress == text_of(text_keys::WIPER_PAUSED_TEXT))
                        << s.title_progress.toStdString();
                    break;
                case state_finished:
                case state_finished_warnings:
                    EXPECT_EQ(s.title_progress, text_of(text_keys::MISC_DONE_TEXT));
                    break;
                case state_failed:
                    EXPECT_EQ(s.title_progress, text_of(text_keys::MISC_FAILED_TEXT));
                    break;
                default:
                    EXPECT_TRUE(s.title_progress.isEmpty()) << s.title_progress.toStdString();
            }
        }
    }

    // The volume of a free-space clean: a small tmpfs at volume_ in the
    // private mount namespace, cleaned with zeros. Skips the test where root
    // or tmpfs is missing.
    void mount_volume() {
        std::string why;
        if (!kdtest::private_mounts(why)) KD_FIXTURE_SKIP(why);
        ASSERT_EQ(::mkdir(volume_.c_str(), 0700), 0);
        if (!kdtest::mount_tmpfs(volume_, 1u << 20, why)) KD_FIXTURE_SKIP(why);
        main_settings().set_default_scheme(scheme_zero);
    }

    std::set<job_state> states_seen() const {
        std::set<job_state> states;
        for (const auto& s : seen_) states.insert(s.state);
        return states;
    }

    kdtest::temp_dir dir_;
    const std::string volume_ = dir_ / "volume";
    fake_seams seams_;
    std::vector<sighting> seen_;
};

TEST_F(StateTable, TheFullWindowsControlsFollowTheStateThroughEveryKindOfEnd) {
    const std::string folder = dir_ / "folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    for (int i = 0; i < 40; ++i) make_file(folder + "/f" + std::to_string(i), 64 * 1024);
    WiperWidget panel;
    WiperWidgetTestPeer peer(panel);
    watch(panel);
    panel.update_state(true);

    // Finished.
    run_job(panel, {folder}, {});
    EXPECT_EQ(peer.last_state(), state_finished);
    EXPECT_FALSE(kdtest::exists_nofollow(folder));
    child<QAbstractButton>(panel, "reset_pause_btn")->click();
    EXPECT_EQ(peer.last_state(), state_idle);

    // Finished with warnings: one of two files goes away before the start.
    const std::string a = dir_ / "a", b = dir_ / "b";
    make_file(a, 1000);
    make_file(b, 1000);
    run_job(panel, {a, b}, [&] { ::unlink(b.c_str()); });
    EXPECT_EQ(peer.last_state(), state_finished_warnings);
    EXPECT_FALSE(kdtest::exists_nofollow(a));

    // Aborted while wiping (paused at its first checkpoint).
    const std::string big = dir_ / "big";
    make_file(big, 32u << 20);
    run_job(
        panel, {big},
        [&] {
            // Paused before the start, so that the worker holds at its first
            // checkpoint however late this thread runs again.
            QTest::qWait(200);
            ASSERT_EQ(WiperWidgetTestPeer(panel).engine().pause(), err_ok);
            child<QAbstractButton>(panel, "wipe_btn")->click();
            QTest::qWait(200);
            child<QAbstractButton>(panel, "abort_close_btn")->click();
        },
        false);
    EXPECT_EQ(peer.last_state(), state_aborted);

    // Failed: nothing there to wipe.
    run_job(panel, {dir_ / "missing"}, {});
    EXPECT_EQ(peer.last_state(), state_failed);
    child<QAbstractButton>(panel, "reset_pause_btn")->click();

    const std::set<job_state> states = states_seen();
    for (job_state s : {state_idle, state_analysing, state_waiting, state_wiping, state_finished,
                        state_finished_warnings, state_aborted, state_failed})
        EXPECT_TRUE(states.count(s)) << "state " << to_number(s) << " was never shown";
    check_all(true);
}

TEST_F(StateTable, TheCompactWindowsControlsFollowTheStateAndItsJobCannotBeReset) {
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(dir_ / ("f" + std::to_string(i)));
        make_file(files.back(), 4096);
    }
    started_window window(request_words(1, path_list(files)));
    auto* panel = window->findChild<WiperWidget*>();
    ASSERT_NE(panel, nullptr);
    WiperWidgetTestPeer peer(*panel);
    watch(*panel);
    panel->update_state(true);
    ASSERT_TRUE(wait_until([&] { return peer.last_state() == state_waiting; }));
    child<QAbstractButton>(*panel, "wipe_btn")->click();
    ASSERT_TRUE(wait_until([&] { return is_final_state(peer.last_state()) && !peer.polling(); }));
    EXPECT_EQ(peer.last_state(), state_finished);
    EXPECT_FALSE(child<QWidget>(*panel, "reset_pause_btn")->isEnabled());
    const std::set<job_state> states = states_seen();
    for (job_state s : {state_waiting, state_wiping, state_finished}) EXPECT_TRUE(states.count(s)) << to_number(s);
    check_all(false);
}

TEST_F(StateTable, TheEmptyTrashBoxBelongsToFreeSpaceCleansAndKeepsTheLastChoice) {
    mount_volume();
    if (HasFatalFailure() || IsSkipped()) return;

    WiperWidget panel;
    WiperWidgetTestPeer peer(panel);
    auto* option = child<QCheckBox>(panel, "option_chk");
    EXPECT_TRUE(option->isHidden());
    std::vector<std::pair<job_state, std::pair<bool, bool>>> shown;  // state, (visible, enabled)
    peer.on_state_shown([&](job_state s) { shown.push_back({s, {!option->isHidden(), option->isEnabled()}}); });

    panel.start_job(job_clean_space, path_list({volume_}));
    // The box is what the panel shows of the job: read once the job waits.
    ASSERT_TRUE(wait_until([&] { return peer.last_state() == state_waiting; }));
    EXPECT_FALSE(option->isHidden());
    EXPECT_TRUE(option->isChecked());  // the first clean of a run empties the trash
    EXPECT_EQ(option->text(), text_of(text_keys::WIPER_EMPTY_TRASH_CHK));
    EXPECT_TRUE(option->isEnabled());
    ASSERT_TRUE(option->isChecked());  // else the click below would choose the opposite
    option->click();  // the user keeps the trash this time
    EXPECT_FALSE(option->isChecked());
    child<QAbstractButton>(panel, "wipe_btn")->click();
    ASSERT_TRUE(wait_until([&] { return is_final_state(peer.last_state()) && !peer.polling(); }));
    EXPECT_EQ(peer.last_state(), state_finished) << peer.log_text().toStdString();
    EXPECT_TRUE(peer.log_text().contains(QStringLiteral("Cleaning Volume: ")));
    EXPECT_FALSE(peer.log_text().contains(QStringLiteral("Empty Trash: ")));
    for (const auto& [state, box] : shown) {
        SCOPED_TRACE(testing::Message() << "state " << to_number(state));
        EXPECT_TRUE(box.first);
        EXPECT_EQ(box.second, state >= state_ready && state <= state_waiting);
    }
    // Reset hides it; the next clean starts from the last choice.
    child<QAbstractButton>(panel, "reset_pause_btn")->click();
    EXPECT_TRUE(option->isHidden());
    panel.start_job(job_clean_space, path_list({volume_}));
    ASSERT_TRUE(wait_until([&] { return peer.last_state() == state_waiting; }));
    EXPECT_FALSE(option->isHidden());
    EXPECT_FALSE(option->isChecked());
    // A files job has no such box.
    make_file(dir_ / "a", 100);
    panel.start_job(job_wipe_files, path_list({dir_ / "a"}));
    EXPECT_TRUE(option->isHidden());
    ASSERT_TRUE(wait_until([&] { return peer.last_state() == state_waiting; }));
    EXPECT_TRUE(option->isHidden());
}

// A clean whose analysis is over before the panel first looks at it: the box
// it shows at the wait is the choice the job was given, whichever it is and
// whatever an earlier job left in the box.
TEST_F(StateTable, AnEmptyTrashBoxFirstShownAtTheWaitShowsTheJobsChoice) {
    mount_volume();
    if (HasFatalFailure() || IsSkipped()) return;

    WiperWidget panel;
    WiperWidgetTestPeer peer(panel);
    auto* option = child<QCheckBox>(panel, "option_chk");
    kdengine& engine = peer.engine();
    // The job the panel would start with its choice, analysed to the wait
    // before the panel's first look.
    auto first_look_at_wait = [&](bool choice) {
        SCOPED_TRACE(testing::Message() << "empty the trash: " << choice);
        option->setChecked(!choice);
        job_options options;
        options.type = job_clean_space;
        options.scheme = scheme_zero;
        options.empty_recycle_bin = choice;
        engine.reset();
        ASSERT_EQ(engine.set_job(path_list({volume_}), options, corvo::wstring(1, u'\0')), err_ok);
        ASSERT_EQ(engine.start_analysis(), err_ok);
        ASSERT_TRUE(wait_until([&] { return engine.state() == state_waiting; }));
        peer.update_state(true);
        ASSERT_EQ(peer.last_state(), state_waiting);
        EXPECT_FALSE(option->isHidden());
        EXPECT_EQ(option->isChecked(), choice);
        ASSERT_EQ(engine.abort(), err_ok);
        ASSERT_TRUE(wait_until([&] {
            peer.update_state(false);
            return is_final_state(peer.last_state()) && !peer.polling();
        }));
    };

    first_look_at_wait(true);  // a run's first clean empties the trash
    // The user keeps the trash in a clean of the panel's own.
    panel.start_job(job_clean_space, path_list({volume_}));
    ASSERT_TRUE(wait_until([&] { return peer.last_state() == state_waiting; }));
    ASSERT_TRUE(option->isChecked());
    option->click();
    child<QAbstractButton>(panel, "abort_close_btn")->click();
    ASSERT_TRUE(wait_until([&] { return is_final_state(peer.last_state()) && !peer.polling(); }));
    first_look_at_wait(false);
}

// The moving texts, fed with records of the engine's kind on a clock of our own.
class ProgressTexts : public testing::Test {
protected:
    void TearDown() override { AppManagerTestPeer::reset(); }

    static job_status wiping(std::int32_t rate) {
        job_status s;
        s.type = job_wipe_files;
        s.state = state_wiping;
        s.approximate_size = 4096;
        s.passes = 1;
        s.files = 1;
        s.total_work = 4096;
        s.bytes_done = 1024;
        s.current_rate = rate;
        s.time_left = 3725;
        return s;
    }
    QString speed() { return child<QLabel>(panel_, "speed_lab")->text(); }

    // The texts and settings come before the panel that reads them.
    bool prepared_ = (english(), plain_settings(), AppManagerTestPeer::reset(), true);
    corvo::manual_clock clock_{1700000000000ull, 1000000};
    corvo::scoped_clock installed_{clock_};
    fake_seams seams_;
    WiperWidget panel_;
    WiperWidgetTestPeer peer_{panel_};
};

TEST_F(ProgressTexts, TextsMoveAtMostOnceASecondAndTellTheTimeLeftAndTheTotals) {
    peer_.update_progress(wiping(2048), true);
    EXPECT_EQ(child<QLabel>(panel_, "time_lab")->text(), QStringLiteral("1 Hour, 2 Minutes"));
    EXPECT_EQ(child<QLabel>(panel_, "total_lab")->text(), QStringLiteral("4 KB (1 File)"));
    EXPECT_EQ(speed(), QStringLiteral("2 KB / sec "));
    EXPECT_EQ(child<QProgressBar>(panel_, "progress_bar")->value(), 25);
    // Within the second only the bar moves.
    job_status later = wiping(4096);
    later.bytes_done = 2048;
    later.time_left = 59;
    clock_.advance(999);
    peer_.update_progress(later, false);
    EXPECT_EQ(child<QProgressBar>(panel_, "progress_bar")->value(), 50);
    EXPECT_EQ(speed(), QStringLiteral("2 KB / sec "));
    clock_.advance(1);
    peer_.update_progress(later, false);
    EXPECT_EQ(speed(), QStringLiteral("4 KB / sec "));
    EXPECT_EQ(child<QLabel>(panel_, "time_lab")->text(), QStringLiteral("59 Seconds"));
    // Translated unit names, in lower case after the number as in running text.
    select_language(u"fr");
    panel_.retranslate();
    peer_.update_progress(wiping(1), true);
    EXPECT_EQ(child<QLabel>(panel_, "time_lab")->text(), QStringLiteral("1 heure, 2 minutes"));
    select_language(u"es");
    panel_.retranslate();
    peer_.update_progress(wiping(1), true);
    EXPECT_EQ(child<QLabel>(panel_, "time_lab")->text(), QStringLiteral("1 hora, 2 minutos"));
    select_language(u"en");
    panel_.retranslate();
    // A time left after the wipe or not known clears the label.
    job_status removing = wiping(1);
    removing.state = state_removing;
    peer_.update_progress(removing, true);
    EXPECT_TRUE(child<QLabel>(panel_, "time_lab")->text().isEmpty());
    job_status unknown = wiping(-1);
    unknown.time_left = -1;
    peer_.update_progress(unknown, true);
    EXPECT_TRUE(child<QLabel>(panel_, "time_lab")->text().isEmpty());
    EXPECT_TRUE(speed().isEmpty());
}

TEST_F(ProgressTexts, ARateStuckAtZeroForOver25SecondsShowsBuffering) {
    peer_.update_progress(wiping(0), true);
    EXPECT_EQ(speed(), QStringLiteral("0 bytes / sec "));
    clock_.advance(25000);
    peer_.update_progress(wiping(0), true);
    EXPECT_EQ(speed(), QStringLiteral("0 bytes / sec "));
    clock_.advance(1);
    peer_.update_progress(wiping(0), true);
    EXPECT_EQ(speed(), text_of(text_keys::MISC_BUFFERING_TEXT));
    // The first rate that moves brings the speed back at once.
    peer_.update_progress(wiping(512), true);
    EXPECT_EQ(speed(), QStringLiteral("512 bytes / sec "));
    clock_.advance(20000);
    peer_.update_progress(wiping(0), true);
    EXPECT_EQ(speed(), QStringLiteral("0 bytes / sec "));
}

TEST_F(ProgressTexts, LowPriorityIsNotedAtOnceAndHighRemovesTheNote) {
    const QString note = text_of(text_keys::WIPER_THROTTLED_LAB);
    child<QAbstractButton>(panel_, "background_btn")->click();
    EXPECT_EQ(peer_.engine().throttle(), 70);
    peer_.update_progress(wiping(1024), true);
    EXPECT_EQ(speed(), QStringLiteral("1 KB / sec ") + note);
    child<QAbstractButton>(panel_, "foreground_btn")->click();
    EXPECT_EQ(peer_.engine().throttle(), 100);
    peer_.update_progress(wiping(1024), true);
    EXPECT_EQ(speed(), QStringLiteral("1 KB / sec "));
    // Automatic with no input anywhere: full speed, and no timer without a job.
    child<QAbstractButton>(panel_, "auto_btn")->click();
    EXPECT_EQ(peer_.engine().throttle(), 100);
    EXPECT_FALSE(peer_.throttle_timer_running());
}

TEST_F(ProgressTexts, AutomaticFollowsTheUsersInputEverySecondWhileAJobIsSet) {
    kdtest::temp_dir dir;
    make_file(dir / "a", 100);
    panel_.start_job(job_wipe_files, path_list({dir / "a"}));
    // With a job set, a click on a priority starts the once-a-second check.
    child<QAbstractButton>(panel_, "auto_btn")->click();
    EXPECT_TRUE(peer_.throttle_timer_running());
    EXPECT_EQ(peer_.engine().throttle(), 100);
    // The user types in another program (no window of ours is active).
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    seams_.input.input_at(1000005);
    ASSERT_TRUE(wait_until([&] { return peer_.engine().throttle() == 70; }, 5000));
    // Low and High stop the timer; Automatic after a reset does not start it.
    child<QAbstractButton>(panel_, "foreground_btn")->click();
    EXPECT_FALSE(peer_.throttle_timer_running());
    EXPECT_EQ(peer_.engine().throttle(), 100);
    peer_.engine().reset();
    child<QAbstractButton>(panel_, "auto_btn")->click();
    EXPECT_FALSE(peer_.throttle_timer_running());
}

TEST_F(ProgressTexts, TheAnalysisSweepsWithoutTextAndAJobWithoutWorkStaysAtZero) {
    job_status analysing;
    analysing.type = job_wipe_files;
    analysing.state = state_analysing;
    auto* bar = child<QProgressBar>(panel_, "progress_bar");
    clock_.advance(1000000000ull - (clock_.now_ms() % 2000) + 1000);  // the middle of a period
    peer_.update_progress(analysing, true);
    EXPECT_FALSE(bar->isTextVisible());
    EXPECT_EQ(bar->value(), 100);
    EXPECT_TRUE(bar->invertedAppearance());
    clock_.advance(999);
    peer_.update_progress(analysing, false);
    EXPECT_EQ(bar->value(), 1);
    clock_.advance(1);
    peer_.update_progress(analysing, false);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(bar->invertedAppearance());

    job_status nothing = wiping(-1);
    nothing.total_work = 0;
    nothing.bytes_done = 0;
    peer_.update_progress(nothing, true);
    EXPECT_TRUE(bar->isTextVisible());
    EXPECT_EQ(bar->value(), 0);
    job_status idle;
    peer_.update_progress(idle, true);
    EXPECT_FALSE(bar->isTextVisible());
    EXPECT_TRUE(child<QLabel>(panel_, "total_lab")->text().isEmpty());
}

TEST(PanelPictures, PicturesComeFromTheAnimationAndAreFittedToTheirPlace) {
    english();
    AppManagerTestPeer::reset();
    fake_seams seams;
    WiperWidget panel;
    WiperWidgetTestPeer peer(panel);
    EXPECT_EQ(shown_picture(panel), resource_picture(QString::fromLatin1(images::icon_start)));
    peer.set_graphic(QString::fromLatin1(images::files_animation), 1, -8);
    EXPECT_EQ(shown_picture(panel), resource_picture(QStringLiteral(":/main/files_idx6.png")));
    peer.set_graphic(QString::fromLatin1(images::clean_animation), 17, 16);
    EXPECT_EQ(shown_picture(panel), resource_picture(QStringLiteral(":/main/clean_idx1.png")));
    // A bigger picture is scaled down to the label, keeping its shape.
    const QPixmap big(QString::fromLatin1(images::about_background));
    ASSERT_TRUE(big.width() > 64 || big.height() > 64);
    peer.set_graphic(QString::fromLatin1(images::about_background), 0, 0);
    const QImage shown = shown_picture(panel);
    EXPECT_TRUE(shown.width() == 64 || shown.height() == 64);
    EXPECT_LE(shown.width(), 64);
    EXPECT_LE(shown.height(), 64);
    EXPECT_NEAR(double(shown.width()) / shown.height(), double(big.width()) / big.height(), 0.05);
    peer.set_graphic(QString(), 0, 0);
    EXPECT_TRUE(shown_picture(panel).isNull());
    // An elevated program shows the administrator's picture when idle.
    start_facts elevated;
    elevated.elevated = true;
    WiperWidget elevated_panel(elevated);
    elevated_panel.update_state(true);
    EXPECT_EQ(shown_picture(elevated_panel), resource_picture(QString::fromLatin1(images::icon_admin)));
}

}  // namespace
}  // namespace kdura
