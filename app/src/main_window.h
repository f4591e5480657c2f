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

private:
    friend class MainWindowTestPeer;

    // What the menu and toolbar commands do; connect_form connects each.
    void new_file_wipe();
    void new_drive_wipe();
    void new_free_space_clean();
    void restart_elevated();
    void close_program();
    void show_log();
    void put_toolbar_left();
    void put_toolbar_top();
    void put_toolbar_right();
    void use_large_icons();
    void use_small_icons();
    void toggle_tool_text();
    void toggle_toolbar();
    void open_settings();
    void open_help();
    void open_update_page();
    void open_about();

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
