#pragma once
// The main window of kdura around the job panel, in one of two forms chosen
// at start (start_facts::full_ui): the full form with menus and toolbar, or
// the compact one-job form that starts the request's job at once. Both show
// the job's progress in the title, refreshed every second.
#include <memory>

#include <QMainWindow>
#include <QString>

#include "startup.h"

namespace Ui {
class main_form;
}

namespace kdura {

class AboutWindow;
class SettingsWindow;
class WiperWidget;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(const start_facts& start = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The title and every text in the selected language, the panel's and
    // the kept dialogs' too.
    void retranslate();
    // The window settings: all of them, or only the keys that changed.
    void apply_toolbar_settings(bool all);

    bool is_compact() const { return !full_ui_; }

    // "base (progress)", or the base alone without progress.
    static QString title_with_progress(const QString& base, const QString& progress);

    // No context menu on the menu bar or the toolbar.
    QMenu* createPopupMenu() override;

protected:
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_wipe_file_action_triggered();
    void on_wipe_disk_action_triggered();
    void on_wipe_space_action_triggered();
    void on_admin_action_triggered();
    void on_exit_action_triggered();
    void on_log_action_triggered();
    void on_left_action_triggered();
    void on_top_action_triggered();
    void on_right_action_triggered();
    void on_large_icons_action_triggered();
    void on_small_icons_action_triggered();
    void on_show_tool_text_action_triggered();
    void on_hide_toolbar_action_triggered();
    void on_settings_action_triggered();
    void on_help_action_triggered();
    void on_check_version_action_triggered();
    void on_about_action_triggered();

private:
    friend class MainWindowTestPeer;

    // Each action to its handler, by address.
    void connect_form();
    void set_action_icons();
    void set_toolbar_pos(int pos);
    // The toolbar's least size is the length of all its buttons.
    void fit_toolbar();
    void refresh_title();
    // Back on the GUI thread once the elevated start has its answer.
    void elevation_done(bool started);

    std::unique_ptr<Ui::main_form> ui_;
    bool full_ui_;
    bool elevated_;
    // How far this process can elevate, as the start saw it (0 not at all,
    // 1 through pkexec, 2 it runs elevated).
    int elevation_;
    // The elevated start waits for the password and the new window off the
    // GUI thread, one at a time; its answer reaches this window only through
    // the guard, which the window empties when it goes.
    struct elevation_guard;
    std::shared_ptr<elevation_guard> elevation_guard_;
    bool elevating_ = false;
    QString base_title_;
    WiperWidget* panel_ = nullptr;
    // Made on first use, then kept.
    AboutWindow* about_ = nullptr;
    SettingsWindow* settings_ = nullptr;
};

// After the settings dialog or a toolbar command: applies what changed (to
// window, when there is one), then forgets the changes.
void apply_settings(MainWindow* window);

}  // namespace kdura
