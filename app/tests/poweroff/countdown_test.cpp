// The power-off countdown of two kdura processes, played by two
// ShutdownManager objects on the one private temporary folder of this test
// process (each lock object holds its own descriptor, so two objects exclude
// each other exactly as two processes do). The test plays the waiter's side
// of the locks; ticks are driven by hand.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QPixmap>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <corvo/special_folders.h>
#include <kdtest/english_words.h>
#include <kdtest/files.h>
#include <kdtest/process.h>
#include <kdtest/silent_socket.h>
#include <kdtest/temp_dir.h>
#include <kdura/qt_string.h>
#include <kdura/texts.h>
#include <sysint/launcher.h>
#include <sysint/power_protocol.h>
#include <yrt/file_lock.h>

#include "screenshots.h"
#include "shutdown_manager.h"
#include "shutdown_manager_peer.h"

namespace kdura {
namespace {

using peer = ShutdownManagerTestPeer;

// Records every start request the managers make and answers each with result, so a test can count
// the waiters started and make a start fail.
class recording_starter : public program_starter {
public:
    bool start(const start_call& call) override {
        // The call is kept before answering, so a start that fails is still counted in calls.
        calls.push_back(call);
        return result;
    }
    std::vector<start_call> calls;
    // True by default; a test sets it false to make the next arm fail at starting the waiter.
    bool result = true;
};

// What the waiter sees of the files.
bool waiter_would_end() {
    yrt::file_lock lock;
    // True only if no manager holds the pending lock in any mode: armed managers hold it sharable,
    // and an exclusive try fails against that. The lock here is a fresh object with its own
    // descriptor, so it contends with the managers as another process would.
    return lock.open(pending_lock_name, {}) && lock.try_lock();
}
bool a_job_could_start() {
    yrt::file_lock lock;
    // A sharable try fails only against an exclusive holder, that is, a counting dialog; working
    // jobs hold the job lock sharable and do not block it.
    return lock.open(job_lock_name, {}) && lock.try_lock_sharable();
}

class countdown : public ::testing::Test {
protected:
    void SetUp() override {
        // English texts are loaded and selected so that the literal English strings below match.
        load_texts(u"en");
        select_language(u"en");
        folder_ = corvo::temp_folder_narrow();
        ASSERT_FALSE(folder_.empty());
        // The marker is the shutdown command file in the private temporary folder; it is removed
        // first so that nothing left from an earlier run counts as written.
        marker_ = folder_ + shutdown_command_file;
        std::filesystem::remove_all(marker_);
        // Waiter starts go to starter_ from here on; TearDown sets it back to null so no pointer
        // to this fixture's member is left behind.
        set_starter(&starter_);
        // Shown so that tests can see a confirmed power-off close it, and an abort leave it open.
        main_window_.show();
    }
    void TearDown() override {
        set_starter(nullptr);
        std::filesystem::remove_all(marker_);
    }

    bool marker_exists() const { return kdtest::exists_nofollow(marker_); }

    // Armed, its job done, the dialog up.
    void finish_armed_job(ShutdownManager& m) {
        // arm starts the waiter, job_started takes the shared job lock, job_finished lets it go,
        // and run_countdown then shows the dialog. ASSERT failures here return only from this
        // helper, so the calling test goes on.
        ASSERT_TRUE(m.arm());
        ASSERT_TRUE(m.job_started());
        m.job_finished();
        m.run_countdown();
        ASSERT_TRUE(m.isVisible());
    }

    static QString title(ShutdownManager& m) { return peer::title(m)->text(); }
    // The confirm button is enabled only while the dialog counts, never while it is pending.
    static bool can_confirm(ShutdownManager& m) { return peer::shutdown_button(m)->isEnabled(); }

