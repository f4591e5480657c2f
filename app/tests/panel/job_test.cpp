// The job panel driving the real engine on temporary trees: a job from the
// request to the result, aborts, pause and resume, a change of scheme, the
// log lines of every job, and the jobs the panel refuses.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>

#include <corvo/special_folders.h>
#include <engine/vocabulary.h>
#include <kdtest/temp_dir.h>
#include <kdtest/skip.h>
#include <kdura/images.h>
#include <platform/disks.h>
#include <platform/volume.h>
#include <sysint/os_facts.h>
#include <sysint/power_protocol.h>
#include <yrt/file_lock.h>

#include "app_manager_peer.h"
#include "panel_support.h"

namespace kdura {
namespace {

class PanelJob : public testing::Test {
protected:
    void SetUp() override {
        english();
        plain_settings();
        AppManagerTestPeer::reset();
    }
    void TearDown() override { AppManagerTestPeer::reset(); }

    // Until the panel shows state.
    static bool wait_for_state(WiperWidgetTestPeer& peer, job_state state) {
        return wait_until([&] { return peer.last_state() == state; });
    }
    // Until the panel shows a final state and has stopped polling: the
    // worker has ended and every line it wrote is in the log window.
    static bool wait_for_end(WiperWidgetTestPeer& peer) {
        return wait_until([&] { return is_final_state(peer.last_state()) && !peer.polling(); });
    }
    static void click(QWidget& panel, const char* button) {
        auto* b = child<QAbstractButton>(panel, button);
        ASSERT_NE(b, nullptr) << button;
        ASSERT_TRUE(b->isEnabled()) << button;
        b->click();
    }
    static QString label(QWidget& panel, const char* name) {
        auto* l = child<QLabel>(panel, name);
        return l ? l->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
    }
    static QString button_text(QWidget& panel, const char* name) {
        auto* b = child<QAbstractButton>(panel, name);
        return b ? b->text() : QString();
    }
    static bool enabled(QWidget& panel, const char* name) {
        auto* w = child<QWidget>(panel, name);
        return w && w->isEnabled();
    }

    // A big file wiped slowly: "Low" at 1 % of full speed.
    void slow_down(QWidget& panel) {
        main_settings().set_throttle(1);
        click(panel, "background_btn");
    }

    // "Start Wipe" on a job paused while it waits: the worker stops at the
    // first checkpoint of its wipe, before the file is done whatever the
    // disk's speed (it checks at every publication, and the wait for the
    // start has made one due). A "Pause" clicked after the start would lose
    // to a fast disk whenever this thread is held up between the two clicks.
    static void start_paused(QWidget& panel, WiperWidgetTestPeer& peer) {
        QTest::qWait(200);
        ASSERT_EQ(peer.engine().pause(), err_ok);
        click(panel, "wipe_btn");
        ASSERT_EQ(peer.last_state(), state_wiping);
        ASSERT_TRUE(peer.engine().is_paused());
    }
    static std::uint64_t bytes_done(WiperWidgetTestPeer& peer) {
        job_status s;
        peer.engine().progress(s);
        return s.bytes_done;
    }

