/*
 * Hosts the job panel (WiperWidget) as the central widget, with the menus and toolbar whose
 * actions start jobs, place and size the toolbar, open the settings, help and about windows, or
 * start an elevated copy of the program. The constructor wires every action through one table,
 * applies every toolbar setting, translates the texts and starts a one-second timer that keeps the
 * title showing the panel's progress. Later setting changes go through apply_settings, which
 * applies only the settings flagged as modified and then clears those flags. An elevated start
 * runs on a background thread and reports back on the GUI thread through a shared guard that the
 * destructor disarms.
 */
#include "main_window.h"

#include <exception>
#include <mutex>

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QPixmap>
#include <QTimerEvent>
#include <QToolBar>

#include <kdura/images.h>
#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>
#include <sysint/os_facts.h>
#include <sysint/request.h>

#include "about_window.h"
#include "background_work.h"
#include "prompts.h"
#include "settings_groups.h"
#include "settings_window.h"
#include "ui_main_window.h"
#include "web_pages.h"
#include "wiper_widget.h"
#include "window_placement.h"

namespace kdura {

namespace {

// The title's first part; retranslate adds the admin suffix after it when the process is elevated.
constexpr char16_t product[] = u"Klendura";

QString text(const char16_t* key) {
    return to_qstring(kdura::tr(key));
}

}  // namespace

// elevation_ is read once here; the toolbar setup and elevation_done decide from it whether the
// admin command is shown and enabled.
MainWindow::MainWindow(const start_facts& start, QWidget* parent)
    : QMainWindow(parent),
      ui_(std::make_unique<Ui::main_form>()),
      full_ui_(start.full_ui),
      elevated_(start.elevated),
      elevation_(token_elevation_cached()) {
    ui_->setupUi(this);
    connect_form();
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);

    // Both groups are exclusive, so exactly one icon size and one toolbar side show as checked.
    auto* icon_sizes = new QActionGroup(this);
    icon_sizes->addAction(ui_->large_icons_action);
    icon_sizes->addAction(ui_->small_icons_action);
    auto* places = new QActionGroup(this);
    places->addAction(ui_->left_action);
    places->addAction(ui_->top_action);
    places->addAction(ui_->right_action);

    // The panel must exist before retranslate and apply_toolbar_settings below, since both call
    // into it.
    panel_ = new WiperWidget(start, this);
    setCentralWidget(panel_);

    // A window that starts a job of its own has no use for the commands' pictures.
    if (start.mode == job_none) set_action_icons();
    // true applies every toolbar setting whether or not it is flagged as modified.
    apply_toolbar_settings(true);
    retranslate();
    // This is the window's only timer, so timerEvent ignores the event's id and just refreshes the
    // title.
    startTimer(1000);

    // Without the full interface the job in the start request begins at once, with no user action.
    if (!full_ui_) panel_->start_job(start.mode, start.request_data);
}

// Shared by the window and the elevation task, which may outlive the window; the mutex orders the
// task's check of owner against the destructor's reset.
struct MainWindow::elevation_guard {
    std::mutex mutex;
    MainWindow* owner = nullptr;  // null once the window is gone
};

MainWindow::~MainWindow() {
    // An elevated start still waiting answers nobody; the program waits for
    // it, with a bound, before it ends.
    if (elevation_guard_) {
        // Once this lock is released, the task cannot queue a call to this window any more.
        std::lock_guard lock(elevation_guard_->mutex);
        elevation_guard_->owner = nullptr;
    }
}

void MainWindow::connect_form() {
    Ui::main_form& f = *ui_;
    // One connect per table row, so a new command needs only a row here and a handler.
    const struct {
        QAction* action;
        void (MainWindow::*handler)();
    } handlers[] = {
        {f.wipe_file_action, &MainWindow::new_file_wipe},
        {f.wipe_disk_action, &MainWindow::new_drive_wipe},
        {f.wipe_space_action, &MainWindow::new_free_space_clean},
        {f.admin_action, &MainWindow::restart_elevated},
        {f.exit_action, &MainWindow::close_program},
        {f.log_action, &MainWindow::show_log},
        {f.left_action, &MainWindow::put_toolbar_left},
        {f.top_action, &MainWindow::put_toolbar_top},
        {f.right_action, &MainWindow::put_toolbar_right},
        {f.large_icons_action, &MainWindow::use_large_icons},
        {f.small_icons_action, &MainWindow::use_small_icons},
        {f.show_tool_text_action, &MainWindow::toggle_tool_text},
        {f.hide_toolbar_action, &MainWindow::toggle_toolbar},
        {f.settings_action, &MainWindow::open_settings},
        {f.help_action, &MainWindow::open_help},
        {f.check_version_action, &MainWindow::open_update_page},
        {f.about_action, &MainWindow::open_about},
    };
    for (const auto& h : handlers) connect(h.action, &QAction::triggered, this, h.handler);
}

