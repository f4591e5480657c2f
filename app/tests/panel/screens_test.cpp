// Pictures of the job panel in every state it shows, in English, Spanish and
// French, under <build>/screens/, with a check that no control's text is cut.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QMainWindow>

#include <kdtest/temp_dir.h>

#include "app_manager_peer.h"
#include "panel_support.h"
#include "screenshots.h"

namespace kdura {
namespace {

class PanelScreens : public testing::TestWithParam<const char16_t*> {
protected:
    void SetUp() override {
        english();
        plain_settings();
        main_settings().set_language(GetParam());
        AppManagerTestPeer::reset();
    }
    void TearDown() override {
        select_language(u"en");
        main_settings().set_language(u"en");
        AppManagerTestPeer::reset();
    }

    QString name(const char* state) const {
        return QStringLiteral("panel_%1_%2").arg(to_qstring(GetParam()), QString::fromLatin1(state));
    }

    // The window as it is now, without letting the job move on first.
    void snap(QWidget& window, QWidget& panel, const char* state) {
        SCOPED_TRACE(state);
        // Let the layouts catch up with the texts, and nothing else happen.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QString path = QDir(kdapptest::screens_folder()).filePath(name(state) + QStringLiteral(".png"));
        // An ASSERT that fails here returns only from snap, not from the test, so the nothing-cut
        // check is skipped for that state and the test goes on to the next one.
        ASSERT_TRUE(window.grab().save(path)) << path.toStdString();
        expect_nothing_cut(panel);
    }

    // Every text of a control fits in the room its layout gives it.
    static void expect_nothing_cut(QWidget& panel) {
        // findChildren searches the whole tree under the panel, so controls nested in inner
        // layouts are checked too. isVisibleTo judges each control against the panel itself, which
        // skips controls hidden for the current state.
        for (QWidget* w : panel.findChildren<QWidget*>()) {
            if (!w->isVisibleTo(&panel)) continue;
            const QString what = w->objectName();
            // If a button is narrower than its size hint, its text is clipped.
            if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                EXPECT_GE(b->width(), b->sizeHint().width()) << what.toStdString() << ": " << b->text().toStdString();
            } else if (auto* l = qobject_cast<QLabel*>(w)) {
                if (what == QStringLiteral("loc_lab")) {
                    // Shortened in the middle, never cut at the end.
                    EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
                    EXPECT_TRUE(l->text() == location_of(panel) || l->text().contains(QChar(0x2026)))
                        << l->text().toStdString();
                    // The location label has had its own check, so it skips the general label
                    // rules below.
                    continue;
                }
                // Labels that wrap, or that give way to the window's width, are not measured.
                if (l->wordWrap() || l->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored) continue;
                // Labels that neither wrap nor give way are checked in both directions. A label
                // shorter than its hint can lose a line of text.
                EXPECT_GE(l->width(), l->sizeHint().width()) << what.toStdString() << ": " << l->text().toStdString();
                EXPECT_GE(l->height(), l->sizeHint().height()) << what.toStdString();
            } else if (auto* c = qobject_cast<QComboBox*>(w)) {
                EXPECT_GE(c->width(), c->minimumSizeHint().width()) << what.toStdString();
            }
        }
    }

