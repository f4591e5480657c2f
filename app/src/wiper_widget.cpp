#include "wiper_widget.h"

#include <exception>

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QPixmap>
#include <QPointer>
#include <QTimerEvent>
#include <QUrl>

#include <corvo/clock.h>
#include <corvo/number_text.h>
#include <corvo/strings.h>
#include <kdura/images.h>
#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>

#include "chooser_drives.h"
#include "file_selector.h"
#include "log_window.h"
#include "settings_groups.h"
#include "shutdown_manager.h"
#include "ui_wiper_widget.h"
#include "wiper_rules.h"
#include "page_opener.h"
#include "web_pages.h"
#include "wiper_seams.h"
#include "window_placement.h"

namespace kdura {

namespace {

const QString product_name = QStringLiteral("Klendura");

QString text(const corvo::wstring& key) {
    return to_qstring(kdura::tr(key));
}

bool working_state(job_state state) {
    return state >= state_wiping && state <= state_aborting;
}

// The unit names of the time left, in the order of human_time's indexes.
const char16_t* const unit_keys[yrt::human_time::unit_names] = {
    text_keys::MISC_WEEK_TEXT,    text_keys::MISC_WEEKS_TEXT,   text_keys::MISC_DAY_TEXT,
    text_keys::MISC_DAYS_TEXT,    text_keys::MISC_HOUR_TEXT,    text_keys::MISC_HOURS_TEXT,
    text_keys::MISC_MINUTE_TEXT,  text_keys::MISC_MINUTES_TEXT, text_keys::MISC_SECOND_TEXT,
    text_keys::MISC_SECONDS_TEXT,
};

}  // namespace

WiperWidget::WiperWidget(const start_facts& start, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::wiper_form>()), full_ui_(start.full_ui), elevated_(start.elevated) {
    ui_->setupUi(this);
    // The headline stands on a band of its own colour.
    ui_->title_label->setBackgroundRole(QPalette::Base);
    ui_->loc_lab->installEventFilter(this);
    for (const wipe_scheme scheme : all_schemes) ui_->scheme_cmb->addItem(to_qstring(scheme_name(scheme)));
    ui_->scheme_cmb->setCurrentIndex(to_number(main_settings().default_scheme()));

    retranslate();
    ui_->web_lab->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(web_site(), web_site_name()));

    log_ = std::make_unique<LogWindow>();
    shutdown_ = new ShutdownManager(this);
    if (start.mode == job_none) {
        chooser_ = new FileSelector(this);
        retranslate_selector();
    }
    // Only now: a handler that ran while the form was being filled would
    // reach windows that do not exist yet.
    connect_form();
}

WiperWidget::~WiperWidget() {
    try {
        stop_timers();
        // The job's last lines (an aborted job's totals) belong in the log
        // window, which keeps them in "log.dat" as it goes.
        finish_worker(true);
    } catch (const std::exception&) {
    }
    try {
        log_.reset();
    } catch (const std::exception&) {
    }
}

void WiperWidget::connect_form() {
    Ui::wiper_form& f = *ui_;
    connect(f.wipe_btn, &QPushButton::clicked, this, &WiperWidget::start_wipe);
    connect(f.reset_pause_btn, &QPushButton::clicked, this, &WiperWidget::pause_resume_or_reset);
    connect(f.abort_close_btn, &QPushButton::clicked, this, &WiperWidget::abort_or_close);
    connect(f.scheme_cmb, &QComboBox::currentIndexChanged, this,
            [this](int index) { choose_scheme(ui_->scheme_cmb->itemText(index)); });
    connect(f.auto_btn, &QRadioButton::clicked, this, &WiperWidget::choose_automatic_priority);
    connect(f.foreground_btn, &QRadioButton::clicked, this, &WiperWidget::choose_foreground_priority);
    connect(f.background_btn, &QRadioButton::clicked, this, &WiperWidget::choose_background_priority);
    connect(f.log_btn, &QPushButton::clicked, this, &WiperWidget::show_log);
    connect(f.shutdown_chk, &QCheckBox::clicked, this, &WiperWidget::arm_or_disarm_power_off);
    connect(f.option_chk, &QCheckBox::clicked, this, &WiperWidget::choose_empty_trash);
    // The link shows the site's address itself: a page that did not open has nothing to add.
    connect(f.web_lab, &QLabel::linkActivated, this,
            [](const QString& link) { page_opener_in_use().open(QUrl(link), [](bool) {}); });
}

