#include "shutdown_manager.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QTimerEvent>

#include <corvo/environment.h>
#include <corvo/special_folders.h>
#include <kdura/images.h>
#include <platform/power.h>
#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>
#include <sysint/power_protocol.h>
#include <sysint/request.h>

#include "background_work.h"
#include "ui_shutdown_manager.h"
#include "window_placement.h"

namespace kdura {

namespace {

constexpr int countdown_seconds = 10;
constexpr int tick_ms = 1000;
const corvo::wstring product_name = u"Klendura";

}  // namespace

ShutdownManager::hooks& ShutdownManager::current_hooks() {
    static hooks h{
        [](QDialog& dialog) { dialog.exec(); },
        [](const std::string& path) { return write_shutdown_marker(path); },
        [](QWidget* parent, const QString& title, const QString& text) {
            QMessageBox::critical(parent, title, text, QMessageBox::Ok);
        },
        [](const std::string& bus_address) {
            return platform::power::check(platform::power::action::power_off, bus_address);
        },
        {},
    };
    return h;
}

struct ShutdownManager::question_guard {
    std::mutex mutex;
    ShutdownManager* owner = nullptr;  // null once the dialog is gone
};

void ShutdownManager::set_login_manager_bus(const std::string& address) {
    current_hooks().login_manager_bus = address;
}

ShutdownManager::ShutdownManager(QWidget* parent)
    : QDialog(parent), question_guard_(std::make_shared<question_guard>()), ui_(std::make_unique<Ui::shutdown_form>()) {
    question_guard_->owner = this;
    ui_->setupUi(this);
    connect(ui_->shutdown_btn, &QPushButton::clicked, this, &ShutdownManager::power_off_now);
    connect(ui_->abort_btn, &QPushButton::clicked, this, &ShutdownManager::cancel_power_off);
    QPixmap picture(QString::fromLatin1(images::icon_shutdown));
    const QSize room = ui_->graphic_label->maximumSize();
    if (picture.width() > room.width() || picture.height() > room.height())
        picture = picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    ui_->graphic_label->setPixmap(picture);

    const std::string folder = corvo::temp_folder_narrow();
    if (!folder.empty()) marker_path_ = folder + shutdown_command_file;
    // A lock that does not open cannot be taken: arming then fails, a job runs
    // without the job lock, and the countdown stays pending.
    job_lock_.open(job_lock_name, {});
    pending_lock_.open(pending_lock_name, {});
}

ShutdownManager::~ShutdownManager() {
    {
        // A question still running answers nobody; answers already posted die with this object.
        std::lock_guard lock(question_guard_->mutex);
        question_guard_->owner = nullptr;
    }
    // The arming that waits learns through its guard that this object is gone.
    if (waiting_) waiting_->quit();
    stop_timer();
    release_locks();
}

bool ShutdownManager::job_started() {
    // No usable lock (no private temporary folder): no countdown can run
    // either, and the job runs without the lock.
    if (job_lock_.path().empty()) return true;
    // A hold of the other kind cannot be there: the exclusive one lives only
    // while the dialog is shown, which is modal over the panel.
    return job_lock_.try_lock_sharable();
}

void ShutdownManager::job_finished() {
    if (job_lock_.state() == yrt::lock_sharable) job_lock_.unlock();
}

bool ShutdownManager::arm() {
    // Armed already (a second tick of the box): one waiter is enough.
    if (pending_lock_.state() != yrt::lock_unlocked) return true;
    // Ticked again while the first tick waits for the login manager: that
    // one goes on, and arms unless the box is unticked again meanwhile.
    if (asking_) {
        arm_wanted_ = true;
        return true;
    }
    std::string tried;
    if (const int error = corvo::temp_folder_check(tried)) {
        // Without a safe private folder there are no locks and no marker:
        // say so rather than leave the box unticked without a word.
        current_hooks().critical(
            parentWidget(), to_qstring(kdura::tr_tag(text_keys::SHUTDOWN_WIN_TITLE, product_name)),
            to_qstring(kdura::tr_tag(text_keys::SHUTDOWN_FOLDER_MSG, to_wstring(QString::fromLocal8Bit(tried.c_str())))) +
                QStringLiteral(" (%1).").arg(error == EPERM
                                                 ? to_qstring(kdura::tr(text_keys::SHUTDOWN_FOLDER_UNSAFE))
                                                 : QString::fromLocal8Bit(std::strerror(error))));
        return false;
    }
    // A box that says armed while the machine cannot go off would leave a
    // user who walks away with a machine that stays on. (When it says no,
    // this object may be gone: nothing of it is touched after.)
    if (!power_off_possible()) return false;
    if (!pending_lock_.try_lock_sharable()) return false;
    command_request request(u".tmp");
    const bool started = request.launch(u"kdsystem", cmd_power_off_waiter, false, request_payload{});
    // Without a waiter nobody would power off: the box must not say armed.
    if (!started) pending_lock_.unlock();
    // The job ended while the login manager was asked: its countdown is due
    // now, once the panel has ticked its box.
    if (started && countdown_wanted_)
        QMetaObject::invokeMethod(this, &ShutdownManager::run_countdown, Qt::QueuedConnection);
    countdown_wanted_ = false;
    return started;
}

bool ShutdownManager::power_off_possible() {
    const QPointer<ShutdownManager> alive(this);
    asking_ = true;
    arm_wanted_ = true;
    countdown_wanted_ = false;
    const std::optional<int> answer = ask_login_manager();
    if (!alive) return false;
    asking_ = false;
    // Unticked meanwhile, or the program ends: nothing to arm, nothing to tell.
    if (!answer || !arm_wanted_) return false;
    // The platform's -errno, as an errno.
    const int error = -*answer;
    if (error == 0) return true;
    QString reason;
    switch (platform::power::refusal_of(error)) {
        case platform::power::refusal::unreachable:
            reason = to_qstring(kdura::tr(text_keys::SHUTDOWN_NO_CONTACT));
            break;
        case platform::power::refusal::no_answer:
            reason = to_qstring(kdura::tr(text_keys::SHUTDOWN_NO_ANSWER));
            break;
        case platform::power::refusal::not_allowed:
            reason = to_qstring(kdura::tr(text_keys::SHUTDOWN_NOT_ALLOWED));
            break;
        case platform::power::refusal::not_available:
            reason = to_qstring(kdura::tr(text_keys::SHUTDOWN_NOT_AVAILABLE));
            break;
        case platform::power::refusal::other:
            reason = to_qstring(kdura::tr(text_keys::SHUTDOWN_NO_CLEAR_ANSWER)) +
                     QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
            break;
    }
    current_hooks().critical(parentWidget(), to_qstring(kdura::tr_tag(text_keys::SHUTDOWN_WIN_TITLE, product_name)),
                             to_qstring(kdura::tr_tag(text_keys::SHUTDOWN_UNAVAILABLE_MSG, to_wstring(reason))));
    return false;
}

std::optional<int> ShutdownManager::ask_login_manager() {
    const unsigned question = ++question_;
    answer_.reset();
    // Counted by the program, which waits for it before its end (the
    // question's own bound is shorter); it may outlive this object.
    const bool started = start_background([guard = question_guard_, question, check = current_hooks().check_power_off,
                                           bus = current_hooks().login_manager_bus] {
        int answer = -EIO;
        try {
            answer = check(bus);
        } catch (const std::exception&) {
            answer = -ENOMEM;
        }
        std::lock_guard lock(guard->mutex);
        if (ShutdownManager* owner = guard->owner)
            QMetaObject::invokeMethod(
                owner, [owner, question, answer] { owner->answer_arrived(question, answer); }, Qt::QueuedConnection);
    });
    if (!started) return -EAGAIN;
    const QPointer<ShutdownManager> alive(this);
    QEventLoop loop;
    waiting_ = &loop;
    // Ends at the answer, when this object goes, or when the program quits.
    if (!answer_) loop.exec();
    if (!alive) return std::nullopt;
    waiting_ = nullptr;
    return answer_;
}

void ShutdownManager::answer_arrived(unsigned question, int answer) {
    if (question != question_) return;  // a question overtaken
    answer_ = answer;
    if (waiting_) waiting_->quit();
}

void ShutdownManager::disarm() {
    // A tick that still waits for the login manager will not arm.
    arm_wanted_ = false;
    countdown_wanted_ = false;
    release_locks();
    close();
}

void ShutdownManager::run_countdown() {
    if (asking_) {
        countdown_wanted_ = true;
        return;
    }
    if (isVisible() || pending_lock_.state() != yrt::lock_sharable) return;
    // From here on this process has no working job; the exclusive hold says
    // that no other process has one either.
    job_lock_.unlock();
    job_lock_.try_lock();
    // The window of the job that has ended comes up under the dialog.
    if (QWidget* owner = parentWidget()) raise_window(*owner->window());
    current_hooks().run_modal(*this);
}

void ShutdownManager::retranslate() {
    try {
        setWindowTitle(to_qstring(kdura::tr_tag(text_keys::SHUTDOWN_WIN_TITLE, product_name)));
        ui_->shutdown_btn->setText(to_qstring(kdura::tr(text_keys::SHUTDOWN_NOW_BTN)));
        ui_->abort_btn->setText(to_qstring(kdura::tr(text_keys::SHUTDOWN_ABORT_BTN)));
        // A new text replaces the button's shortcut with its mnemonic.
        ui_->abort_btn->setShortcut(QKeySequence(Qt::Key_Escape));
        const bool counting = job_lock_.state() == yrt::lock_exclusive;
        if (counting) {
            ui_->title_lab->setText(
                to_qstring(kdura::tr_tag(text_keys::SHUTDOWN_IMMINENT_TITLE, to_wstring(QString::number(countdown_)))));
            ui_->text_lab->setText(to_qstring(kdura::tr(text_keys::SHUTDOWN_IMMINENT_TEXT)));
        } else {
            ui_->title_lab->setText(to_qstring(kdura::tr(text_keys::SHUTDOWN_PENDING_TITLE)));
            ui_->text_lab->setText(to_qstring(kdura::tr_tag(text_keys::SHUTDOWN_PENDING_TEXT, product_name)));
        }
        ui_->shutdown_btn->setEnabled(counting);
    } catch (const std::exception& e) {
        current_hooks().critical(this, QStringLiteral("Exception"), QString::fromLocal8Bit(e.what()));
        close();
    }
}

void ShutdownManager::timerEvent(QTimerEvent* event) {
    if (timer_id_ == 0 || event->timerId() != timer_id_) {
        QDialog::timerEvent(event);
        return;
    }
    try {
        tick();
    } catch (...) {
        close();
    }
}

void ShutdownManager::tick() {
    if (job_lock_.state() == yrt::lock_exclusive) {
        if (--countdown_ <= 0) {
            // 0 is never shown: the tick that reaches it confirms.
            confirmed_ = true;
            accept();
            return;
        }
        retranslate();
        return;
    }
    job_lock_.unlock();
    // Another process still has a working job (or counts down itself).
    if (!job_lock_.try_lock()) return;
    retranslate();
}

void ShutdownManager::showEvent(QShowEvent* event) {
    stop_timer();
    countdown_ = countdown_seconds;
    // Only this showing can confirm: a confirmation whose marker failed must
    // not power off at a later abort.
    confirmed_ = false;
    timer_id_ = startTimer(tick_ms);
    retranslate();
    QDialog::showEvent(event);
}

void ShutdownManager::hideEvent(QHideEvent* event) {
    stop_timer();
    if (confirmed_) {
        confirmed_ = false;
        const int error = write_marker();
        if (error == 0) {
            // The marker is there before the locks go below.
            QApplication::closeAllWindows();
        } else {
            // Nothing will power off: say so, and leave the windows as they are.
            const QString where =
                QString::fromLocal8Bit(marker_path_.empty() ? "kdshutdown_cmd" : marker_path_.c_str());
            current_hooks().critical(parentWidget(),
                                     to_qstring(kdura::tr_tag(text_keys::SHUTDOWN_WIN_TITLE, product_name)),
                                     to_qstring(kdura::tr_tag(text_keys::SHUTDOWN_FAILED_MSG, to_wstring(where))) +
                                         QStringLiteral(" (%1).").arg(QString::fromLocal8Bit(std::strerror(error))));
        }
    }
    release_locks();
    QDialog::hideEvent(event);
}

void ShutdownManager::power_off_now() {
    confirmed_ = true;
    accept();
}

void ShutdownManager::cancel_power_off() {
    reject();
}

void ShutdownManager::stop_timer() {
    if (timer_id_ != 0) killTimer(timer_id_);
    timer_id_ = 0;
}

int ShutdownManager::write_marker() {
    return current_hooks().write_marker(marker_path_);
}

void ShutdownManager::release_locks() {
    pending_lock_.unlock();
    if (job_lock_.state() == yrt::lock_exclusive) job_lock_.unlock();
}

}  // namespace kdura