    std::string folder_;
    std::string marker_;
    recording_starter starter_;
    // The tests read its counters and messages (modal_runs, marker_writes, messages) and set its
    // callbacks and answers (on_marker, power_off_check); as a fixture member, each test gets a
    // fresh one.
    scoped_countdown_hooks hooks_;
    // Another window of the process, which a confirmed power-off closes.
    QWidget main_window_;
    // The job panels of the two processes.
    QWidget panel_a_;
    // They serve as the parents of the managers.
    QWidget panel_b_;
};

TEST_F(countdown, arming_twice_starts_one_waiter) {
    ShutdownManager a(&panel_a_);
    EXPECT_TRUE(a.arm());
    EXPECT_TRUE(a.arm());
    // The second arm of the same manager starts no second waiter.
    ASSERT_EQ(starter_.calls.size(), 1u);
    const start_call& call = starter_.calls[0];
    EXPECT_FALSE(call.elevated);
    // The waiter is started without elevation, by an absolute path whose file name is kdsystem,
    // with the arguments -cmd 100.
    EXPECT_EQ(call.program.front(), '/');
    EXPECT_EQ(std::filesystem::path(call.program).filename(), "kdsystem");
    EXPECT_EQ(call.args, (std::vector<std::string>{"-cmd", "100"}));
    // An armed manager holds the pending lock, so the waiter could not end yet.
    EXPECT_FALSE(waiter_would_end());

    // Another process arms as well; its waiter finds the first one there.
    ShutdownManager b(&panel_b_);
    EXPECT_TRUE(b.arm());
    // Each manager starts its own waiter, so there are two calls now.
    EXPECT_EQ(starter_.calls.size(), 2u);
    a.disarm();
    EXPECT_FALSE(waiter_would_end()) << "the other process still wants the power-off";
    b.disarm();
    EXPECT_TRUE(waiter_would_end());
    b.disarm();  // nothing held: nothing happens
    EXPECT_TRUE(waiter_would_end());
    // Arming and disarming alone never run the modal countdown.
    EXPECT_EQ(hooks_.modal_runs, 0);
}

TEST_F(countdown, failed_start_of_the_waiter_lets_the_pending_lock_go) {
    ShutdownManager a(&panel_a_);
    starter_.result = false;
    EXPECT_FALSE(a.arm());
    // The lock taken for arming is let go again when the waiter cannot be started.
    EXPECT_EQ(peer::pending_lock(a), yrt::lock_unlocked);
    EXPECT_TRUE(waiter_would_end());
    // The box sprang back: ticking it again tries again.
    starter_.result = true;
    EXPECT_TRUE(a.arm());
    // The failed start is counted too, hence two calls.
    EXPECT_EQ(starter_.calls.size(), 2u);
    EXPECT_FALSE(waiter_would_end());
}

TEST_F(countdown, not_armed_or_already_shown_runs_no_countdown) {
    ShutdownManager a(&panel_a_);
    // Not armed: run_countdown does nothing and shows nothing.
    a.run_countdown();
    EXPECT_EQ(hooks_.modal_runs, 0);
    EXPECT_FALSE(a.isVisible());
    finish_armed_job(a);
    a.run_countdown();
    // A second run_countdown while the dialog is up runs no second modal loop.
    EXPECT_EQ(hooks_.modal_runs, 1);
}

TEST_F(countdown, another_process_working_keeps_it_pending_then_it_counts_from_ten_and_confirms) {
    ShutdownManager a(&panel_a_);
    ShutdownManager b(&panel_b_);
    // b takes the job lock sharable without arming, which keeps a from taking it exclusively.
    ASSERT_TRUE(b.job_started());  // the other process wipes, not armed
    finish_armed_job(a);

    EXPECT_EQ(a.windowTitle(), "Klendura - Computer Shutdown");
    // Three ticks in a row stay pending: each tries the job lock again and finds b's share still
    // there.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(title(a), "Shutdown Pending");
        EXPECT_EQ(peer::text(a)->text(),
                  "Klendura is waiting for all other jobs to complete before shutting down your computer.");
        EXPECT_FALSE(can_confirm(a));
        EXPECT_TRUE(peer::abort_button(a)->isEnabled());
        peer::tick(a);
    }
    EXPECT_TRUE(a.isVisible());

    b.job_finished();
    // With b's share gone, this tick takes the job lock exclusively and the count starts at 10.
    peer::tick(a);
    EXPECT_EQ(title(a), "Shutdown in 10 Seconds");
    EXPECT_EQ(peer::text(a)->text(), "You selected the option to shutdown your computer when the job had finished.");
    EXPECT_TRUE(can_confirm(a));
    EXPECT_FALSE(a_job_could_start()) << "a counting dialog holds the job lock exclusively";