// ---- the form's handlers ----

void WiperWidget::start_wipe() {
    // While another process counts down to power-off, a wipe started now
    // would be cut off when the machine goes down: the start waits (the
    // poll asks again) until no countdown runs, and the panel says why.
    if (shutdown_ && !shutdown_->job_started()) {
        if (!start_held_) {
            start_held_ = true;
            ui_->wipe_btn->setEnabled(false);
            ui_->status_lab->setText(text(text_keys::WIPER_START_HELD_LAB));
            set_fast_timer(true);
        }
        return;
    }
    start_held_ = false;
    // A refusal (the job is no longer waiting) shows in the state read next;
    // a worker that could not be made is told.
    if (const wipe_error started = engine_.confirm_start(); started == err_failed) tell_start_failure(started);
    update_state(true);
    update_throttle();
}

void WiperWidget::pause_resume_or_reset() {
    if (job_active_) {
        // A job that ended meanwhile refuses both; the panel shows the state
        // it is in either way.
        if (engine_.is_paused())
            (void)engine_.resume();
        else
            (void)engine_.pause();
    } else if (full_ui_) {
        finish_worker(false);
        engine_.reset();
    }
    update_state(true);
}

void WiperWidget::abort_or_close() {
    if (job_active_ && (full_ui_ || working_state(engine_.state()))) {
        // Refused only when the worker is already gone: the state shows it.
        (void)engine_.abort();
        update_state(false);
        return;
    }
    QApplication::closeAllWindows();
}

void WiperWidget::choose_scheme(const QString& text) {
    if (engine_.set_scheme(parse_scheme(to_wstring(text)))) update_state(true);
}

void WiperWidget::choose_automatic_priority() {
    ui_->auto_btn->setChecked(true);
    update_throttle();
}

void WiperWidget::choose_foreground_priority() {
    ui_->foreground_btn->setChecked(true);
    update_throttle();
}

void WiperWidget::choose_background_priority() {
    ui_->background_btn->setChecked(true);
    update_throttle();
}

