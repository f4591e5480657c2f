#pragma once
// The tests' way into the countdown: its tick driven directly (no waiting on
// one-second timers), its form and lock states read, and its modal run, its
// marker writing and its message box replaced for a scope.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QLabel>
#include <QPushButton>

#include <sysint/power_protocol.h>
#include <yrt/file_lock.h>

#include "shutdown_manager.h"

namespace kdura {

class ShutdownManagerTestPeer {
public:
    static void tick(ShutdownManager& m) { m.tick(); }
    static int countdown(const ShutdownManager& m) { return m.countdown_; }
    static bool timer_running(const ShutdownManager& m) { return m.timer_id_ != 0; }
    static yrt::lock_state job_lock(const ShutdownManager& m) { return m.job_lock_.state(); }
    static yrt::lock_state pending_lock(const ShutdownManager& m) { return m.pending_lock_.state(); }
    static const std::string& marker_path(const ShutdownManager& m) { return m.marker_path_; }
    // The form's widgets by their names.
    static QLabel* title(ShutdownManager& m) { return m.findChild<QLabel*>(QStringLiteral("title_lab")); }
    static QLabel* text(ShutdownManager& m) { return m.findChild<QLabel*>(QStringLiteral("text_lab")); }
    static QLabel* picture(ShutdownManager& m) { return m.findChild<QLabel*>(QStringLiteral("graphic_label")); }
    static QPushButton* shutdown_button(ShutdownManager& m) {
        return m.findChild<QPushButton*>(QStringLiteral("shutdown_btn"));
    }
    static QPushButton* abort_button(ShutdownManager& m) {
        return m.findChild<QPushButton*>(QStringLiteral("abort_btn"));
    }
    // The real one-second timer stops; tests tick by hand.
    static void stop_timer(ShutdownManager& m) { m.stop_timer(); }

    using hooks = ShutdownManager::hooks;
    static hooks& current() { return ShutdownManager::current_hooks(); }
};

// For the scope: the modal run shows the dialog without a nested loop (and
// stops its real timer), each marker written is counted and followed by
// on_marker, message boxes are recorded, and the login manager's answer to
// whether a power-off can happen is power_off_check (0: yes).
class scoped_countdown_hooks {
public:
    struct message {
        QString title;
        QString text;
    };

    scoped_countdown_hooks() : saved_(ShutdownManagerTestPeer::current()) {
        auto& h = ShutdownManagerTestPeer::current();
        h.run_modal = [this](QDialog& dialog) {
            ++modal_runs;
            dialog.setModal(true);
            dialog.show();
            ShutdownManagerTestPeer::stop_timer(static_cast<ShutdownManager&>(dialog));
        };
        h.write_marker = [this](const std::string& path) {
            const int error = write_shutdown_marker(path);
            ++marker_writes;
            if (on_marker) on_marker();
            return error;
        };
        h.critical = [this](QWidget*, const QString& title, const QString& text) { messages.push_back({title, text}); };
        // On the question's own thread; the arming waits for its answer.
        h.check_power_off = [this](const std::string&) {
            ++power_off_checks;
            return power_off_check;
        };
    }
    ~scoped_countdown_hooks() { ShutdownManagerTestPeer::current() = std::move(saved_); }
    scoped_countdown_hooks(const scoped_countdown_hooks&) = delete;
    scoped_countdown_hooks& operator=(const scoped_countdown_hooks&) = delete;

    // The hooks as they were before this scope: the program's own, unless
    // an outer scope replaced them.
    const ShutdownManagerTestPeer::hooks& saved() const { return saved_; }

    int modal_runs = 0;
    int marker_writes = 0;
    int power_off_check = 0;
    int power_off_checks = 0;
    std::function<void()> on_marker;
    std::vector<message> messages;

private:
    ShutdownManagerTestPeer::hooks saved_;
};

}  // namespace kdura
