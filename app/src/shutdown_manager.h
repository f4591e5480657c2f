#pragma once
// The power-off countdown: kdura's side of the power-off after a job. kdura
// never powers the machine off itself. Arming starts the waiter (kdsystem
// -cmd 100); the two agree through three lock files and one marker file in
// the user's private temporary folder (names in sysint/power_protocol.h):
//
//   job lock      every working job holds it shared; the dialog of a process
//                 whose job has ended holds it exclusively while it counts,
//                 so it counts only while no process of the user has a
//                 working job
//   pending lock  held shared from arming until the dialog hides or the user
//                 disarms; the waiter ends once it can take it exclusively
//   marker        written when the countdown ends or the user confirms,
//                 before the pending lock is let go; the waiter tests it again
//                 once it has taken the lock, so it cannot miss it and kdura
//                 never waits for it
//
// Every lock is only ever tried, never waited for; the one-second tick tries
// again. GUI thread only. Nothing here lets an exception out into Qt's event
// loop: a failure is shown and the dialog closes (the locks then go).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>

#include <yrt/file_lock.h>

class QEventLoop;

namespace Ui {
class shutdown_form;
}

namespace kdura {

class ShutdownManager : public QDialog {
    Q_OBJECT

public:
    // Owned by the job panel. Opens the job and pending locks (not taken).
    explicit ShutdownManager(QWidget* parent);
    ~ShutdownManager() override;

    // The job entered a working state: takes the job lock shared. True when
    // this process holds it shared now, or when the lock could not be opened
    // (the job then runs without it). False only while another process
    // counts down (it holds the lock exclusively): the panel must then hold
    // back the start of its wipe and ask again, or that countdown could power
    // the machine off in the middle of the job.
    bool job_started();
    // The job left its working state: lets go of the shared hold.
    void job_finished();
    // The user ticked the box: asks the login manager whether a power-off
    // can happen, takes the pending lock and starts the waiter. Returns the
    // box's new state: false when the power-off cannot happen (the user is
    // told why), the lock could not be taken or the waiter could not be
    // started (the lock is then let go again).
    //
    // The question goes from a thread of its own, and the window is served
    // while it runs (a few seconds at most): the panel, this object among
    // its children, may be gone when arm returns false. A tick meanwhile
    // returns true at once and leaves the answer to the first; disarm
    // meanwhile makes the first return false.
    bool arm();
    // The user unticked the box, or the panel unticked it: lets go of the
    // pending lock (and of an exclusive job lock) and closes the dialog.
    // Harmless when not armed.
    void disarm();
    // The job has ended while power-off may be armed: shows the dialog
    // (modal) when armed and not shown already; while arming still asks,
    // once it has armed.
    void run_countdown();
    // All texts from the translation table, for the current state.
    void retranslate();

    // Where arming asks whether a power-off can happen: the D-Bus address of
    // the login manager, empty for the system bus (what kdura uses). The
    // test build of kdura points it at a test's private bus.
    static void set_login_manager_bus(const std::string& address);

protected:
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class ShutdownManagerTestPeer;

    // What the dialog's buttons do; each is connected by address.
    void power_off_now();
    void cancel_power_off();

    // What the dialog reaches outside its own window for; tests replace it.
    struct hooks {
        std::function<void(QDialog&)> run_modal;  // QDialog::exec
        std::function<int(const std::string& path)> write_marker;  // write_shutdown_marker
        std::function<void(QWidget* parent, const QString& title, const QString& text)> critical;
        // platform::power::check for the power-off at the bus given; called
        // on a thread of its own, with a copy of this function
        std::function<int(const std::string& bus_address)> check_power_off;
        std::string login_manager_bus;
    };
    static hooks& current_hooks();

    void stop_timer();
    // One second of the countdown.
    void tick();
    // Whether a power-off can happen; when not, the user is told why, unless
    // the answer came too late to matter (see arm). Serves the window while
    // it waits.
    bool power_off_possible();
    // The login manager's answer (0 or -errno), asked from a thread of its
    // own; nothing when the wait ended without it (this object is gone, or
    // the program is ending).
    std::optional<int> ask_login_manager();
    void answer_arrived(unsigned question, int answer);
    // Creates the empty marker; 0, or the errno of the failure.
    int write_marker();
    void release_locks();

    // A thread's way back to this object while it lives.
    struct question_guard;
    std::shared_ptr<question_guard> question_guard_;
    unsigned question_ = 0;          // the last question asked
    std::optional<int> answer_;      // its answer, once it came
    QEventLoop* waiting_ = nullptr;  // the loop that serves the window meanwhile
    bool asking_ = false;            // arm waits for an answer
    bool arm_wanted_ = false;        // the box is still ticked
    bool countdown_wanted_ = false;  // the job ended meanwhile

    std::unique_ptr<Ui::shutdown_form> ui_;
    int timer_id_ = 0;
    int countdown_ = 10;
    bool confirmed_ = false;
    std::string marker_path_;
    yrt::file_lock job_lock_;
    yrt::file_lock pending_lock_;
};

}  // namespace kdura