    for (int left = 9; left >= 1; --left) {
        // Each further tick counts down by one, from 9 to 1.
        peer::tick(a);
        ASSERT_EQ(title(a), QStringLiteral("Shutdown in %1 Seconds").arg(left));
    }
    EXPECT_FALSE(marker_exists());
    bool held_at_marker = false;
    // Called at the moment the marker is written; it records whether the marker already exists
    // while the pending lock is still held.
    hooks_.on_marker = [&] { held_at_marker = marker_exists() && !waiter_would_end(); };
    peer::tick(a);  // would show 0: confirms instead

    EXPECT_FALSE(a.isVisible());
    // Confirming ends the dialog as accepted, not rejected.
    EXPECT_EQ(a.result(), QDialog::Accepted);
    EXPECT_TRUE(marker_exists());
    EXPECT_EQ(hooks_.marker_writes, 1);
    EXPECT_TRUE(held_at_marker) << "the marker must exist while the pending lock is still held";
    EXPECT_TRUE(waiter_would_end());
    EXPECT_TRUE(a_job_could_start());
    EXPECT_FALSE(main_window_.isVisible()) << "a confirmed power-off closes every window";
    EXPECT_TRUE(hooks_.messages.empty());
}

TEST_F(countdown, shutdown_now_writes_the_marker_before_the_locks_go) {
    // A marker of an earlier run is replaced by an empty one.
    kdtest::write_text(marker_, "earlier");
    ShutdownManager a(&panel_a_);
    finish_armed_job(a);
    ASSERT_TRUE(can_confirm(a));
    peer::tick(a);
    // Two ticks from 10 give 8; confirming does not wait for the count to run out.
    peer::tick(a);
    EXPECT_EQ(title(a), "Shutdown in 8 Seconds");

    struct {
        bool marker = false, pending_held = false, counting_held = false;
    } at_marker;
    hooks_.on_marker = [&] {
        // A size of zero shows that the earlier text was replaced rather than kept.
        at_marker.marker = marker_exists() && std::filesystem::file_size(marker_) == 0;
        at_marker.pending_held = !waiter_would_end();
        at_marker.counting_held = !a_job_could_start();
    };
    // The click confirms at once, before the count reaches zero.
    QTest::mouseClick(peer::shutdown_button(a), Qt::LeftButton);

    EXPECT_FALSE(a.isVisible());
    EXPECT_EQ(hooks_.marker_writes, 1);
    EXPECT_TRUE(at_marker.marker);
    EXPECT_TRUE(at_marker.pending_held);
    EXPECT_TRUE(at_marker.counting_held);
    EXPECT_TRUE(marker_exists());
    EXPECT_TRUE(waiter_would_end());
    EXPECT_TRUE(a_job_could_start());
    EXPECT_FALSE(main_window_.isVisible());
}

TEST_F(countdown, abort_leaves_no_marker_and_frees_the_locks) {
    // Four ways to end a counting dialog without confirming; each must leave the same state
    // behind.
    const struct {
        const char* way;
        void (*act)(ShutdownManager&);
    } ways[] = {
        {"Abort", [](ShutdownManager& m) { QTest::mouseClick(peer::abort_button(m), Qt::LeftButton); }},
        {"Esc", [](ShutdownManager& m) { QTest::keyClick(&m, Qt::Key_Escape); }},
        {"box unticked", [](ShutdownManager& m) { m.disarm(); }},
        {"window closed", [](ShutdownManager& m) { m.close(); }},
    };
    for (const auto& w : ways) {
        // The trace names the way in any failure; each way gets a fresh manager on the same panel.
        SCOPED_TRACE(w.way);
        ShutdownManager a(&panel_a_);
        finish_armed_job(a);
        // One tick into counting, so the job lock is held exclusively and the timer runs before
        // the act.
        peer::tick(a);
        w.act(a);
        EXPECT_FALSE(a.isVisible());
        EXPECT_FALSE(marker_exists());
        EXPECT_TRUE(waiter_would_end());
        EXPECT_TRUE(a_job_could_start());
        EXPECT_FALSE(peer::timer_running(a));
        EXPECT_TRUE(main_window_.isVisible());
    }
    // Across all four ways, not a single marker write was attempted.
    EXPECT_EQ(hooks_.marker_writes, 0);
    EXPECT_TRUE(hooks_.messages.empty());
}

TEST_F(countdown, two_armed_processes_count_one_at_a_time) {
    ShutdownManager a(&panel_a_);
    ShutdownManager b(&panel_b_);
    for (ShutdownManager* m : {&a, &b}) {
        ASSERT_TRUE(m->arm());
        ASSERT_TRUE(m->job_started());
    }
    a.job_finished();
    b.job_finished();
    // a runs first and takes the job lock exclusively, so b, though its job is done too, can only
    // wait.
    a.run_countdown();
    b.run_countdown();
    EXPECT_EQ(title(a), "Shutdown in 10 Seconds");
    EXPECT_EQ(title(b), "Shutdown Pending");
    peer::tick(a);
    peer::tick(b);
    EXPECT_EQ(title(a), "Shutdown in 9 Seconds");
    EXPECT_EQ(title(b), "Shutdown Pending");

    QTest::mouseClick(peer::abort_button(a), Qt::LeftButton);
    // b is still armed and holds the pending lock sharable.
    EXPECT_FALSE(waiter_would_end()) << "the other process still wants the power-off";
    peer::tick(b);
    // a's abort freed the job lock, so b's next tick takes it and starts counting at 10.
    EXPECT_EQ(title(b), "Shutdown in 10 Seconds");
    EXPECT_TRUE(can_confirm(b));
    QTest::mouseClick(peer::abort_button(b), Qt::LeftButton);
    EXPECT_TRUE(waiter_would_end());
    EXPECT_FALSE(marker_exists());
}

// A job that starts while another process counts down gets no shared job
// lock; the countdown could then power the machine off in the middle of the
// wipe. job_started says so, and the panel holds the wipe back until it does.
TEST_F(countdown, a_job_cannot_take_the_job_lock_while_another_process_counts) {
    ShutdownManager a(&panel_a_);
    ShutdownManager b(&panel_b_);
    finish_armed_job(a);
    // a counts and holds the job lock exclusively, so b's sharable take fails and job_started
    // returns false.
    EXPECT_FALSE(b.job_started());
    peer::tick(a);
    EXPECT_FALSE(b.job_started());
    EXPECT_EQ(title(a), "Shutdown in 9 Seconds");

    QTest::mouseClick(peer::abort_button(a), Qt::LeftButton);
    // Once a has aborted, the same call succeeds.
    EXPECT_TRUE(b.job_started());
    EXPECT_EQ(peer::job_lock(b), yrt::lock_sharable);
    // Now the working job holds back any countdown.
    finish_armed_job(a);
    peer::tick(a);
    EXPECT_EQ(title(a), "Shutdown Pending");
    b.job_finished();
    peer::tick(a);
    EXPECT_EQ(title(a), "Shutdown in 10 Seconds");
    // Disarming frees a's locks before the managers go.
    a.disarm();
}

TEST_F(countdown, a_marker_that_cannot_be_created_is_reported_and_nothing_closes) {
    // Something in the way of the marker.
    std::filesystem::create_directory(marker_);
    ShutdownManager a(&panel_a_);
    finish_armed_job(a);
    QTest::mouseClick(peer::shutdown_button(a), Qt::LeftButton);

    EXPECT_FALSE(a.isVisible());
    // Exactly one message, which names the marker's path.
    ASSERT_EQ(hooks_.messages.size(), 1u);
    EXPECT_EQ(hooks_.messages[0].title, "Klendura - Computer Shutdown");
    EXPECT_THAT(hooks_.messages[0].text.toStdString(), ::testing::HasSubstr(marker_));
    // The attempt is counted even though it failed.
    EXPECT_EQ(hooks_.marker_writes, 1);
    EXPECT_TRUE(main_window_.isVisible()) << "no power-off is coming: the windows stay";
    EXPECT_TRUE(waiter_would_end()) << "the waiter ends without powering off";
    EXPECT_TRUE(a_job_could_start());

    // That failed confirmation does not carry over to a later abort.
    std::filesystem::remove(marker_);
    // The same manager can be armed and shown again after the failure.
    finish_armed_job(a);
    QTest::mouseClick(peer::abort_button(a), Qt::LeftButton);
    EXPECT_FALSE(marker_exists());
    // No second message comes from the abort.
    EXPECT_EQ(hooks_.messages.size(), 1u);
}

TEST_F(countdown, a_marker_that_cannot_be_created_is_reported_in_the_users_language) {
    std::filesystem::create_directory(marker_);
    const struct {
        const char16_t* language;
        std::string said;  // before the system's reason in parentheses
    } languages[] = {
        {u"en", "The computer cannot be shut down: " + marker_ + " could not be created ("},
        {u"es", "No se puede apagar el equipo: no se pudo crear " + marker_ + " ("},
        {u"fr", "Impossible d'éteindre l'ordinateur\u00A0: " + marker_ + " n'a pas pu être créé ("},
    };
    for (const auto& l : languages) {
        SCOPED_TRACE(QString::fromUtf16(l.language).toStdString());
        // The language is selected before the manager is built, so its texts come in that
        // language.
        select_language(l.language);
        hooks_.messages.clear();
        ShutdownManager a(&panel_a_);
        finish_armed_job(a);
        QTest::mouseClick(peer::shutdown_button(a), Qt::LeftButton);
        ASSERT_EQ(hooks_.messages.size(), 1u);
        const std::string text = hooks_.messages[0].text.toStdString();
        EXPECT_THAT(text, ::testing::StartsWith(l.said));
        EXPECT_THAT(text, ::testing::EndsWith(")."));
        // said ends with "(" and the text ends with ")."; a length above said plus 2 leaves at
        // least one character of reason between them.
        EXPECT_GT(text.size(), l.said.size() + 2) << "the reason is given";
    }
    select_language(u"en");
}

TEST_F(countdown, form_texts_and_pictures_in_every_language) {
    const struct {
        const char16_t* language;
        const char* window_title;
        const char* pending;
        const char* counting;
        const char* now;
        const char* abort;
    } languages[] = {
        {u"en", "Klendura - Computer Shutdown", "Shutdown Pending", "Shutdown in 10 Seconds", "Shutdown Now", "Abort"},
        {u"es", "Klendura - Apagado del equipo", "Apagado pendiente", "Apagado en 10 segundos", "Apagar ahora",
         "Cancelar"},
        {u"fr", "Klendura - Arrêt de l'ordinateur", "Arrêt en attente", "Arrêt dans 10 secondes", "Éteindre maintenant",
         "Abandonner"},
    };
    for (const auto& l : languages) {
        const QString code = QString::fromUtf16(l.language);
        SCOPED_TRACE(code.toStdString());
        select_language(l.language);
        ShutdownManager a(&panel_a_);
        ShutdownManager b(&panel_b_);
        ASSERT_TRUE(b.job_started());
        finish_armed_job(a);

        EXPECT_EQ(a.windowTitle(), QString::fromUtf8(l.window_title));
        EXPECT_EQ(title(a), QString::fromUtf8(l.pending));
        EXPECT_EQ(peer::shutdown_button(a)->text(), QString::fromUtf8(l.now));
        EXPECT_EQ(peer::abort_button(a)->text(), QString::fromUtf8(l.abort));
        // Esc works as the abort button's shortcut, and Enter goes to the confirm button.
        EXPECT_EQ(peer::abort_button(a)->shortcut(), QKeySequence(Qt::Key_Escape));
        EXPECT_TRUE(peer::shutdown_button(a)->isDefault());
        const QPixmap picture = peer::picture(a)->pixmap();
        EXPECT_FALSE(picture.isNull());
        // The picture is at most 64 pixels wide, and the dialog stays within 385 to 425 by 160 to
        // 200 in every language.
        EXPECT_LE(picture.width(), 64);
        EXPECT_GE(a.width(), 385);
        EXPECT_LE(a.width(), 425);
        EXPECT_GE(a.height(), 160);
        EXPECT_LE(a.height(), 200);
        // A screenshot is saved for each language and state; an empty path means it could not be
        // saved.
        EXPECT_FALSE(kdapptest::save_screenshot(a, "poweroff_pending_" + code).isEmpty());

        b.job_finished();
        peer::tick(a);
        EXPECT_EQ(title(a), QString::fromUtf8(l.counting));
        EXPECT_FALSE(kdapptest::save_screenshot(a, "poweroff_counting_" + code).isEmpty());
        // Disarming frees the pending lock before the next language's managers arm on the same
        // folder.
        a.disarm();
    }
    select_language(u"en");
}

// The texts follow a change of language while the dialog is up.
TEST_F(countdown, retranslate_keeps_the_state_it_shows) {
    ShutdownManager a(&panel_a_);
    finish_armed_job(a);
    // One tick into counting shows 9.
    peer::tick(a);
    select_language(u"fr");
    // Retranslating in French keeps the count at 9 and confirming possible.
    a.retranslate();
    EXPECT_EQ(title(a), "Arrêt dans 9 secondes");
    EXPECT_TRUE(can_confirm(a));
    select_language(u"en");
    // Disarming frees the locks before the dialog goes.
    a.disarm();
}

}  // namespace
}  // namespace kdura