void WiperWidget::show_log() {
    QWidget* window = log_widget();
    if (!window) return;
    if (!window->isVisible()) {
        place_over(*window, *this, !log_placed_);
        log_placed_ = true;
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void WiperWidget::arm_or_disarm_power_off(bool checked) {
    if (checked) {
        // Arming serves the window while it asks the login manager: the
        // panel may be gone when it returns.
        const QPointer<WiperWidget> alive(this);
        const bool armed = shutdown_ && shutdown_->arm();
        // The box springs back when power-off cannot be armed.
        if (alive) ui_->shutdown_chk->setChecked(armed);
    } else if (shutdown_) {
        shutdown_->disarm();
    }
}

void WiperWidget::choose_empty_trash(bool checked) {
    if (engine_.job_type() != job_clean_space) return;
    engine_.set_empty_trash(checked);
    empty_trash_choice_ = checked;
    update_state(true);
}

// ---- jobs ----

void WiperWidget::new_job(job_type type) {
    if (!chooser_) return;
    if (engine_busy()) {
        current_wiper_seams().message_box(this, QMessageBox::Warning, text(text_keys::DIALOG_JOB_BUSY_CAP),
                                          text(text_keys::DIALOG_NEW_JOB_BUSY_MSG), QMessageBox::Ok);
        return;
    }
    if (type == job_wipe_files) {
        chooser_->set_browse_mode(true);
        chooser_->set_option_visible(false);
        chooser_->set_filter_flags(FileSelector::filter_folders | FileSelector::filter_files |
                                   FileSelector::filter_links | FileSelector::filter_readable |
                                   FileSelector::filter_writable | FileSelector::filter_executable);
        chooser_->set_text(0, text(text_keys::FSEL_FILES_TITLE));
        chooser_->set_select_flags(FileSelector::select_several | FileSelector::select_folder |
                                   FileSelector::select_file);
    } else {
        chooser_->go_to_computer();
        chooser_->set_browse_mode(false);
        chooser_->set_option_visible(false);
        chooser_->set_filter_flags(FileSelector::filter_folders | FileSelector::filter_links |
                                   FileSelector::filter_readable | FileSelector::filter_writable |
                                   FileSelector::filter_executable);
        chooser_->set_text(0, text(text_keys::FSEL_DRIVES_TITLE));
        // One drive to wipe; any number of volumes to clean.
        chooser_->set_select_flags(type == job_wipe_drive ? FileSelector::select_drive
                                                          : FileSelector::select_several | FileSelector::select_drive);
    }
    corvo::wstring_list paths;
    if (!current_wiper_seams().run_chooser(*chooser_, paths)) return;
    start_job(type, corvo::join_strings(paths, corvo::wstring(1, u'\0')));
}

void WiperWidget::start_job(job_type type, const corvo::wstring& paths) {
    if (type == job_wipe_drive) {
        // Every path, not only the first: one system disk in the list is one too many.
        corvo::wstring_list list;
        corvo::split_string(list, paths, false, corvo::wstring(1, u'\0'));
        for (const corvo::wstring& path : list) {
            if (path.empty() || !current_wiper_seams().is_on_system_drive(path)) continue;
            current_wiper_seams().message_box(this, QMessageBox::Warning, product_name,
                                              text(text_keys::DIALOG_WIPE_SYSTEM_MSG), QMessageBox::Ok);
            return;
        }
    }
    if (type == job_none) return;
    // A job that works cannot be replaced; one that analyses or waits can.
    if (engine_busy()) return;

    // The replaced job's last lines (its abort totals) go before the new job's mark.
    finish_worker(true);
    if (log_) log_->begin_job();

    MainSettings& settings = main_settings();
    job_options options;
    options.type = type;
    options.scheme = parse_scheme(to_wstring(ui_->scheme_cmb->currentText()));
    options.rename_count = settings.rename_count();
    options.abort_on_first_error = settings.abort_on_error();
    options.empty_recycle_bin = type == job_clean_space ? empty_trash_choice_ : false;

    engine_.reset();
    const wipe_error result = engine_.set_job(paths, options, corvo::wstring(1, u'\0'));
    if (result != err_ok) {
        current_wiper_seams().message_box(this, QMessageBox::Critical, product_name, to_qstring(error_text(result)),
                                          QMessageBox::Ok);
        return;
    }
    if (const wipe_error started = engine_.start_analysis(); started != err_ok) tell_start_failure(started);
    update_state(true);
}

void WiperWidget::tell_start_failure(wipe_error code) {
    current_wiper_seams().message_box(this, QMessageBox::Critical, product_name, to_qstring(error_text(code)),
                                      QMessageBox::Ok);
}

bool WiperWidget::engine_busy() {
    // A worker that analyses or waits may be replaced; one that has reached
    // its final state is only writing its last lines.
    const job_state state = engine_.state();
    return engine_.is_running() && state != state_analysing && state != state_waiting && state <= state_aborting;
}

bool WiperWidget::is_working() const {
    return last_state_ == state_wiping || last_state_ == state_removing;
}

// ---- showing the job ----

void WiperWidget::update_state(bool force) {
    job_status status;
    const job_state state = engine_.progress(status);
    const bool shown = force || state != last_state_;
    if (shown) {
        last_state_ = state;
        last_picture_time_ = 0;
        last_text_time_ = 0;
        frame_number_ = 0;
        frame_count_ = 0;
        picture_path_.clear();
        show_state(state, status);
    }
    update_progress(status, shown);

    // A worker may still be writing its last lines after its final state:
    // keep polling until it has ended, then take every line it wrote.
    if (state > state_aborting) {
        if (engine_.is_running()) {
            set_fast_timer(true);
        } else {
            move_log_lines();
            set_fast_timer(false);
        }
    }
    if (state_shown_ && shown) state_shown_(state);

    if (shown && state == state_finished && ui_->shutdown_chk->isChecked()) {
        if (shutdown_) shutdown_->run_countdown();
        return;
    }
    if (shown && (state == state_ready || state == state_waiting) && status.warnings != warn_none) warn_prompt();
}

void WiperWidget::show_state(job_state state, const job_status& status) {
    Ui::wiper_form& f = *ui_;
    const job_type type = engine_.job_type();
    if (type == job_clean_space) f.option_chk->setText(text(text_keys::WIPER_EMPTY_TRASH_CHK));
    location_ = to_qstring(job_location(type, status));
    show_location();

    const job_look job = look_of_job(type);
    const state_look look = look_of_state(state, elevated_);
    corvo::wstring title;
    if (look.title == state_look::title_kind::fixed)
        title = kdura::tr(look.title_key);
    else if (look.title == state_look::title_kind::confirm && job.confirm_title)
        title = kdura::tr(job.confirm_title);
    else if (look.title == state_look::title_kind::working && job.working_title)
        title = kdura::tr_tag(job.working_title, corvo::format_integer_w(status.total_paths, 10));
    f.title_label->setText(to_qstring(title));
    if (start_held_ && state == state_waiting)
        f.status_lab->setText(text(text_keys::WIPER_START_HELD_LAB));
    else
        f.status_lab->setText(look.detail_key ? text(look.detail_key) : QString());
    f.confirm_lab->setText(look.asks_confirmation ? text(text_keys::WIPER_CONFIRM_LAB) : QString());
    if (look.still) {
        set_graphic(QString::fromLatin1(look.still), 0, 0);
    } else {
        picture_path_ = job.animation ? QString::fromLatin1(job.animation) : QString();
        frame_count_ = job.frames;
        set_graphic(picture_path_, 0, job.frames);
    }
    show_controls(controls_for_state(state, type == job_clean_space, full_ui_));
}

corvo::wstring WiperWidget::job_location(job_type type, const job_status& status) {
    switch (type) {
        case job_wipe_files:
            return status.total_paths > 1 ? kdura::tr(text_keys::WIPER_LOC_MULT_ITEMS_LAB) + u" " + engine_.location()
                                          : engine_.location();
        case job_wipe_drive:
        case job_clean_space: {
            if (status.volumes > 1) return kdura::tr(text_keys::WIPER_LOC_MULT_DRIVES_LAB);
            corvo::wstring location = engine_.location();
            // A device node says little to a person: its model and size beside it.
            if (type == job_wipe_drive)
                if (const QString what = chooser_device_description(to_qstring(location)); !what.isEmpty())
                    location += u" (" + to_wstring(what) + u")";
            return location;
        }
        default:
            return kdura::tr(text_keys::WIPER_LOC_EMPTY_LAB);
    }
}

void WiperWidget::show_controls(const state_controls& c) {
    Ui::wiper_form& f = *ui_;
    f.scheme_cmb->setEnabled(c.scheme_enabled);
    f.wipe_btn->setEnabled(c.wipe_enabled && !start_held_);
    f.reset_pause_btn->setEnabled(c.reset_pause_enabled);
    job_active_ = c.job_active;
    if (c.shutdown_unchecked && f.shutdown_chk->isChecked()) {
        // The box tells the truth: a power-off the user no longer sees is not armed.
        f.shutdown_chk->setChecked(false);
        if (shutdown_) shutdown_->disarm();
    }
    f.shutdown_chk->setEnabled(c.shutdown_enabled);
    if (c.option_from_choice) f.option_chk->setChecked(empty_trash_choice_);
    f.option_chk->setVisible(c.option_shown);
    f.option_chk->setEnabled(c.option_enabled);
    if (shutdown_) {
        if (c.take_job_lock) shutdown_->job_started();
        if (c.release_job_lock) shutdown_->job_finished();
    }
    if (c.clear_zero_speed) zero_speed_since_ = 0;

    // Buttons and the bar's text.
    if (job_active_) {
        f.abort_close_btn->setText(text(text_keys::WIPER_ABORT_BTN));
        if (engine_.is_paused()) {
            f.reset_pause_btn->setText(text(text_keys::WIPER_RESUME_BTN));
            f.progress_bar->setFormat(text(text_keys::WIPER_PAUSED_TEXT));
            set_graphic(QString::fromLatin1(images::icon_pause), 0, 0);
        } else {
            f.reset_pause_btn->setText(text(text_keys::WIPER_PAUSE_BTN));
            f.progress_bar->setFormat(QStringLiteral("%p%"));
        }
    } else {
        f.abort_close_btn->setText(text(text_keys::WIPER_CLOSE_BTN));
        f.progress_bar->setFormat(QStringLiteral("%p%"));
        f.reset_pause_btn->setText(text(full_ui_ ? text_keys::WIPER_RESET_BTN : text_keys::WIPER_PAUSE_BTN));
    }
    set_fast_timer(c.poll || start_held_);
}

void WiperWidget::update_progress(const job_status& status, bool force) {
    Ui::wiper_form& f = *ui_;
    if (status.state == state_idle) {
        f.total_lab->clear();
        f.time_lab->clear();
        f.speed_lab->clear();
        f.progress_bar->setTextVisible(false);
        f.progress_bar->setInvertedAppearance(false);
        f.progress_bar->setValue(0);
        return;
    }
    const std::uint64_t now = corvo::now_ms();
    const bool picture_due = force || now - last_picture_time_ >= 200;
    const bool text_due = force || now - last_text_time_ >= 1000;

    if (status.state == state_analysing) {
        const sweep s = analysis_sweep(now);
        f.progress_bar->setTextVisible(false);
        f.progress_bar->setInvertedAppearance(s.inverted);
        f.progress_bar->setValue(s.value);
    } else {
        f.progress_bar->setTextVisible(true);
        f.progress_bar->setInvertedAppearance(false);
        f.progress_bar->setValue(progress_percent(status.bytes_done, status.total_work));
    }

    if (picture_due && !picture_path_.isEmpty() && status.state != state_analysing && status.state != state_waiting &&
        engine_.is_running() && !engine_.is_paused()) {
        set_graphic(picture_path_, frame_number_, frame_count_);
        ++frame_number_;
        last_picture_time_ = now;
    }

    if (!text_due) return;
    move_log_lines();

    if (status.state == state_wiping && status.time_left >= 0)
        f.time_lab->setText(to_qstring(durations_.format(status.time_left, 2, true)));
    else
        f.time_lab->clear();

    if (status.current_rate < 0) {
        f.speed_lab->clear();
    } else {
        if (status.current_rate != 0)
            zero_speed_since_ = 0;
        else if (zero_speed_since_ == 0)
            zero_speed_since_ = now;
        if (zero_speed_since_ != 0 && now - zero_speed_since_ > 25000) {
            f.speed_lab->setText(text(text_keys::MISC_BUFFERING_TEXT));
        } else {
            corvo::wstring speed = rate_text(static_cast<std::uint64_t>(status.current_rate));
            if (engine_.throttle() < 100) speed += kdura::tr(text_keys::WIPER_THROTTLED_LAB);
            f.speed_lab->setText(to_qstring(speed));
        }
    }

    f.total_lab->setText(to_qstring(totals_text(status)));
    last_text_time_ = now;
}

void WiperWidget::set_graphic(const QString& path, int frame, int frames) {
    QLabel* label = ui_->graphic_label;
    if (path.isEmpty()) {
        label->setPixmap(QPixmap());
        return;
    }
    const QString file = frames < -1 || frames > 1 ? animation_picture(path, animation_index(frame, frames)) : path;
    QPixmap picture(file);
    const QSize box = label->size();
    if (!picture.isNull() && (picture.width() > box.width() || picture.height() > box.height()))
        picture = picture.scaled(box, Qt::KeepAspectRatio, Qt::FastTransformation);
    label->setPixmap(picture);
}

void WiperWidget::warn_prompt() {
    if (prompt_open_ || !main_settings().show_warning()) return;
    // The box runs an event loop of its own, in which the poll goes on: one
    // prompt at a time.
    struct open_mark {
        bool& shown;
        explicit open_mark(bool& flag) : shown(flag) { shown = true; }
        ~open_mark() { shown = false; }
    } mark(prompt_open_);
    QWidget* log = log_widget();
    wiper_seams& seams = current_wiper_seams();
    if (log && log->isVisible()) {
        seams.message_box(this, QMessageBox::Warning, product_name, text(text_keys::DIALOG_WARN_PROMPT_MSG),
                          QMessageBox::Ok);
    } else if (seams.message_box(this, QMessageBox::Warning, product_name,
                                 text(text_keys::DIALOG_WARN_PROMPT_MSG) + QStringLiteral("\n\n") +
                                     text(text_keys::DIALOG_WARN_CONFIRM_MSG),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
        show_log();
    }
}

void WiperWidget::move_log_lines() {
    // Without a window to take them the lines wait in the engine.
    if (!log_) return;
    corvo::wstring_list lines;
    engine_.take_log(lines, true);
    if (lines.empty()) return;
    log_->append_text(to_qstring(corvo::join_strings(lines, u"\n")));
}

void WiperWidget::finish_worker(bool abort_first) {
    if (engine_.is_running()) {
        // A worker that ended meanwhile refuses the abort; the join follows
        // either way.
        if (abort_first) (void)engine_.abort();
        engine_.join(-1);
    }
    move_log_lines();
}

QWidget* WiperWidget::log_widget() const {
    return log_.get();
}

void WiperWidget::show_location() {
    QLabel* label = ui_->loc_lab;
    // A long path must not widen the window (the compact one fits its
    // contents) nor lose its end: its middle gives way, the whole is the tip.
    // Each resize of the label, laid out shown or not, shortens the whole anew.
    // The label measures its text by the glyphs' ink, which may stand a few
    // pixels out of their advance: shorten until the ink fits.
    const QFontMetrics fm = label->fontMetrics();
    const int room = label->contentsRect().width() - 2 * label->margin();
    const auto ink = [&](const QString& text) {
        return fm.boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft | Qt::AlignVCenter, text).width();
    };
    QString shown = location_;
    for (int width = room; width > 0 && ink(shown) > room; width -= 2)
        shown = fm.elidedText(location_, Qt::ElideMiddle, width);
    label->setText(shown);
    label->setToolTip(shown == location_ ? QString() : location_);
}

bool WiperWidget::event(QEvent* event) {
    // The layout has run by now (it sees these events before the widget).
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) fit_height_to_width();
    return handled;
}

void WiperWidget::fit_height_to_width() {
    // Wrapped texts (the headline in French, say) take more lines the
    // narrower the panel is, and the main window sizes itself by minimum
    // sizes alone, which know nothing of lines: without this the window
    // squeezes the rows below such a text.
    QLayout* rows = layout();
    if (rows == nullptr || !rows->hasHeightForWidth()) return;
    const int need = rows->totalHeightForWidth(width());
    if (need != minimumHeight()) setMinimumHeight(need);
}

bool WiperWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->loc_lab && event->type() == QEvent::Resize) show_location();
    return QWidget::eventFilter(watched, event);
}