// Example: base "Klendura" with progress "42%" gives "Klendura (42%)"; an empty progress leaves
// the base alone.
QString MainWindow::title_with_progress(const QString& base, const QString& progress) {
    return progress.isEmpty() ? base : base + QStringLiteral(" (") + progress + QLatin1Char(')');
}

void MainWindow::retranslate() {
    try {
        QString title = to_qstring(product);
        if (elevated_) title += QStringLiteral(" - ") + text(text_keys::MISC_ADMIN_TEXT);
        base_title_ = title;

        Ui::main_form& f = *ui_;
        f.wipe_menu->setTitle(text(text_keys::MAIN_MENU_KLENDURA));
        const struct {
            QAction* action;
            const char16_t* menu;
            const char16_t* tool;  // the text under the toolbar's icon
        } texts[] = {
            {f.wipe_file_action, text_keys::MAIN_MENU_WIPE_FILES, text_keys::MAIN_TOOL_WIPE_FILES},
            {f.wipe_disk_action, text_keys::MAIN_MENU_WIPE_DRIVE, text_keys::MAIN_TOOL_WIPE_DRIVE},
            {f.wipe_space_action, text_keys::MAIN_MENU_CLEAN_SPACE, text_keys::MAIN_TOOL_CLEAN_SPACE},
            {f.wipe_swap_action, text_keys::MAIN_MENU_WIPE_SWAP, text_keys::MAIN_TOOL_WIPE_SWAP},
            {f.admin_action, text_keys::MAIN_MENU_ADMIN, text_keys::MAIN_TOOL_ADMIN},
            {f.exit_action, text_keys::MAIN_MENU_CLOSE, nullptr},
            {f.log_action, text_keys::MAIN_MENU_VIEW_LOG, nullptr},
            {f.left_action, text_keys::MAIN_MENU_LEFT_TOOLBAR, nullptr},
            {f.top_action, text_keys::MAIN_MENU_TOP_TOOLBAR, nullptr},
            {f.right_action, text_keys::MAIN_MENU_RIGHT_TOOLBAR, nullptr},
            {f.small_icons_action, text_keys::MAIN_MENU_SMALL_ICONS, nullptr},
            {f.large_icons_action, text_keys::MAIN_MENU_LARGE_ICONS, nullptr},
            {f.show_tool_text_action, text_keys::MAIN_MENU_BUTTON_TEXT, nullptr},
            {f.hide_toolbar_action, text_keys::MAIN_MENU_HIDE_TOOLBAR, nullptr},
            {f.settings_action, text_keys::MAIN_MENU_SETTINGS, nullptr},
            {f.help_action, text_keys::MAIN_MENU_ONLINE_HELP, nullptr},
            {f.check_version_action, text_keys::MAIN_MENU_LATEST_VERSION, nullptr},
            {f.about_action, text_keys::MAIN_MENU_ABOUT, nullptr},
        };
        f.tools_menu->setTitle(text(text_keys::MAIN_MENU_TOOLS));
        f.toolbar_menu->setTitle(text(text_keys::MAIN_MENU_TOOLBAR));
        f.help_menu->setTitle(text(text_keys::MAIN_MENU_HELP));
        for (const auto& t : texts) {
            t.action->setText(text(t.menu));
            if (t.tool) t.action->setIconText(text(t.tool));
        }
    } catch (const std::exception& e) {
        show_exception(this, e.what());
    }
    // These run outside the try, so the panel, the toolbar, the open dialogs and the title are
    // updated even when a text lookup threw.
    panel_->retranslate();
    // New texts change the toolbar buttons' widths, so the minimum size is measured again.
    if (full_ui_) fit_toolbar();
    if (about_) about_->retranslate();
    if (settings_) settings_->retranslate();
    refresh_title();
}