    kdtest::temp_dir dir_;
    fake_seams seams_;
};

TEST_F(PanelJob, ACompactWindowWithTwoFilesWaitsForTheStartAndWipesThem) {
    const std::string a = dir_ / "a.txt", b = dir_ / "b.txt";
    make_file(a, 100000);
    make_file(b, 3000);
    started_window window(request_words(1, path_list({a, b})));
    auto* panel = window->findChild<WiperWidget*>();
    ASSERT_NE(panel, nullptr);
    WiperWidgetTestPeer peer(*panel);
    window->show();
    ASSERT_TRUE(wait_for_state(peer, state_waiting));

    EXPECT_EQ(label(*panel, "title_label"), text_of(text_keys::WIPER_WFILE_CONFIRM_TOP_LAB));
    EXPECT_EQ(location_of(*panel), text_of(text_keys::WIPER_LOC_MULT_ITEMS_LAB) + QStringLiteral(" ") +
                                       QString::fromStdString(dir_.path()) + QStringLiteral("/"));
    EXPECT_EQ(label(*panel, "confirm_lab"), text_of(text_keys::WIPER_CONFIRM_LAB));
    EXPECT_EQ(label(*panel, "status_lab"), QString());
    EXPECT_TRUE(enabled(*panel, "wipe_btn"));
    EXPECT_EQ(button_text(*panel, "wipe_btn"), QStringLiteral("Start Wipe"));
    EXPECT_EQ(button_text(*panel, "abort_close_btn"), text_of(text_keys::WIPER_ABORT_BTN));
    EXPECT_FALSE(enabled(*panel, "reset_pause_btn"));
    EXPECT_TRUE(label(*panel, "total_lab").endsWith(QStringLiteral("(2 Files)")))
        << label(*panel, "total_lab").toStdString();
    EXPECT_EQ(
        shown_picture(*panel),
        resource_picture(
            QString::fromLatin1(images::files_animation).replace(QStringLiteral(".png"), QStringLiteral("0.png"))));
    // The analysis is in the log window already.
    EXPECT_TRUE(peer.log_text().contains(QStringLiteral("Waiting for user start..."))) << peer.log_text().toStdString();
    EXPECT_TRUE(kdtest::exists_nofollow(a) && kdtest::exists_nofollow(b));

    click(*panel, "wipe_btn");
    ASSERT_TRUE(wait_for_end(peer));
    EXPECT_EQ(peer.last_state(), state_finished);
    EXPECT_FALSE(kdtest::exists_nofollow(a));
    EXPECT_FALSE(kdtest::exists_nofollow(b));
    EXPECT_EQ(label(*panel, "title_label"), text_of(text_keys::WIPER_SUCCESS_TOP_LAB));
    EXPECT_EQ(label(*panel, "status_lab"), text_of(text_keys::WIPER_SUCCESS_DETAIL_LAB));
    EXPECT_EQ(shown_picture(*panel), resource_picture(QString::fromLatin1(images::icon_check)));
    EXPECT_EQ(button_text(*panel, "abort_close_btn"), text_of(text_keys::WIPER_CLOSE_BTN));
    EXPECT_EQ(panel->title_progress_text(), text_of(text_keys::MISC_DONE_TEXT));
    const QString log = peer.log_text();
    EXPECT_TRUE(log.contains(QStringLiteral("Total Wiped: 2"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("FINISHED: All Done OK"))) << log.toStdString();
    // The engine kept nothing back.
    corvo::wstring_list left;
    peer.engine().take_log(left, false);
    EXPECT_TRUE(left.empty());
}

TEST_F(PanelJob, AbortInACompactWindowWhileWaitingEndsTheProgramWithoutWipingAndLogsTheAbort) {
    const std::string a = dir_ / "a.txt", b = dir_ / "b.txt";
    make_file(a, 1000);
    make_file(b, 1000);
    QString last_log;
    {
        started_window window(request_words(1, path_list({a, b})));
        auto* panel = window->findChild<WiperWidget*>();
        ASSERT_NE(panel, nullptr);
        WiperWidgetTestPeer peer(*panel);
        // The log window goes with the panel: keep what it shows to the end.
        auto* text = peer.log_window()->findChild<QWidget*>(QStringLiteral("text_edit"));
        ASSERT_NE(text, nullptr);
        auto capture = [&] { last_log = peer.log_text(); };
        if (auto* plain = qobject_cast<QPlainTextEdit*>(text))
            QObject::connect(plain, &QPlainTextEdit::textChanged, capture);
        else if (auto* rich = qobject_cast<QTextEdit*>(text))
            QObject::connect(rich, &QTextEdit::textChanged, capture);
        window->show();
        ASSERT_TRUE(wait_for_state(peer, state_waiting));
        click(*panel, "abort_close_btn");
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(peer.last_state(), state_waiting);
    }
    EXPECT_TRUE(kdtest::exists_nofollow(a) && kdtest::exists_nofollow(b));
    // Closing took the job's last lines before the log window went.
    EXPECT_TRUE(last_log.contains(QStringLiteral("ABORTED: The operation was aborted."))) << last_log.toStdString();
    EXPECT_TRUE(last_log.contains(QStringLiteral("Note. No files or directories were modified.")));
}

TEST_F(PanelJob, AbortWhileWaitingEndsTheJobAndLogsItsEnd) {
    const std::string a = dir_ / "a.txt";
    make_file(a, 5000);
    WiperWidget panel;
    WiperWidgetTestPeer peer(panel);
    panel.start_job(job_wipe_files, path_list({a}));
    ASSERT_TRUE(wait_for_state(peer, state_waiting));
    click(panel, "abort_close_btn");
    ASSERT_TRUE(wait_for_end(peer));
    EXPECT_EQ(peer.last_state(), state_aborted);
    EXPECT_EQ(label(panel, "title_label"), text_of(text_keys::WIPER_ABORTED_TOP_LAB));
    EXPECT_EQ(label(panel, "status_lab"), text_of(text_keys::WIPER_ABORTED_DETAIL_LAB));
    EXPECT_EQ(shown_picture(panel), resource_picture(QString::fromLatin1(images::icon_error)));
    EXPECT_TRUE(kdtest::exists_nofollow(a));
    const QString log = peer.log_text();
    EXPECT_TRUE(log.contains(QStringLiteral("ABORTED: The operation was aborted."))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Finish Time: ")));
    EXPECT_TRUE(panel.title_progress_text().isEmpty());
}

TEST_F(PanelJob, AbortWhileWipingStopsTheWipeAndLogsTheAbortTotals) {
    const std::string big = dir_ / "big.bin";
    make_file(big, 64u << 20);
    WiperWidget panel;
    WiperWidgetTestPeer peer(panel);
    panel.start_job(job_wipe_files, path_list({big}));
    ASSERT_TRUE(wait_for_state(peer, state_waiting));
    slow_down(panel);
    start_paused(panel, peer);
    EXPECT_TRUE(panel.is_working());
    // The worker has begun the wipe.
    ASSERT_TRUE(wait_until([&] { return peer.log_text().contains(QStringLiteral("STARTING WIPE...")); }));

    click(panel, "abort_close_btn");
    EXPECT_FALSE(panel.is_working());
    // "Aborting" until the worker reaches an interruption point.
    if (peer.last_state() == state_aborting)
        EXPECT_EQ(label(panel, "title_label"), text_of(text_keys::WIPER_CSPACE_ABORTING_TOP_LAB));
    else
        EXPECT_EQ(peer.last_state(), state_aborted);
    ASSERT_TRUE(wait_for_end(peer));
    EXPECT_EQ(peer.last_state(), state_aborted);
    const QString log = peer.log_text();
    EXPECT_TRUE(log.contains(QStringLiteral("ABORTED: The operation was aborted."))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Finish Time: ")));
    // Not removed: the wipe did not finish.
    EXPECT_TRUE(kdtest::exists_nofollow(big));
    EXPECT_EQ(button_text(panel, "reset_pause_btn"), text_of(text_keys::WIPER_RESET_BTN));
}

TEST_F(PanelJob, PauseHoldsAThrottledWipeAndResumeLetsItGoOn) {
    const std::string big = dir_ / "big.bin";
    make_file(big, 64u << 20);
    WiperWidget panel;
    WiperWidgetTestPeer peer(panel);
    panel.show();
    panel.start_job(job_wipe_files, path_list({big}));
    ASSERT_TRUE(wait_for_state(peer, state_waiting));
    slow_down(panel);
    start_paused(panel, peer);

    EXPECT_EQ(button_text(panel, "reset_pause_btn"), text_of(text_keys::WIPER_RESUME_BTN));
    auto* bar = child<QProgressBar>(panel, "progress_bar");
    EXPECT_EQ(bar->format(), text_of(text_keys::WIPER_PAUSED_TEXT));
    EXPECT_EQ(bar->text(), text_of(text_keys::WIPER_PAUSED_TEXT));
    EXPECT_EQ(shown_picture(panel), resource_picture(QString::fromLatin1(images::icon_pause)));
    // Once the worker has reached its checkpoint nothing moves, and the poll
    // leaves the pause picture alone.
    ASSERT_TRUE(wait_until([&] { return peer.log_text().contains(QStringLiteral("STARTING WIPE...")); }));
    QTest::qWait(300);
    const std::uint64_t held = bytes_done(peer);
    QTest::qWait(1000);
    EXPECT_EQ(bytes_done(peer), held);
    EXPECT_LT(held, 64u << 20);
    EXPECT_EQ(peer.last_state(), state_wiping);
    EXPECT_EQ(shown_picture(panel), resource_picture(QString::fromLatin1(images::icon_pause)));
    EXPECT_EQ(bar->text(), text_of(text_keys::WIPER_PAUSED_TEXT));

    click(panel, "reset_pause_btn");
    EXPECT_FALSE(peer.engine().is_paused());
    EXPECT_EQ(button_text(panel, "reset_pause_btn"), text_of(text_keys::WIPER_PAUSE_BTN));
    EXPECT_EQ(bar->format(), QStringLiteral("%p%"));
    // The animation starts again from its first picture.
    EXPECT_EQ(shown_picture(panel), resource_picture(QStringLiteral(":/main/files_idx0.png")));
    EXPECT_TRUE(wait_until([&] { return bytes_done(peer) > held || is_final_state(peer.last_state()); }));

    // Full speed to the end.
    main_settings().set_throttle(70);
    click(panel, "foreground_btn");
    ASSERT_TRUE(wait_for_end(peer));
    EXPECT_EQ(peer.last_state(), state_finished);
    EXPECT_FALSE(kdtest::exists_nofollow(big));
}

TEST_F(PanelJob, AStartWaitsWhileAnotherProcessCountsDownToPowerOff) {
    // Another kdura's countdown holds the job lock exclusively.
    yrt::file_lock countdown;
    ASSERT_TRUE(countdown.open(job_lock_name, {}));
    const std::string a = dir_ / "a.txt";
    make_file(a, 20000);
    WiperWidget panel;
    WiperWidgetTestPeer peer(panel);
    panel.start_job(job_wipe_files, path_list({a}));
    ASSERT_TRUE(wait_for_state(peer, state_waiting));
    ASSERT_TRUE(countdown.try_lock());

    // Paused while it waits, the wipe stops at its first checkpoint once it
    // starts: the lock is looked at while the job works, however fast the
    // disk and however late this thread runs.
    ASSERT_EQ(peer.engine().pause(), err_ok);
    click(panel, "wipe_btn");
    // Held: the engine still waits for the start, and the panel says why.
    const QString why = text_of(text_keys::WIPER_START_HELD_LAB);
    EXPECT_EQ(peer.engine().state(), state_waiting);
    EXPECT_FALSE(enabled(panel, "wipe_btn"));
    EXPECT_EQ(label(panel, "status_lab"), why);
    QTest::qWait(500);
    EXPECT_EQ(peer.last_state(), state_waiting);
    EXPECT_EQ(label(panel, "status_lab"), why);
    EXPECT_TRUE(kdtest::exists_nofollow(a));

    // The countdown was aborted: the wipe goes on by itself, holding the
    // job lock so that no countdown can start while it works.
    countdown.unlock();
    ASSERT_TRUE(wait_until([&] { return peer.last_state() != state_waiting; }));
    EXPECT_EQ(peer.last_state(), state_wiping);
    EXPECT_FALSE(countdown.try_lock());
    ASSERT_EQ(peer.engine().resume(), err_ok);
    ASSERT_TRUE(wait_for_end(peer));
    EXPECT_EQ(peer.last_state(), state_finished);
    EXPECT_FALSE(kdtest::exists_nofollow(a));
    // Finished: the lock is free again.
    EXPECT_TRUE(countdown.try_lock());
}

TEST_F(PanelJob, WithoutAUsableJobLockTheWipeRunsAtOnce) {
    // Something that is no file stands where the job lock belongs: the lock
    // cannot be opened, and no countdown can use it either.
    const std::string lock_path = corvo::temp_folder_narrow() + job_lock_name;
    ASSERT_EQ(::mkdir(lock_path.c_str(), 0700), 0) << lock_path;
    struct remove_dir {
        std::string path;
        ~remove_dir() { ::rmdir(path.c_str()); }
    } cleanup{lock_path};
    const std::string a = dir_ / "a.txt";
    make_file(a, 20000);
    WiperWidget panel;
    WiperWidgetTestPeer peer(panel);
    panel.start_job(job_wipe_files, path_list({a}));
    ASSERT_TRUE(wait_for_state(peer, state_waiting));
    click(panel, "wipe_btn");
    EXPECT_NE(peer.engine().state(), state_waiting);
    ASSERT_TRUE(wait_for_end(peer));
    EXPECT_EQ(peer.last_state(), state_finished);
    EXPECT_FALSE(kdtest::exists_nofollow(a));
}

TEST_F(PanelJob, AnAbortEndsAStartThatWaitsForACountdown) {
    yrt::file_lock countdown;
    ASSERT_TRUE(countdown.open(job_lock_name, {}));
    const std::string a = dir_ / "a.txt";
    make_file(a, 20000);
    WiperWidget panel;
    WiperWidgetTestPeer peer(panel);
    panel.start_job(job_wipe_files, path_list({a}));
    ASSERT_TRUE(wait_for_state(peer, state_waiting));
    ASSERT_TRUE(countdown.try_lock());
    click(panel, "wipe_btn");
    click(panel, "abort_close_btn");
    ASSERT_TRUE(wait_for_end(peer));
    EXPECT_EQ(peer.last_state(), state_aborted);
    countdown.unlock();
    QTest::qWait(300);
    EXPECT_EQ(peer.last_state(), state_aborted);
    EXPECT_TRUE(kdtest::exists_nofollow(a));
}

TEST_F(PanelJob, ASchemeChosenWhileWaitingIsTheSchemeTheJobRunsWith) {
    const std::string a = dir_ / "a.txt";
    make_file(a, 20000);
    WiperWidget panel;
    WiperWidgetTestPeer peer(panel);
    panel.start_job(job_wipe_files, path_list({a}));
    ASSERT_TRUE(wait_for_state(peer, state_waiting));
    EXPECT_FALSE(label(panel, "total_lab").contains(QChar(0x00D7)));

    auto* schemes = child<QComboBox>(panel, "scheme_cmb");
    ASSERT_EQ(schemes->count(), scheme_count);
    schemes->setCurrentIndex(to_number(scheme_dod_e));
    // The forced refresh shows the new passes at once.
    EXPECT_TRUE(label(panel, "total_lab").contains(QStringLiteral("\u00D7 3")))
        << label(panel, "total_lab").toStdString();
    job_status s;
    peer.engine().progress(s);
    EXPECT_EQ(s.passes, 3);

    click(panel, "wipe_btn");
    ASSERT_TRUE(wait_for_end(peer));
    EXPECT_EQ(peer.last_state(), state_finished);
    const QString log = peer.log_text();
    EXPECT_TRUE(log.contains(QStringLiteral("Overwrite Scheme: ") + to_qstring(scheme_name(scheme_dod_e))))
        << log.toStdString();
    EXPECT_FALSE(kdtest::exists_nofollow(a));
}

TEST_F(PanelJob, TheDefaultSchemeIsPreselectedWithoutReachingWindowsThatDoNotExistYet) {
    // Filling and selecting the scheme list comes before the log window and
    // the countdown exist.
    main_settings().set_default_scheme(scheme_gutmann);
    const std::string a = dir_ / "a.txt";
    make_file(a, 4096);
    WiperWidget panel;
    WiperWidgetTestPeer peer(panel);
    EXPECT_EQ(child<QComboBox>(panel, "scheme_cmb")->currentIndex(), to_number(scheme_gutmann));
    EXPECT_EQ(label(panel, "title_label"), text_of(text_keys::WIPER_DEFAULT_TOP_LAB));
    ASSERT_NE(peer.log_window(), nullptr);
    EXPECT_FALSE(peer.log_window()->isVisible());
    EXPECT_TRUE(seams_.boxes.empty());

    panel.start_job(job_wipe_files, path_list({a}));
    ASSERT_TRUE(wait_for_state(peer, state_waiting));
    click(panel, "wipe_btn");
    ASSERT_TRUE(wait_for_end(peer));
    EXPECT_TRUE(
        peer.log_text().contains(QStringLiteral("Overwrite Scheme: ") + to_qstring(scheme_name(scheme_gutmann))));
}

TEST_F(PanelJob, AReplacedJobsLastLinesComeBeforeTheNextJob) {
    const std::string a = dir_ / "a.txt", b = dir_ / "b.txt";
    make_file(a, 1000);
    make_file(b, 1000);
    WiperWidget panel;
    WiperWidgetTestPeer peer(panel);
    panel.start_job(job_wipe_files, path_list({a}));
    ASSERT_TRUE(wait_for_state(peer, state_waiting));
    // A new job while the first waits: the first is aborted and its end is
    // logged before the second begins.
    panel.start_job(job_wipe_files, path_list({b}));
    ASSERT_TRUE(wait_until([&] { return peer.last_state() == state_waiting && !peer.polling(); }));
    const QString log = peer.log_text();
    const auto aborted = log.indexOf(QStringLiteral("ABORTED: The operation was aborted."));
    const auto second = log.indexOf(QStringLiteral("LOCATION: ") + QString::fromStdString(b));
    ASSERT_GE(aborted, 0) << log.toStdString();
    ASSERT_GE(second, 0) << log.toStdString();
    EXPECT_LT(aborted, second);
    EXPECT_TRUE(kdtest::exists_nofollow(a));

    // Reset after a finished job returns to idle with every line logged.
    click(panel, "wipe_btn");
    ASSERT_TRUE(wait_for_end(peer));
    ASSERT_TRUE(enabled(panel, "reset_pause_btn"));
    EXPECT_EQ(button_text(panel, "reset_pause_btn"), text_of(text_keys::WIPER_RESET_BTN));
    click(panel, "reset_pause_btn");
    EXPECT_EQ(peer.last_state(), state_idle);
    EXPECT_EQ(label(panel, "title_label"), text_of(text_keys::WIPER_DEFAULT_TOP_LAB));
    EXPECT_EQ(location_of(panel), text_of(text_keys::WIPER_LOC_EMPTY_LAB));
    EXPECT_EQ(peer.log_text().count(QStringLiteral("FINISHED: All Done OK")), 1);
    EXPECT_FALSE(kdtest::exists_nofollow(b));
}

TEST_F(PanelJob, WarningsArePromptedOnceOnEnteringTheWaitAndAgainAfterEachSchemeChange) {
    main_settings().set_show_warning(true);
    const std::string locked = dir_ / "locked.txt";
    make_file(locked, 1000);
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    WiperWidget panel;
    WiperWidgetTestPeer peer(panel);
    panel.start_job(job_wipe_files, path_list({locked}));
    ASSERT_TRUE(wait_for_state(peer, state_waiting));
    ASSERT_EQ(seams_.boxes.size(), 1u);
    const QString prompt = text_of(text_keys::DIALOG_WARN_PROMPT_MSG);
    EXPECT_EQ(seams_.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(seams_.boxes[0].title, QStringLiteral("Klendura"));
    EXPECT_EQ(seams_.boxes[0].text, prompt + QStringLiteral("\n\n") + text_of(text_keys::DIALOG_WARN_CONFIRM_MSG));
    EXPECT_EQ(seams_.boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_FALSE(peer.log_window()->isVisible());
    // The poll stopped: the prompt is not repeated while the job waits.
    QTest::qWait(300);
    EXPECT_EQ(seams_.boxes.size(), 1u);

    // Another scheme refreshes the panel, and asks again; Yes shows the log.
    seams_.answer = QMessageBox::Yes;
    child<QComboBox>(panel, "scheme_cmb")->setCurrentIndex(to_number(scheme_zero));
    ASSERT_EQ(seams_.boxes.size(), 2u);
    EXPECT_TRUE(peer.log_window()->isVisible());
    // With the log on screen the prompt only says so.
    child<QComboBox>(panel, "scheme_cmb")->setCurrentIndex(to_number(scheme_gost));
    ASSERT_EQ(seams_.boxes.size(), 3u);
    EXPECT_EQ(seams_.boxes[2].text, prompt);
    EXPECT_EQ(seams_.boxes[2].buttons, QMessageBox::Ok);
    peer.log_window()->hide();

    // Without SHOW_WARNING nothing is asked.
    main_settings().set_show_warning(false);
    child<QComboBox>(panel, "scheme_cmb")->setCurrentIndex(to_number(scheme_random));
    EXPECT_EQ(seams_.boxes.size(), 3u);
}

TEST_F(PanelJob, TheLogWindowOpensOverThePanelAndWhollyOnItsScreen) {
    WiperWidget panel;
    WiperWidgetTestPeer peer(panel);
    const QRect screen = panel.screen()->availableGeometry();
    // The panel's window low on the screen, reaching past its right edge.
    panel.resize(500, 300);
    panel.move(screen.right() - 400, screen.bottom() - 350);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    click(panel, "log_btn");
    QWidget* log = peer.log_window();
    ASSERT_TRUE(log->isVisible());
    const QRect opened = log->frameGeometry();
    EXPECT_TRUE(screen.contains(opened)) << opened.x() << "," << opened.y() << " " << opened.width() << "x"
                                         << opened.height();
    // As near the middle of the panel's window as the screen allows.
    EXPECT_EQ(opened.right(), screen.right());
    EXPECT_EQ(opened.bottom(), screen.bottom());

    // Moved off the screen and closed, it comes back wholly on it.
    log->hide();
    log->move(screen.left() - 300, screen.top() + 10);
    click(panel, "log_btn");
    EXPECT_TRUE(screen.contains(log->frameGeometry()));
    EXPECT_EQ(log->frameGeometry().top(), screen.top() + 10);
}

TEST_F(PanelJob, ADriveWipeIsRefusedWhenAnyOfItsPathsIsOnTheSystemDisks) {
    const corvo::wstring first = u"/dev/kdtest-data", second = u"/dev/kdtest-system-part3";
    seams_.system_paths = {second};
    WiperWidget panel;
    WiperWidgetTestPeer peer(panel);
    panel.start_job(job_wipe_drive, first + u'\0' + second + u'\0');
    ASSERT_EQ(seams_.boxes.size(), 1u);
    EXPECT_EQ(seams_.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(seams_.boxes[0].title, QStringLiteral("Klendura"));
    EXPECT_EQ(seams_.boxes[0].text, text_of(text_keys::DIALOG_WIPE_SYSTEM_MSG));
    EXPECT_EQ(seams_.asked_system, (std::vector<corvo::wstring>{first, second}));
    EXPECT_EQ(peer.engine().state(), state_idle);
    EXPECT_EQ(peer.engine().job_type(), job_none);
    EXPECT_EQ(peer.last_state(), state_idle);

    // Cleaning the free space of the same disks is allowed: no question asked.
    seams_.asked_system.clear();
    const std::string folder = dir_.path();
    panel.start_job(job_clean_space, path_list({folder}));
    EXPECT_TRUE(seams_.asked_system.empty());
    EXPECT_EQ(seams_.boxes.size(), 1u);
    EXPECT_EQ(peer.engine().job_type(), job_clean_space);
}

TEST_F(PanelJob, ADriveIsNamedByItsModelAndSizeBesideItsPath) {
    // The node stands for an image file; the disk list knows its model.
    const std::string node = "/dev/kdtest-stick", image = dir_ / "stick.img";
    make_file(image, 1u << 20);
    struct to_image : platform::volume_resolver {
        std::string node, image;
        std::string device_of(const std::string& v) override { return v == node ? image : std::string(); }
    } resolver;
    resolver.node = node;
    resolver.image = image;
    struct one_disk : platform::disk_source {
        platform::block_device d;
        std::vector<platform::block_device> block_devices() override { return {d}; }
        std::vector<platform::mounted_volume> data_volumes() override { return {}; }
    } disks;
    disks.d.name = "kdtest-stick";
    disks.d.node = node;
    disks.d.disk = disks.d.name;
    disks.d.whole_disk = true;
    disks.d.model = "Kdtest Stick";
    disks.d.size_bytes = 1u << 20;
    platform::set_volume_resolver(&resolver);
    platform::set_disk_source(&disks);
    struct restore {
        ~restore() {
            platform::set_volume_resolver(nullptr);
            platform::set_disk_source(nullptr);
        }
    } restore_at_end;

    WiperWidget panel;
    WiperWidgetTestPeer peer(panel);
    panel.start_job(job_wipe_drive, path_list({node}));
    ASSERT_TRUE(wait_for_state(peer, state_waiting));
    EXPECT_EQ(location_of(panel), QString::fromStdString(node) + QStringLiteral(" (Kdtest Stick, ") +
                                      QLocale::system().formattedDataSize(1 << 20) + QLatin1Char(')'));
}

TEST_F(PanelJob, ADriveWipeOfADeviceNodeOfTheSystemDiskIsRefusedByTheRealCheck) {
    // A node of the root's disk under a name of our own: only its device
    // identity says what it is. It is never opened.
    struct stat root {};
    ASSERT_EQ(::stat("/", &root), 0);
    const std::string node = dir_ / "spare-disk";
    if (::mknod(node.c_str(), S_IFBLK | 0600, root.st_dev) != 0)
        KD_FIXTURE_SKIP("cannot make a block device node here (needs root)");
    if (!kdura::is_on_system_drive(wide("/"))) GTEST_SKIP() << "the root file system is not on a disk here";
    seams_.real_system_check = true;
    WiperWidget panel;
    WiperWidgetTestPeer peer(panel);
    panel.start_job(job_wipe_drive, path_list({node}));
    ASSERT_EQ(seams_.boxes.size(), 1u);
    EXPECT_EQ(seams_.boxes[0].text, text_of(text_keys::DIALOG_WIPE_SYSTEM_MSG));
    EXPECT_EQ(peer.engine().state(), state_idle);
}

TEST_F(PanelJob, AJobTheEngineRefusesIsReportedAndTheEngineStaysIdle) {
    WiperWidget panel;
    WiperWidgetTestPeer peer(panel);
    panel.start_job(job_wipe_files, corvo::wstring(1, u'\0'));
    ASSERT_EQ(seams_.boxes.size(), 1u);
    EXPECT_EQ(seams_.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(seams_.boxes[0].title, QStringLiteral("Klendura"));
    EXPECT_EQ(seams_.boxes[0].text, to_qstring(error_text(err_invalid_param)));
    EXPECT_EQ(peer.engine().state(), state_idle);
    EXPECT_EQ(label(panel, "title_label"), text_of(text_keys::WIPER_DEFAULT_TOP_LAB));
    // Type 0 is the idle panel of a compact window without a job.
    panel.start_job(job_none, path_list({dir_.path()}));
    EXPECT_EQ(seams_.boxes.size(), 1u);
    EXPECT_EQ(peer.engine().state(), state_idle);
}

TEST_F(PanelJob, NewJobsComeFromTheChooserAndNotWhileAJobWorks) {
    const std::string a = dir_ / "a.txt", big = dir_ / "big.bin";
    make_file(a, 1000);
    make_file(big, 32u << 20);
    WiperWidget panel;
    WiperWidgetTestPeer peer(panel);
    ASSERT_TRUE(peer.has_chooser());
    // The chooser comes prepared for the kind of job, with the panel's texts.
    auto* chooser = panel.findChild<FileSelector*>();
    ASSERT_NE(chooser, nullptr);
    auto* ok = chooser->findChild<QAbstractButton*>(QStringLiteral("ok_btn"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), text_of(text_keys::MISC_OK_TEXT));
    seams_.accept_chooser = false;
    panel.new_job(job_wipe_drive);
    panel.new_job(job_clean_space);
    EXPECT_EQ(seams_.chooser_titles,
              (std::vector<QString>{text_of(text_keys::FSEL_DRIVES_TITLE), text_of(text_keys::FSEL_DRIVES_TITLE)}));
    EXPECT_EQ(peer.last_state(), state_idle);

    seams_.accept_chooser = true;
    seams_.chosen = {wide(big), wide(a)};
    panel.new_job(job_wipe_files);
    EXPECT_EQ(seams_.chooser_runs, 3);
    EXPECT_EQ(seams_.chooser_titles.back(), text_of(text_keys::FSEL_FILES_TITLE));
    ASSERT_TRUE(wait_for_state(peer, state_waiting));
    job_status s;
    peer.engine().progress(s);
    EXPECT_EQ(s.total_paths, 2);

    // Cancelled: the waiting job stays.
    seams_.accept_chooser = false;
    panel.new_job(job_wipe_files);
    EXPECT_EQ(seams_.chooser_runs, 4);
    EXPECT_EQ(peer.last_state(), state_waiting);

    slow_down(panel);
    start_paused(panel, peer);
    seams_.accept_chooser = true;
    panel.new_job(job_wipe_files);
    EXPECT_EQ(seams_.chooser_runs, 4);
    ASSERT_EQ(seams_.boxes.size(), 1u);
    EXPECT_EQ(seams_.boxes[0].title, text_of(text_keys::DIALOG_JOB_BUSY_CAP));
    EXPECT_EQ(seams_.boxes[0].text, text_of(text_keys::DIALOG_NEW_JOB_BUSY_MSG));
    // From the request, silently nothing.
    panel.start_job(job_wipe_files, path_list({a}));
    EXPECT_EQ(seams_.boxes.size(), 1u);
    EXPECT_EQ(peer.last_state(), state_wiping);
    click(panel, "abort_close_btn");
    ASSERT_TRUE(wait_for_end(peer));
    EXPECT_TRUE(kdtest::exists_nofollow(a));
}

TEST_F(PanelJob, OnlyAWindowStartedWithoutAJobHasAChooser) {
    const std::string a = dir_ / "a.txt";
    make_file(a, 1000);
    seams_.chosen = {wide(a)};
    // A files request without paths opens the full window, with nothing to choose from.
    {
        started_window window(request_words(1, {}));
        auto* panel = window->findChild<WiperWidget*>();
        ASSERT_NE(panel, nullptr);
        WiperWidgetTestPeer peer(*panel);
        EXPECT_FALSE(peer.has_chooser());
        panel->new_job(job_wipe_files);
        EXPECT_EQ(seams_.chooser_runs, 0);
        EXPECT_EQ(peer.last_state(), state_idle);
        EXPECT_EQ(label(*panel, "title_label"), text_of(text_keys::WIPER_DEFAULT_TOP_LAB));
    }
    {
        started_window window(request_words(0, {}));
        auto* panel = window->findChild<WiperWidget*>();
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(WiperWidgetTestPeer(*panel).has_chooser());
    }
}

TEST_F(PanelJob, TheWebLinkOpensTheSiteThroughThePageOpener) {
    WiperWidget panel;
    auto* web = child<QLabel>(panel, "web_lab");
    ASSERT_NE(web, nullptr);
    EXPECT_FALSE(web->openExternalLinks());
    const QString link = web->text().section(QLatin1Char('"'), 1, 1);
    EXPECT_TRUE(link.startsWith(QStringLiteral("https://"))) << web->text().toStdString();
    emit web->linkActivated(link);
    ASSERT_EQ(seams_.pages.opened.size(), 1u);
    EXPECT_EQ(seams_.pages.opened[0], QUrl(link));
}

}  // namespace
}  // namespace kdura