namespace kdura {
namespace {

// A power-off that cannot happen is told when the user ticks the box, in the
// user's language, and the box stays unticked: no lock, no waiter. Each
// reason a user can meet is the program's own text; any other is the
// general sentence with the system's text after it.
TEST_F(countdown, a_power_off_that_cannot_happen_is_told_at_arming) {
    // The lead sentence of each language; each reason follows it, and the whole ends with a
    // period.
    const std::string lead_en = "The computer cannot be shut down after the jobs: ";
    const std::string lead_es = "No se puede apagar el equipo después de las operaciones: ";
    const std::string lead_fr = "Impossible d'éteindre l'ordinateur après les opérations\u00A0: ";
    // The system's own reason, as the program's C library words it.
    const std::string io = std::string(" (") + std::strerror(EIO) + ")";
    // Each answer is a negated errno value, as the check returns it; the answers that share a
    // sentence show how they are grouped.
    const struct {
        int answer;
        std::string en;
        std::string es;
        std::string fr;
    } cases[] = {
        {-ENOENT, "the system's login manager could not be reached",
         "no se pudo contactar con el gestor de sesiones del sistema",
         "le gestionnaire de sessions du système est injoignable"},
        {-ECONNREFUSED, "the system's login manager could not be reached",
         "no se pudo contactar con el gestor de sesiones del sistema",
         "le gestionnaire de sessions du système est injoignable"},
        {-EHOSTUNREACH, "the system's login manager could not be reached",
         "no se pudo contactar con el gestor de sesiones del sistema",
         "le gestionnaire de sessions du système est injoignable"},
        {-ETIMEDOUT, "the system's login manager did not answer in time",
         "el gestor de sesiones del sistema no respondió a tiempo",
         "le gestionnaire de sessions du système n'a pas répondu à temps"},
        {-EPERM, "this user is not allowed to shut it down", "este usuario no tiene permiso para apagarlo",
         "cet utilisateur n'a pas le droit de l'éteindre"},
        {-EACCES, "this user is not allowed to shut it down", "este usuario no tiene permiso para apagarlo",
         "cet utilisateur n'a pas le droit de l'éteindre"},
        {-EOPNOTSUPP, "this computer cannot be shut down from here", "este equipo no se puede apagar desde aquí",
         "cet ordinateur ne peut pas être éteint d'ici"},
        {-EIO, "the system's login manager could not tell whether it can be shut down" + io,
         "el gestor de sesiones del sistema no pudo indicar si se puede apagar" + io,
         "le gestionnaire de sessions du système n'a pas pu dire s'il peut être éteint" + io},
    };
    // Eight answers in three languages make 24 arms, each on a fresh manager.
    for (const auto& c : cases) {
        for (const auto& [language, text] :
             {std::pair{u"en", lead_en + c.en + "."}, std::pair{u"es", lead_es + c.es + "."},
              std::pair{u"fr", lead_fr + c.fr + "."}}) {
            SCOPED_TRACE(QString::fromUtf16(language).toStdString() + " " + std::strerror(-c.answer));
            select_language(language);
            hooks_.messages.clear();
            // The check answers with this value, so arming is refused before any lock is taken.
            hooks_.power_off_check = c.answer;
            ShutdownManager m(&panel_a_);
            EXPECT_FALSE(m.arm());
            EXPECT_EQ(peer::pending_lock(m), yrt::lock_unlocked);
            // No waiter is started, and the pending lock stays free.
            EXPECT_TRUE(starter_.calls.empty());
            EXPECT_TRUE(waiter_would_end());
            ASSERT_EQ(hooks_.messages.size(), 1u);
            EXPECT_EQ(hooks_.messages[0].title, to_qstring(tr_tag(u"SHUTDOWN_WIN_TITLE", u"Klendura")));
            EXPECT_EQ(hooks_.messages[0].text.toStdString(), text);
            // Texts other than English are checked for leftover English words, except those for
            // EIO, which carry the C library's own wording.
            if (language != std::u16string_view(u"en") && c.answer != -EIO) {
                EXPECT_EQ(kdtest::english_words_in(hooks_.messages[0].text.toStdString()), std::vector<std::string>{});
            }
        }
    }
    select_language(u"en");
    // Once it can, the same tick arms.
    hooks_.messages.clear();
    // Zero is the answer of a computer that can be shut down.
    hooks_.power_off_check = 0;
    ShutdownManager m(&panel_a_);
    EXPECT_TRUE(m.arm());
    EXPECT_EQ(starter_.calls.size(), 1u);
    EXPECT_TRUE(hooks_.messages.empty());
}

// The login manager's question, asked on a bus that takes the connection and
// never answers: the window goes on being served while it waits, and the box
// is refused with its reason once the question's bound is over.
TEST_F(countdown, a_login_manager_that_never_answers_leaves_the_window_served) {
    kdtest::temp_dir folder;
    // The socket takes connections but never answers on them.
    kdtest::silent_socket silent(folder / "bus");
    ASSERT_TRUE(silent.listening());
    // The program's own question, to that bus.
    peer::current().check_power_off = hooks_.saved().check_power_off;
    ShutdownManager::set_login_manager_bus(silent.address());

    int served = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] { ++served; });
    // The timer counts every 10 ms while the event loop runs; if arm blocked the loop, served
    // would stay 0.
    beat.start(10);
    ShutdownManager m(&panel_a_);
    const auto ticked = std::chrono::steady_clock::now();
    EXPECT_FALSE(m.arm());
    // How long arm took to give up.
    const auto waited = std::chrono::steady_clock::now() - ticked;
    beat.stop();
    EXPECT_GT(served, 0) << "the window was not served while the login manager was asked";
    // Far from sd-bus's own wait of 90 s for the handshake; ours is 3 s.
    EXPECT_LT(waited, std::chrono::seconds(30));
    ASSERT_EQ(hooks_.messages.size(), 1u);
    // A bus that never answers yields the "did not answer in time" reason.
    EXPECT_EQ(hooks_.messages[0].text.toStdString(),
              "The computer cannot be shut down after the jobs: the system's login manager did not answer in time.");
    EXPECT_EQ(peer::pending_lock(m), yrt::lock_unlocked);
    EXPECT_TRUE(starter_.calls.empty());
}