// Each image is a file name handed to QPixmap; the commands left out of this table get no picture.
void MainWindow::set_action_icons() {
    const struct {
        QAction* action;
        const char* image;
    } icons[] = {
        {ui_->wipe_file_action, images::menu_files},  {ui_->wipe_disk_action, images::menu_volume},
        {ui_->wipe_space_action, images::menu_clean}, {ui_->admin_action, images::menu_shield},
        {ui_->log_action, images::menu_log},          {ui_->settings_action, images::menu_tools},
        {ui_->help_action, images::menu_help},        {ui_->about_action, images::menu_about},
    };
    for (const auto& i : icons) {
        QIcon icon;
        icon.addPixmap(QPixmap(QString::fromLatin1(i.image)));
        i.action->setIcon(icon);
    }
}

// With all false, only the settings flagged as modified are applied; without the full interface
// such a call changes nothing.
void MainWindow::apply_toolbar_settings(bool all) {
    if (!full_ui_) {
        if (!all) return;
        // One job, nothing else to do: only the panel, as small as it goes.
        menuBar()->hide();
        ui_->toolbar->hide();
        panel_->resize(panel_->minimumSizeHint());
        adjustSize();
        return;
    }
    WindowSettings& settings = window_settings();
    // A floating toolbar is left where the user dropped it.
    if ((all || settings.toolbar_pos_modified()) && !ui_->toolbar->isFloating())
        set_toolbar_pos(settings.toolbar_pos());
    if (all || settings.show_toolbar_modified()) {
        ui_->hide_toolbar_action->setChecked(!settings.show_toolbar());
        ui_->toolbar->setVisible(settings.show_toolbar());
    }
    if (all || settings.large_icons_modified()) {
        const bool large = settings.large_icons();
        (large ? ui_->large_icons_action : ui_->small_icons_action)->setChecked(true);
        // 48 or 32 pixels; the toolbar's width follows from this, which is why fit_toolbar runs
        // below.
        ui_->toolbar->setIconSize(large ? QSize(48, 48) : QSize(32, 32));
    }
    if (all || settings.show_tool_text_modified()) {
        const bool with_text = settings.show_tool_text();
        ui_->toolbar->setToolButtonStyle(with_text ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
        ui_->show_tool_text_action->setChecked(with_text);
    }
    if (all) {
        // Offered to a user who can elevate; shown but disabled once elevated.
        ui_->admin_action->setVisible(elevation_ != elevation_default);
        ui_->admin_action->setEnabled(elevation_ == elevation_limited && !elevating_);
    }
    fit_toolbar();
    // Only a full apply shrinks the window to its contents; later changes keep the size the user
    // chose.
    if (all) adjustSize();
}

void MainWindow::fit_toolbar() {
    // Otherwise a window made as small as it goes hides the last commands
    // behind the toolbar's extension button. The buttons' size follows their
    // texts, the icon size and the toolbar's side.
    QToolBar* bar = ui_->toolbar;
    // The old minimum is dropped first so that a smaller hint (small icons, no texts) can take
    // effect.
    bar->setMinimumSize(0, 0);
    bar->setMinimumSize(bar->sizeHint());
}

// 0 is left, 1 top and 2 right; any other value falls back to left.
void MainWindow::set_toolbar_pos(int pos) {
    Qt::ToolBarArea area = Qt::LeftToolBarArea;
    QAction* action = ui_->left_action;
    if (pos == 1) {
        area = Qt::TopToolBarArea;
        action = ui_->top_action;
    } else if (pos == 2) {
        area = Qt::RightToolBarArea;
        action = ui_->right_action;
    }
    // addToolBar moves a toolbar that is already in the window.
    addToolBar(area, ui_->toolbar);
    action->setChecked(true);
}

// The title is set only when it changed, not on every tick of the timer.
void MainWindow::refresh_title() {
    const QString wanted = title_with_progress(base_title_, panel_->title_progress_text());
    if (windowTitle() != wanted) setWindowTitle(wanted);
}

void MainWindow::timerEvent(QTimerEvent* event) {
    (void)event;
    refresh_title();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    // The main window's end is the program's end: the log window goes too.
    QApplication::closeAllWindows();
}

// Returning null shows no context menu over the toolbar, so it is placed and hidden only through
// the Toolbar menu, which writes the settings.
QMenu* MainWindow::createPopupMenu() {
    return nullptr;
}

void MainWindow::new_file_wipe() {
    panel_->new_job(job_wipe_files);
}
void MainWindow::new_drive_wipe() {
    panel_->new_job(job_wipe_drive);
}
void MainWindow::new_free_space_clean() {
    panel_->new_job(job_clean_space);
}

// A second request while one is pending is ignored; elevating_ is reset only by elevation_done.
void MainWindow::restart_elevated() {
    if (elevating_) return;
    request_payload payload;
    payload.centre = true;
    // The new process reads the point in device pixels.
    const QPoint centre = device_point(*this, QPoint(x() + width() / 2, y() + height() / 2));
    payload.x = centre.x();
    payload.y = centre.y();
    // The user types the password and the elevated window comes up while
    // this window goes on being served; no second start meanwhile.
    if (!elevation_guard_) {
        elevation_guard_ = std::make_shared<elevation_guard>();
        elevation_guard_->owner = this;
    }
    elevating_ = true;
    ui_->admin_action->setEnabled(false);
    // The task holds its own reference to the guard, so the mutex stays valid after the window is
    // destroyed; its result reaches elevation_done through a queued call on the GUI thread.
    const bool started = start_background([guard = elevation_guard_, payload] {
        bool started = false;
        try {
            command_request request(u".tmp");
            started = request.launch(u"kdura", cmd_none, true, payload);
        } catch (const std::exception&) {
        }
        // Checking owner and queueing the call both happen under the lock, so the destructor
        // cannot run between them.
        std::lock_guard lock(guard->mutex);
        if (MainWindow* owner = guard->owner)
            QMetaObject::invokeMethod(
                owner, [owner, started] { owner->elevation_done(started); }, Qt::QueuedConnection);
    });
    // When no background thread could be started, the command is enabled again at once, as if the
    // start had failed.
    if (!started) elevation_done(false);
}

void MainWindow::elevation_done(bool started) {
    elevating_ = false;
    // Enabled again only for a limited user, as in apply_toolbar_settings, whether or not the
    // start succeeded.
    ui_->admin_action->setEnabled(elevation_ == elevation_limited);
    // A job that is wiping or removing keeps this process open beside the
    // elevated one; otherwise the elevated one, whose window shows, takes over.
    if (started && !panel_->is_working()) close();
}

void MainWindow::close_program() {
    close();
}

void MainWindow::show_log() {
    panel_->show_log();
}

// Choosing a side or an icon size also shows the toolbar, so the choice can be seen;
// apply_settings then applies just these changed settings.
void MainWindow::put_toolbar_left() {
    window_settings().set_toolbar_pos(0);
    window_settings().set_show_toolbar(true);
    apply_settings(this);
}

void MainWindow::put_toolbar_top() {
    window_settings().set_toolbar_pos(1);
    window_settings().set_show_toolbar(true);
    apply_settings(this);
}

void MainWindow::put_toolbar_right() {
    window_settings().set_toolbar_pos(2);
    window_settings().set_show_toolbar(true);
    apply_settings(this);
}

void MainWindow::use_large_icons() {
    window_settings().set_large_icons(true);
    window_settings().set_show_toolbar(true);
    apply_settings(this);
}

void MainWindow::use_small_icons() {
    window_settings().set_large_icons(false);
    window_settings().set_show_toolbar(true);
    apply_settings(this);
}

void MainWindow::toggle_tool_text() {
    WindowSettings& settings = window_settings();
    settings.set_show_tool_text(!settings.show_tool_text());
    settings.set_show_toolbar(true);
    apply_settings(this);
}

// Only the visibility changes here; the toolbar keeps its side and icon size.
void MainWindow::toggle_toolbar() {
    WindowSettings& settings = window_settings();
    settings.set_show_toolbar(!settings.show_toolbar());
    apply_settings(this);
}

// Made once and kept; its settings are applied only when it is accepted, and a cancelled dialog
// changes nothing.
void MainWindow::open_settings() {
    if (!settings_) settings_ = new SettingsWindow(this);
    if (settings_->exec() == QDialog::Accepted) apply_settings(this);
}

void MainWindow::open_help() {
    open_help_page(this);
}

void MainWindow::open_update_page() {
    kdura::open_update_page(this);
}

void MainWindow::open_about() {
    if (!about_) about_ = new AboutWindow(this);
    about_->exec();
}

// The window may be null: the language is then still selected and the modified flags cleared.
// Clearing the flags last means the next call applies only changes made after this one.
void apply_settings(MainWindow* window) {
    MainSettings& main = main_settings();
    if (main.language_modified()) {
        select_language(main.language());
        if (window) window->retranslate();
    }
    if (window) window->apply_toolbar_settings(false);
    settings_clear_modified(main);
    settings_clear_modified(window_settings());
}

}  // namespace kdura