    kdtest::temp_dir dir_;
    fake_seams seams_;
};

// A single window goes through every state in order, and each state's picture is taken as it is
// shown. The photos folder holds twelve 200000-byte files and one of 64u << 20 bytes, which is 64
// MiB. The later folder holds four files for the jobs after the abort.
TEST_P(PanelScreens, EveryStateOfThePanelIsWrittenAsAPicture) {
    const std::string folder = dir_ / "photos";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    for (int i = 0; i < 12; ++i) make_file(folder + "/img" + std::to_string(i) + ".jpg", 200000);
    make_file(folder + "/big.raw", 64u << 20);
    const std::string later = dir_ / "later";
    ASSERT_EQ(::mkdir(later.c_str(), 0700), 0);
    for (int i = 0; i < 4; ++i) make_file(later + "/img" + std::to_string(i) + ".jpg", 200000);

    started_window window(request_words(0, {}));
    auto* panel = window->findChild<WiperWidget*>();
    ASSERT_NE(panel, nullptr);
    WiperWidgetTestPeer peer(*panel);
    // The idle picture is taken before any job starts.
    ASSERT_FALSE(kdapptest::save_screenshot(*window.get(), name("0_idle")).isEmpty());
    expect_nothing_cut(*panel);
    auto click = [&](const char* button) { child<QAbstractButton>(*panel, button)->click(); };
    // wait_end needs both a final state and polling to have stopped, so the picture shows the
    // panel after its last update.
    auto wait_end = [&] { return wait_until([&] { return is_final_state(peer.last_state()) && !peer.polling(); }); };

    // Analysing, waiting, wiping, paused, aborting, aborted.
    panel->start_job(job_wipe_files, path_list({folder}));
    // The picture is taken straight after start_job, with no wait, so that it catches the
    // analysis.
    snap(*window.get(), *panel, "2_analysing");
    ASSERT_TRUE(wait_until([&] { return peer.last_state() == state_waiting; }));
    snap(*window.get(), *panel, "3_waiting");
    QTest::qWait(200);
    click("wipe_btn");
    // Pause is clicked right after Wipe, and the log line then shows that the wipe really started
    // before the paused picture is taken.
    click("reset_pause_btn");
    ASSERT_TRUE(wait_until([&] { return peer.log_text().contains(QStringLiteral("STARTING WIPE...")); }));
    QTest::qWait(300);
    snap(*window.get(), *panel, "4_paused");
    click("reset_pause_btn");
    // The result is not asserted. If the bar never moves because the job has already left wiping,
    // the picture is still taken.
    wait_until(
        [&] { return child<QProgressBar>(*panel, "progress_bar")->value() > 0 || peer.last_state() != state_wiping; });
    snap(*window.get(), *panel, "4_wiping");
    click("abort_close_btn");
    // The picture is taken right after the click, before the job can reach its end.
    snap(*window.get(), *panel, "6_aborting");
    ASSERT_TRUE(wait_end());
    snap(*window.get(), *panel, "10_aborted");
    // Reset brings the panel back to idle so the next start_job begins afresh.
    click("reset_pause_btn");

    // Finished, finished with warnings, failed.
    panel->start_job(job_wipe_files, path_list({later + "/img0.jpg", later + "/img1.jpg"}));
    ASSERT_TRUE(wait_until([&] { return peer.last_state() == state_waiting; }));
    click("wipe_btn");
    ASSERT_TRUE(wait_end());
    snap(*window.get(), *panel, "7_finished");
    click("reset_pause_btn");
    panel->start_job(job_wipe_files, path_list({later + "/img2.jpg", later + "/img3.jpg"}));
    ASSERT_TRUE(wait_until([&] { return peer.last_state() == state_waiting; }));
    ::unlink((later + "/img3.jpg").c_str());
    // img3.jpg was removed after the analysis and before the wipe. One of the two files is
    // therefore gone, and the job ends with warnings.
    click("wipe_btn");
    ASSERT_TRUE(wait_end());
    EXPECT_EQ(peer.last_state(), state_finished_warnings);
    snap(*window.get(), *panel, "8_partial");
    click("reset_pause_btn");
    // The path does not exist, so the job reaches failed without a click on Wipe.
    panel->start_job(job_wipe_files, path_list({dir_ / "nothing-here"}));
    ASSERT_TRUE(wait_end());
    EXPECT_EQ(peer.last_state(), state_failed);
    snap(*window.get(), *panel, "9_failed");
    QWidget* log = peer.log_window();
    ASSERT_NE(log, nullptr);
    ASSERT_FALSE(kdapptest::save_screenshot(*log, name("log")).isEmpty());
}

// A window started with request_words(1, paths) runs its job with no start_job call, and the test
// waits for it to reach the wait.
TEST_P(PanelScreens, TheCompactWindowIsWrittenWaitingAndDone) {
    const std::string a = dir_ / "report.odt", b = dir_ / "accounts.ods";
    make_file(a, 30000);
    make_file(b, 30000);
    started_window window(request_words(1, path_list({a, b})));
    auto* panel = window->findChild<WiperWidget*>();
    ASSERT_NE(panel, nullptr);
    WiperWidgetTestPeer peer(*panel);
    ASSERT_TRUE(wait_until([&] { return peer.last_state() == state_waiting; }));
    ASSERT_FALSE(kdapptest::save_screenshot(*window.get(), name("compact_3_waiting")).isEmpty());
    expect_nothing_cut(*panel);
    // The compact window is as small as its panel allows.
    EXPECT_LE(window->width(), std::max(panel->minimumWidth(), panel->minimumSizeHint().width()) + 20);
    child<QAbstractButton>(*panel, "wipe_btn")->click();
    ASSERT_TRUE(wait_until([&] { return is_final_state(peer.last_state()) && !peer.polling(); }));
    snap(*window.get(), *panel, "compact_7_finished");
}

// Each test runs once per language, and the language code becomes the instance name, for example
// …/es.
INSTANTIATE_TEST_SUITE_P(Languages, PanelScreens, testing::Values(u"en", u"es", u"fr"),
                         [](const testing::TestParamInfo<const char16_t*>& info) {
                             return to_qstring(info.param).toStdString();
                         });

}  // namespace
}  // namespace kdura