// ---- timers and throttle ----

void WiperWidget::set_fast_timer(bool on) {
    if (on && fast_timer_ == 0) {
        fast_timer_ = startTimer(100);
    } else if (!on && fast_timer_ != 0) {
        killTimer(fast_timer_);
        fast_timer_ = 0;
    }
}

void WiperWidget::stop_timers() {
    set_fast_timer(false);
    if (throttle_timer_ != 0) {
        killTimer(throttle_timer_);
        throttle_timer_ = 0;
    }
}

void WiperWidget::timerEvent(QTimerEvent* event) {
    const int id = event->timerId();
    if (id == 0 || (id != fast_timer_ && id != throttle_timer_)) {
        QWidget::timerEvent(event);
        return;
    }
    try {
        if (id == fast_timer_) {
            if (start_held_) {
                if (engine_.state() == state_waiting)
                    start_wipe();
                else
                    start_held_ = false;
            }
            update_state(false);
        } else {
            update_throttle();
        }
    } catch (const std::exception&) {
        // The panel stays as it is until one of its controls refreshes it.
        stop_timers();
    }
}

void WiperWidget::update_throttle() {
    const std::int32_t old = engine_.throttle();
    MainSettings& settings = main_settings();
    const bool throttled =
        wants_throttle(ui_->auto_btn->isChecked(), ui_->background_btn->isChecked(),
                       QApplication::activeWindow() != nullptr, settings.idle_timeout(), current_wiper_seams().idle());
    engine_.set_throttle(throttled ? settings.throttle() : 100);
    // The speed text gains or loses its low-priority note at once.
    if (engine_.throttle() != old) update_state(true);
    if (ui_->auto_btn->isChecked() && engine_.state() != state_idle) {
        if (throttle_timer_ == 0) throttle_timer_ = startTimer(1000);
    } else if (throttle_timer_ != 0) {
        killTimer(throttle_timer_);
        throttle_timer_ = 0;
    }
}

