#pragma once
// The job panel: the central widget of the main window and the one client of
// the wipe engine. It hands a job to the engine, shows it (texts, pictures,
// progress, speed, time left, totals) from the engine's state and status
// snapshot, lets the user confirm, pause, throttle and abort it, and moves
// the job's log lines into the log window. GUI thread only; it never waits
// for the engine's worker except when it resets or destroys the engine.
#include <cstdint>
#include <functional>
#include <memory>

#include <QString>
#include <QWidget>

#include <engine/kdengine.h>
#include <kdbase/wstring.h>
#include <yrt/human_time.h>

#include "startup.h"

class QEvent;
class QTimerEvent;

namespace Ui {
class wiper_form;
}

namespace kdura {

class FileSelector;
class LogWindow;
class ShutdownManager;
struct state_controls;

class WiperWidget : public QWidget {
    Q_OBJECT

public:
    // Without a job to start at once (start.mode job_none) it has a chooser.
    explicit WiperWidget(const start_facts& start = {}, QWidget* parent = nullptr);
    ~WiperWidget() override;

    // Shows the log window (placed over the panel the first time) and brings it to the front.
    void show_log();

    // Lets the user choose what a job of type (1 files, 2 drive, 3 free
    // space) works on, then starts it; nothing without a chooser.
    void new_job(job_type type);
    // Starts a job of type on NUL-separated paths (a NUL after the last is
    // allowed). Type 0 leaves the panel idle.
    void start_job(job_type type, const corvo::wstring& paths);
    // Reads the engine and shows what changed; force shows everything again.
    void update_state(bool force);
    // The job is wiping or removing.
    bool is_working() const;
    void set_fast_timer(bool on);
    // All texts in the selected language; false (after an "Exception" box)
    // when a text is missing.
    bool retranslate();

    // Recomputes the engine's throttle from the write-priority buttons and
    // the user's idleness.
    void update_throttle();
    // "42%" while wiping or removing, the done or failed word after the job,
    // empty otherwise: for the main window's title.
    QString title_progress_text() const;
    // The chooser's texts in the selected language.
    void retranslate_selector();

protected:
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The form's handlers. The constructor connects each to its control's
    // signal by address, so that a signal Qt no longer has (Qt 6 dropped
    // QComboBox::currentIndexChanged(QString)) fails the build instead of
    // quietly never arriving.
    void start_wipe();
    void pause_resume_or_reset();
    void abort_or_close();
    void choose_scheme(const QString& text);
    void choose_automatic_priority();
    void choose_foreground_priority();
    void choose_background_priority();
    void arm_or_disarm_power_off(bool checked);
    void choose_empty_trash(bool checked);

    // A job the engine could not start is told in a box.
    void tell_start_failure(wipe_error code);
    friend class WiperWidgetTestPeer;

    void connect_form();
    // A job works (or is about to): no other job may replace it.
    bool engine_busy();
    void update_progress(const job_status& status, bool force);
    void set_graphic(const QString& path, int frame, int frames);
    void show_state(job_state state, const job_status& status);
    // Where the job works, as the location line says it.
    corvo::wstring job_location(job_type type, const job_status& status);
    void show_controls(const state_controls& c);
    // The location in the room its label has, shortened in the middle.
    void show_location();
    // The least height is what the rows need at the panel's width.
    void fit_height_to_width();
    void warn_prompt();
    // Moves the engine's pending log lines into the log window.
    void move_log_lines();
    // Lets a worker that is still running end (aborting it first when
    // abort_first), then moves every line it wrote.
    void finish_worker(bool abort_first);
    QWidget* log_widget() const;
    void stop_timers();

    std::unique_ptr<Ui::wiper_form> ui_;
    // The full main window: a finished job can be reset, and Abort is offered
    // before the job works.
    const bool full_ui_;
    const bool elevated_;
    FileSelector* chooser_ = nullptr;
    ShutdownManager* shutdown_ = nullptr;
    // A window of its own (no parent), made and destroyed with the panel.
    std::unique_ptr<LogWindow> log_;
    yrt::human_time durations_;
    std::int32_t frame_count_ = 0;
    std::int32_t frame_number_ = 0;
    QString picture_path_;
    QString location_;
    kdengine engine_;
    job_state last_state_ = state_idle;
    bool job_active_ = false;
    bool prompt_open_ = false;
    std::uint64_t last_picture_time_ = 0;
    std::uint64_t last_text_time_ = 0;
    std::uint64_t zero_speed_since_ = 0;
    int fast_timer_ = 0;
    int throttle_timer_ = 0;
    bool empty_trash_choice_ = true;
    // "Start Wipe" was pressed while another process counted down to power-off.
    bool start_held_ = false;
    // The log window was placed over the panel's window once already.
    bool log_placed_ = false;
    // Tests: told after every displayed state.
    std::function<void(job_state)> state_shown_;
};

}  // namespace kdura