// While the login manager is asked the window is served, so the user (or the
// job) can act meanwhile; the answer that comes then does what the user
// wants by then, and nothing is left behind.
TEST_F(countdown, what_happens_while_the_login_manager_is_asked_decides) {
    // Each case gives what is done while the check waits, what arm then returns, how many waiters
    // were started, and how many modal countdowns ran.
    const struct {
        const char* what;
        std::function<void(ShutdownManager&, QWidget& panel)> meanwhile;
        bool armed;  // what the first tick returns
        std::size_t waiters;
        int countdowns;
    } cases[] = {
        {"nothing", [](ShutdownManager&, QWidget&) {}, true, 1, 0},
        {"unticked", [](ShutdownManager& m, QWidget&) { m.disarm(); }, false, 0, 0},
        {"unticked and ticked again",
         [](ShutdownManager& m, QWidget&) {
             m.disarm();
             EXPECT_TRUE(m.arm());
         },
         true, 1, 0},
        {"ticked twice", [](ShutdownManager& m, QWidget&) { EXPECT_TRUE(m.arm()); }, true, 1, 0},
        {"the job ended", [](ShutdownManager& m, QWidget&) { m.run_countdown(); }, true, 1, 1},
        {"the window went", [](ShutdownManager&, QWidget& panel) { delete &panel; }, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        starter_.calls.clear();
        hooks_.modal_runs = 0;
        // The panel lives on the heap so that one case can delete it; the QPointer objects go null
        // if their object is destroyed meanwhile.
        auto* panel = new QWidget;
        QPointer<QWidget> panel_alive(panel);
        QPointer<ShutdownManager> m = new ShutdownManager(panel);
        // The question waits for the test's word, on its own thread.
        std::promise<void> answer;
        std::shared_future<void> may_answer = answer.get_future().share();
        // The check blocks on its own thread until the test lets it answer, or for at most 20 s,
        // then answers 0, meaning the power-off can happen.
        peer::current().check_power_off = [may_answer](const std::string&) {
            may_answer.wait_for(std::chrono::seconds(20));
            return 0;
        };
        bool acted = false;
        // A zero-delay shot runs only once arm serves the event loop while it waits; it acts, then
        // lets the check answer.
        QTimer::singleShot(0, [&] {
            c.meanwhile(*m, *panel);
            acted = true;
            answer.set_value();
        });
        const bool armed = m->arm();
        // That the shot ran at all proves the loop was served during arm.
        EXPECT_TRUE(acted);
        EXPECT_EQ(armed, c.armed);
        EXPECT_EQ(starter_.calls.size(), c.waiters);
        // m is null if the manager went with its panel.
        if (m) {
            // An armed manager holds the pending lock sharable; anything else holds none.
            EXPECT_EQ(peer::pending_lock(*m), c.armed ? yrt::lock_sharable : yrt::lock_unlocked);
            // A countdown due meanwhile comes once control is back in the loop.
            QCoreApplication::processEvents();
            EXPECT_EQ(hooks_.modal_runs, c.countdowns);
            // Disarming frees what is held, so the next case starts from nothing.
            m->disarm();
        }
        EXPECT_TRUE(waiter_would_end());
        EXPECT_TRUE(hooks_.messages.empty());
        // Deletes the panel if it still lives; for the case that deleted it, the pointer is null
        // and nothing happens.
        delete panel_alive.data();
    }
}

// A private folder that is not safe (here a link in its place) is reported
// when the user arms, and nothing starts.
TEST_F(countdown, an_unsafe_private_folder_is_reported_at_arming) {
    kdtest::temp_dir home;
    kdtest::scoped_env home_env("HOME", home.path());
    // With XDG_RUNTIME_DIR unset, the expected texts place the private folder under HOME, at
    // .cache/kdura- followed by the user id.
    kdtest::scoped_env runtime("XDG_RUNTIME_DIR", std::nullopt);
    const std::string folder = home / ".cache/kdura-" + std::to_string(::getuid());
    std::filesystem::create_directories(home / ".cache");
    // A link to the home folder stands where that folder should be.
    std::filesystem::create_directory_symlink(home.path(), folder);

    const struct {
        const char16_t* language;
        std::string text;
    } languages[] = {
        {u"en", "The computer cannot be shut down after the jobs: the private folder " + folder +
                    " cannot be used (it is a link, belongs to another user or is open to others)."},
        {u"fr", "Impossible d'éteindre l'ordinateur après les opérations\u00A0: le dossier privé " + folder +
                    " ne peut pas être utilisé (c'est un lien, il appartient à un autre utilisateur ou il est ouvert aux "
                    "autres)."},
    };
    for (const auto& l : languages) {
        SCOPED_TRACE(QString::fromUtf16(l.language).toStdString());
        select_language(l.language);
        hooks_.messages.clear();
        ShutdownManager m(&panel_a_);
        EXPECT_FALSE(m.arm());
        // No waiter is started when the folder is refused.
        EXPECT_TRUE(starter_.calls.empty());
        ASSERT_EQ(hooks_.messages.size(), 1u);
        EXPECT_EQ(hooks_.messages[0].text.toStdString(), l.text);
    }
    select_language(u"en");
}

}  // namespace
}  // namespace kdura