// ---- texts ----

QString WiperWidget::title_progress_text() const {
    switch (last_state_) {
        case state_wiping:
        case state_removing:
            return ui_->progress_bar->text();
        case state_finished:
        case state_finished_warnings:
            return text(text_keys::MISC_DONE_TEXT);
        case state_failed:
            return text(text_keys::MISC_FAILED_TEXT);
        default:
            return {};
    }
}

bool WiperWidget::retranslate() {
    try {
        Ui::wiper_form& f = *ui_;
        f.loc_hdr_lab->setText(text(text_keys::WIPER_LOC_HDR_LAB));
        f.total_hdr_lab->setText(text(text_keys::WIPER_TOTAL_HDR_LAB));
        f.time_hdr_lab->setText(text(text_keys::WIPER_TIME_HDR_LAB));
        f.speed_hdr_lab->setText(text(text_keys::WIPER_SPEED_HDR_LAB));
        f.boost_lab->setText(text(text_keys::WIPER_THROTTLE_CNTRL_LAB));
        f.auto_btn->setText(text(text_keys::WIPER_AUTO_BTN));
        f.foreground_btn->setText(text(text_keys::WIPER_FAST_BTN));
        f.background_btn->setText(text(text_keys::WIPER_SLOW_BTN));
        f.shutdown_chk->setText(text(text_keys::WIPER_SHUTDOWN_CHK));
        f.log_btn->setText(text(text_keys::WIPER_LOG_BTN));
        f.wipe_btn->setText(text(text_keys::WIPER_WIPE_BTN));
        f.reset_pause_btn->setText(text(text_keys::WIPER_RESET_BTN));
        f.abort_close_btn->setText(text(text_keys::WIPER_CLOSE_BTN));
        for (int i = 0; i < yrt::human_time::unit_names; ++i) durations_.set_unit_name(i, kdura::tr(unit_keys[i]));
        if (log_) log_->retranslate();
        if (shutdown_) shutdown_->retranslate();
        update_state(true);
        retranslate_selector();
        return true;
    } catch (const std::exception& e) {
        current_wiper_seams().message_box(this, QMessageBox::Critical, QStringLiteral("Exception"),
                                          QString::fromUtf8(e.what()), QMessageBox::Ok);
        return false;
    }
}

void WiperWidget::retranslate_selector() {
    if (!chooser_) return;
    const struct {
        int index;
        const char16_t* key;
    } texts[] = {
        {1, text_keys::FSEL_COMPUTER_NAME},     {2, text_keys::FSEL_NOT_EXIST_MSG_CAP},
        {3, text_keys::FSEL_NOT_EXIST_MSG_TXT}, {4, text_keys::FSEL_BCK_HINT},
        {5, text_keys::FSEL_FWD_HINT},          {6, text_keys::FSEL_UP_HINT},
        {7, text_keys::FSEL_ROOT_HINT},         {8, text_keys::FSEL_HOME_HINT},
        {9, text_keys::FSEL_VIEW_TEXT},         {10, text_keys::FSEL_VIEW_HINT},
        {15, text_keys::FSEL_DETAILS_MENU},     {16, text_keys::FSEL_ICONS_MENU},
        {17, text_keys::FSEL_HIDDEN_MENU},      {13, text_keys::MISC_OK_TEXT},
        {14, text_keys::MISC_CANCEL_TEXT},      {18, text_keys::FSEL_FREE_COLUMN},
        {19, text_keys::FSEL_STATE_COLUMN},     {21, text_keys::FSEL_DRIVE_SYSTEM},
        {22, text_keys::FSEL_DRIVE_IN_USE},     {23, text_keys::FSEL_LISTING_LAB},
    };
    for (const auto& t : texts) chooser_->set_text(t.index, text(t.key));
    chooser_->set_text(20, to_qstring(kdura::tr_tag(text_keys::FSEL_DRIVE_MOUNTED, u"%1")));
}

}  // namespace kdura
