// The main window: its two forms, the toolbar settings, the title, the
// elevated restart and the web pages.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>
#include <QToolBar>

#include <corvo/path.h>
#include <corvo/special_folders.h>
#include <kdtest/files.h>
#include <kdtest/temp_dir.h>
#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>
#include <sysint/identity.h>
#include <sysint/launcher.h>
#include <sysint/os_facts.h>
#include <sysint/request.h>

#include "about_window.h"
#include "app_manager_peer.h"
#include "main_window.h"
#include "quiet_panel.h"
#include "settings_window.h"
#include "url_recorder.h"
#include "window_test_support.h"
#include "wiper_seams.h"
#include "wiper_widget.h"

namespace kdura {

// The ways into the window: the elevation it was started with, and the
// elevated restart as its command runs it.
class MainWindowTestPeer {
public:
    // Writes the private field directly. The tests then call apply_toolbar_settings(true) so that
    // admin_action reflects the new value.
    static void set_elevation(MainWindow& window, int elevation) { window.elevation_ = elevation; }
    // The tests poll this to know when a restart they triggered has finished, whichever way it
    // ended.
    static bool elevating(const MainWindow& window) { return window.elevating_; }
    static void restart_elevated(MainWindow& window) { window.restart_elevated(); }
};

namespace {

// Records a failure that names the object when nothing is found, but still returns the null.
template <typename T>
T* child(QWidget& w, const char* name) {
    T* found = w.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}
QAction* action(QWidget& w, const char* name) {
    return child<QAction>(w, name);
}
QToolBar* toolbar(QWidget& w) {
    return child<QToolBar>(w, "toolbar");
}

// Remembers what would have been started.
class recording_starter : public program_starter {
public:
    // Installs itself as the program starter for as long as it lives, and the destructor removes
    // it, so no test starts a real program.
    recording_starter() { set_starter(this); }
    ~recording_starter() override { set_starter(nullptr); }
    // Records every call and gives the preset answer, which is success by default.
    bool start(const start_call& call) override {
        calls.push_back(call);
        return result;
    }
    bool result = true;
    std::vector<start_call> calls;
};

// Holds the start until the test answers, as pkexec does while the user types
// the password (or gives up after a while, so that a start on the GUI thread
// shows as a failure and not as a hang).
class waiting_starter : public program_starter {
public:
    waiting_starter() { set_starter(this); }
    ~waiting_starter() override { set_starter(nullptr); }
    // Blocks the calling thread until answer() is called or 3 seconds pass. A timeout sets
    // gave_up_ and counts as a refusal.
    bool start(const start_call&) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++calls_;
        // wait_for with a predicate returns false only when the time ran out with still no answer.
        gave_up_ = !answered_.wait_for(lock, std::chrono::seconds(3), [&] { return answer_.has_value(); });
        return answer_.value_or(false);
    }
    // Sets the answer under the lock before notifying, so a waiter that wakes always sees it.
    void answer(bool accepted) {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = accepted;
        answered_.notify_all();
    }
    // Locked because start() runs on a thread other than the test's.
    int calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    bool gave_up() {
        std::lock_guard<std::mutex> lock(mutex_);
        return gave_up_;
    }

private:
    std::mutex mutex_;
    std::condition_variable answered_;
    std::optional<bool> answer_;
    int calls_ = 0;
    bool gave_up_ = false;
};

// The window settings a test changes, put back afterwards.
class saved_window_settings {
public:
    // Reads the four toolbar settings that the tests change.
    saved_window_settings() {
        WindowSettings& s = window_settings();
        pos_ = s.toolbar_pos(), shown_ = s.show_toolbar(), large_ = s.large_icons(), text_ = s.show_tool_text();
    }
    // Puts them back and marks them unchanged, so the restore is not taken for a pending change
    // later.
    ~saved_window_settings() {
        WindowSettings& s = window_settings();
        s.set_toolbar_pos(pos_), s.set_show_toolbar(shown_), s.set_large_icons(large_), s.set_show_tool_text(text_);
        settings_clear_modified(s);
    }

private:
    int pos_;
    bool shown_, large_, text_;
};

// TearDown undoes the elevation that tests set through AppManagerTestPeer and returns to English
// after tests that switch language.
class MainWindowTest : public testing::Test {
protected:
    void TearDown() override {
        AppManagerTestPeer::reset();
        select_language(u"en");
    }
    saved_window_settings window_settings_;
    kdapptest::saved_main_settings main_settings_;
    quiet_panel panel_seams_;
};

// Writes all four toolbar keys. Callers then clear the modified mark, so that a newly started
// window reads them as they stand rather than as changes.
void put_toolbar_settings(int pos, bool shown, bool large, bool text) {
    WindowSettings& s = window_settings();
    s.set_toolbar_pos(pos);
    s.set_show_toolbar(shown);
    s.set_large_icons(large);
    s.set_show_tool_text(text);
}

struct toolbar_look {
    Qt::ToolBarArea area;
    bool shown;
    bool large;
    bool text;
};

// Checks the bar itself and the checked state of every toolbar menu entry that must agree with it.
// Large icons are 48x48, small ones 32x32. Text goes under the icon or is absent.
void expect_toolbar(MainWindow& window, const toolbar_look& look) {
    QToolBar* bar = toolbar(window);
    EXPECT_EQ(window.toolBarArea(bar), look.area);
    EXPECT_EQ(action(window, "left_action")->isChecked(), look.area == Qt::LeftToolBarArea);
    EXPECT_EQ(action(window, "top_action")->isChecked(), look.area == Qt::TopToolBarArea);
    EXPECT_EQ(action(window, "right_action")->isChecked(), look.area == Qt::RightToolBarArea);
    EXPECT_EQ(!bar->isHidden(), look.shown);
    EXPECT_EQ(action(window, "hide_toolbar_action")->isChecked(), !look.shown);
    EXPECT_EQ(bar->iconSize(), look.large ? QSize(48, 48) : QSize(32, 32));
    EXPECT_EQ(action(window, "large_icons_action")->isChecked(), look.large);
    EXPECT_EQ(action(window, "small_icons_action")->isChecked(), !look.large);
    EXPECT_EQ(bar->toolButtonStyle(), look.text ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    EXPECT_EQ(action(window, "show_tool_text_action")->isChecked(), look.text);
}

// Positions map 0 to left, 1 to top and 2 to right. Values out of that range, such as 5 or -1,
// fall back to left.
TEST_F(MainWindowTest, TheToolbarFollowsTheWindowSettings) {
    const struct {
        int pos;
        bool shown, large, text;
        toolbar_look look;
    } cases[] = {
        {0, true, true, true, {Qt::LeftToolBarArea, true, true, true}},
        {1, true, false, true, {Qt::TopToolBarArea, true, false, true}},
        {2, false, true, false, {Qt::RightToolBarArea, false, true, false}},
        {1, false, false, false, {Qt::TopToolBarArea, false, false, false}},
        {5, true, true, false, {Qt::LeftToolBarArea, true, true, false}},
        {-1, true, false, false, {Qt::LeftToolBarArea, true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "TOOLBAR_POS " << c.pos << " shown " << c.shown << " large " << c.large
                                        << " text " << c.text);
        put_toolbar_settings(c.pos, c.shown, c.large, c.text);
        settings_clear_modified(window_settings());
        // Started after the settings are in place, so it takes them on at start-up.
        started_window window({u"kdura"});
        expect_toolbar(*qobject_cast<MainWindow*>(window.get()), c.look);
    }
}

// The bar is set by hand to a state that no setting produces. After a single key changes, only the
// aspect tied to that key may differ from the hand-set state.
TEST_F(MainWindowTest, AppliesOnlyTheToolbarSettingsThatChanged) {
    put_toolbar_settings(1, false, false, false);
    settings_clear_modified(window_settings());
    started_window started({u"kdura"});
    auto& window = *qobject_cast<MainWindow*>(started.get());
    QToolBar* bar = toolbar(window);
    struct look {
        Qt::ToolBarArea area;
        bool hidden;
        QSize icons;
        Qt::ToolButtonStyle style;
    };
    // What no setting gives: an aspect that a key's change did not touch keeps it.
    const look by_hand{Qt::LeftToolBarArea, true, QSize(20, 20), Qt::ToolButtonTextBesideIcon};
    const struct {
        const char* name;
        void (*change)();
        look after;
    } cases[] = {
        {"position",
         [] { window_settings().set_toolbar_pos(2); },
         {Qt::RightToolBarArea, true, QSize(20, 20), Qt::ToolButtonTextBesideIcon}},
        {"shown",
         [] { window_settings().set_show_toolbar(true); },
         {Qt::LeftToolBarArea, false, QSize(20, 20), Qt::ToolButtonTextBesideIcon}},
        {"large icons",
         [] { window_settings().set_large_icons(true); },
         {Qt::LeftToolBarArea, true, QSize(48, 48), Qt::ToolButtonTextBesideIcon}},
        {"text",
         [] { window_settings().set_show_tool_text(true); },
         {Qt::LeftToolBarArea, true, QSize(20, 20), Qt::ToolButtonTextUnderIcon}},
        {"nothing", [] {}, by_hand},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restored and marked unchanged on every pass, so c.change() leaves exactly one key
        // modified.
        put_toolbar_settings(1, false, false, false);
        settings_clear_modified(window_settings());
        // Moves the bar to the left and sets the other aspects by hand before each change.
        window.addToolBar(by_hand.area, bar);
        bar->setHidden(by_hand.hidden);
        bar->setIconSize(by_hand.icons);
        bar->setToolButtonStyle(by_hand.style);
        c.change();
        // With false, only modified keys are applied, which is what lets the untouched aspects
        // keep their hand-set values.
        window.apply_toolbar_settings(false);
        EXPECT_EQ(window.toolBarArea(bar), c.after.area);
        EXPECT_EQ(bar->isHidden(), c.after.hidden);
        EXPECT_EQ(bar->iconSize(), c.after.icons);
        EXPECT_EQ(bar->toolButtonStyle(), c.after.style);
    }
}

// Each toolbar command stores its setting and applies it at once. The hide command toggles.
// Choosing a place or an icon size shows a hidden bar again.
TEST_F(MainWindowTest, TheToolbarCommandsStoreAndApplyTheirSetting) {
    put_toolbar_settings(1, true, true, true);
    settings_clear_modified(window_settings());
    started_window started({u"kdura"});
    auto& window = *qobject_cast<MainWindow*>(started.get());
    WindowSettings& s = window_settings();

    action(window, "hide_toolbar_action")->trigger();
    expect_toolbar(window, {Qt::TopToolBarArea, false, true, true});
    EXPECT_FALSE(s.show_toolbar());
    // A place shows the hidden toolbar again, there.
    action(window, "right_action")->trigger();
    expect_toolbar(window, {Qt::RightToolBarArea, true, true, true});
    EXPECT_EQ(s.toolbar_pos(), 2);
    action(window, "hide_toolbar_action")->trigger();
    // Two toggles in a row bring the bar back to shown.
    action(window, "hide_toolbar_action")->trigger();
    expect_toolbar(window, {Qt::RightToolBarArea, true, true, true});
    action(window, "small_icons_action")->trigger();
    expect_toolbar(window, {Qt::RightToolBarArea, true, false, true});
    EXPECT_FALSE(s.large_icons());
    action(window, "show_tool_text_action")->trigger();
    expect_toolbar(window, {Qt::RightToolBarArea, true, false, false});
    EXPECT_FALSE(s.show_tool_text());
    action(window, "hide_toolbar_action")->trigger();
    // Choosing an icon size also brings back the bar hidden just before.
    action(window, "large_icons_action")->trigger();
    expect_toolbar(window, {Qt::RightToolBarArea, true, true, false});
    action(window, "left_action")->trigger();
    expect_toolbar(window, {Qt::LeftToolBarArea, true, true, false});
    EXPECT_EQ(s.toolbar_pos(), 0);
    // Applied and forgotten.
    EXPECT_FALSE(s.is_modified());
}

// A timer event the window counts as its second's tick (0 would be taken as
// an idle timer of the main window's layout).
constexpr int tick_id = 0x7AB1E;

// Gives the text for key in the current language. That is English unless a test selects another;
// the fixture returns to English afterwards.
QString english(const char16_t* key) {
    return to_qstring(kdura::tr(key));
}

// The title of this process's windows without progress.
QString base_title() {
    // An elevated process adds " - " and the administrator text after the product name.
    return AppManager::instance().is_elevated() ? QStringLiteral("Klendura - ") + english(text_keys::MISC_ADMIN_TEXT)
                                                : QStringLiteral("Klendura");
}

TEST_F(MainWindowTest, TheFullFormHasTheMenusTheToolbarAndTheirPictures) {
    started_window started({u"kdura"});
    auto& window = *qobject_cast<MainWindow*>(started.get());
    window.show();
    EXPECT_FALSE(window.is_compact());
    // The window offers no maximise button.
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    ASSERT_TRUE(window.menuBar()->isVisible());
    // The empty string marks a separator. In the tools menu, that slot holds the toolbar submenu
    // instead.
    const struct {
        const char* menu;
        std::vector<const char*> entries;  // "" for a separator
    } menus[] = {
        {"wipe_menu",
         {"wipe_file_action", "wipe_disk_action", "wipe_space_action", "", "admin_action", "", "exit_action"}},
        {"tools_menu", {"", "settings_action", "", "log_action"}},
        {"toolbar_menu",
         {"left_action", "top_action", "right_action", "", "small_icons_action", "large_icons_action", "",
          "show_tool_text_action", "hide_toolbar_action"}},
        {"help_menu", {"help_action", "check_version_action", "", "about_action"}},
    };
    for (const auto& m : menus) {
        SCOPED_TRACE(m.menu);
        const QList<QAction*> entries = child<QMenu>(window, m.menu)->actions();
        // The count is checked first, so the loop below never reads past the end of the list.
        ASSERT_EQ(entries.size(), static_cast<qsizetype>(m.entries.size()));
        for (std::size_t i = 0; i < m.entries.size(); ++i) {
            if (std::string(m.entries[i]).empty()) {
                // The toolbar submenu is the tools menu's first entry.
                if (entries[static_cast<qsizetype>(i)]->menu()) continue;
                EXPECT_TRUE(entries[static_cast<qsizetype>(i)]->isSeparator()) << i;
            } else {
                EXPECT_EQ(entries[static_cast<qsizetype>(i)]->objectName().toStdString(), m.entries[i]);
            }
        }
    }
    std::vector<std::string> buttons;
    for (QAction* a : toolbar(window)->actions()) buttons.push_back(a->objectName().toStdString());
    EXPECT_EQ(buttons,
              (std::vector<std::string>{"wipe_file_action", "wipe_disk_action", "wipe_space_action", "admin_action"}));
    // This action is attached to no menu and no toolbar.
    EXPECT_TRUE(action(window, "wipe_swap_action")->associatedObjects().isEmpty());
    for (const char* name : {"wipe_file_action", "wipe_disk_action", "wipe_space_action", "admin_action", "log_action",
                             "settings_action", "help_action", "about_action"})
        EXPECT_FALSE(action(window, name)->icon().isNull()) << name;
    EXPECT_EQ(action(window, "exit_action")->shortcut(), QKeySequence(QStringLiteral("Ctrl+F4")));
    EXPECT_EQ(action(window, "help_action")->shortcut(), QKeySequence(QStringLiteral("F1")));
    EXPECT_EQ(action(window, "settings_action")->toolTip(), QStringLiteral("Settings"));
    // Menu and toolbar texts from the table.
    EXPECT_EQ(action(window, "wipe_file_action")->text(), english(text_keys::MAIN_MENU_WIPE_FILES));
    EXPECT_EQ(action(window, "wipe_file_action")->iconText(), english(text_keys::MAIN_TOOL_WIPE_FILES));
    EXPECT_EQ(child<QMenu>(window, "wipe_menu")->title(), english(text_keys::MAIN_MENU_KLENDURA));
    // No context menu to hide the bars with.
    QContextMenuEvent right_click(QContextMenuEvent::Mouse, QPoint(5, 5), toolbar(window)->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(toolbar(window), &right_click);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(window.createPopupMenu(), nullptr);
}

TEST_F(MainWindowTest, AStartForAJobWithoutPathsHasNoPictures) {
    // The window made from request_words(1) without paths has the full form, but none of its
    // actions carries an icon.
    started_window started(request_words(1));
    auto& window = *qobject_cast<MainWindow*>(started.get());
    EXPECT_FALSE(window.is_compact());
    for (QAction* a : window.findChildren<QAction*>()) EXPECT_TRUE(a->icon().isNull()) << a->objectName().toStdString();
}

TEST_F(MainWindowTest, TheCompactFormIsOnlyThePanel) {
    // With request_words(4), the window is only the wipe panel, without menu bar or toolbar.
    started_window started(request_words(4));
    auto& window = *qobject_cast<MainWindow*>(started.get());
    window.show();
    EXPECT_TRUE(window.is_compact());
    EXPECT_FALSE(window.menuBar()->isVisible());
    EXPECT_FALSE(toolbar(window)->isVisible());
    EXPECT_NE(qobject_cast<WiperWidget*>(window.centralWidget()), nullptr);
    // The toolbar settings have nothing to act on.
    window_settings().set_show_toolbar(!window_settings().show_toolbar());
    window.apply_toolbar_settings(false);
    EXPECT_FALSE(toolbar(window)->isVisible());
}

// An empty progress leaves the base title as it is. Otherwise the progress is added in parentheses
// after one space.
TEST(MainWindowTitle, ShowsTheProgressInParentheses) {
    const struct {
        const char* base;
        const char* progress;
        const char* title;
    } cases[] = {
        {"Klendura", "", "Klendura"},
        {"Klendura", "42%", "Klendura (42%)"},
        {"Klendura - Administrator", "Done", "Klendura - Administrator (Done)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainWindow::title_with_progress(QString::fromLatin1(c.base), QString::fromLatin1(c.progress)),
                  QString::fromLatin1(c.title));
}

TEST_F(MainWindowTest, TheTitleNamesTheProductAndTheElevation) {
    for (bool elevated : {false, true}) {
        SCOPED_TRACE(elevated);
        AppManagerTestPeer::reset();
        // Set before the window is started, so the window sees the elevation from the beginning.
        AppManagerTestPeer::set_elevated(elevated);
        started_window started({u"kdura"});
        auto& window = *qobject_cast<MainWindow*>(started.get());
        window.retranslate();
        const QString expected =
            elevated ? QStringLiteral("Klendura - ") + english(text_keys::MISC_ADMIN_TEXT) : QStringLiteral("Klendura");
        EXPECT_EQ(started->windowTitle(), expected);
        // The second's refresh changes nothing while the panel is idle.
        QTimerEvent tick(tick_id);
        QApplication::sendEvent(started.get(), &tick);
        EXPECT_EQ(started->windowTitle(), expected);
    }
}

TEST_F(MainWindowTest, RunAsAdministratorIsOfferedByTheElevationState) {
    const struct {
        int elevation;
        bool visible, enabled;
    } cases[] = {{elevation_default, false, false}, {elevation_limited, true, true}, {elevation_full, true, false}};
    started_window started({u"kdura"});
    auto& window = *qobject_cast<MainWindow*>(started.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elevation);
        MainWindowTestPeer::set_elevation(window, c.elevation);
        // Brings admin_action in line with the elevation that was just set directly.
        window.apply_toolbar_settings(true);
        EXPECT_EQ(action(window, "admin_action")->isVisible(), c.visible);
        EXPECT_EQ(action(window, "admin_action")->isEnabled(), c.enabled);
    }
}

TEST_F(MainWindowTest, TheElevatedRestartStartsKduraThroughPkexecAtTheWindowsCentre) {
    for (bool accepted : {true, false}) {
        SCOPED_TRACE(accepted);
        recording_starter starter;
        starter.result = accepted;
        started_window started({u"kdura"});
        auto& window = *qobject_cast<MainWindow*>(started.get());
        window.move(100, 50);
        // The size is odd in both directions, so the integer halves matter: 641/2 = 320 and 301/2
        // = 150, which puts the centre at x()+320, y()+150.
        window.resize(641, 301);
        window.show();
        MainWindowTestPeer::set_elevation(window, elevation_limited);
        window.apply_toolbar_settings(true);
        // Computed from the position the window actually has, so it does not depend on the window
        // manager honouring move().
        const QPoint centre(window.x() + window.width() / 2, window.y() + window.height() / 2);
        action(window, "admin_action")->trigger();
        // The restart finishes asynchronously; the starter's calls can only be read once elevating
        // is over.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !MainWindowTestPeer::elevating(window); }, 10000));
        ASSERT_EQ(starter.calls.size(), 1u);
        EXPECT_TRUE(starter.calls[0].elevated);
        corvo::wstring folder;
        ASSERT_TRUE(corvo::special_folder(corvo::folder_application, folder));
        // The folder's own form ends in a separator, so the program name is added straight onto
        // it.
        EXPECT_EQ(starter.calls[0].program, corvo::to_narrow_default(folder) + "kdura");
        const corvo::wstring cent = encode_int_pair(centre.x(), centre.y());
        // The elevated process is told this side's private folder, which it cannot find on its own.
        std::string private_folder = corvo::temp_folder_narrow();
        ASSERT_FALSE(private_folder.empty());
        // Drops the final character of the temp folder path; the -tdir argument is expected
        // without it.
        private_folder.pop_back();
        EXPECT_EQ(starter.calls[0].args,
                  (std::vector<std::string>{"-cent", std::string(cent.begin(), cent.end()), "-tdir", private_folder}));
        // The elevated process takes over; a refused one leaves this one as it was.
        EXPECT_EQ(window.isVisible(), !accepted);
        // A refused one may be asked for again.
        if (!accepted) {
            EXPECT_TRUE(action(window, "admin_action")->isEnabled());
        }
    }
}

TEST_F(MainWindowTest, TheWindowIsServedWhileThePasswordIsAskedFor) {
    for (bool accepted : {false, true}) {
        SCOPED_TRACE(accepted);
        waiting_starter starter;
        started_window started({u"kdura"});
        auto& window = *qobject_cast<MainWindow*>(started.get());
        window.show();
        MainWindowTestPeer::set_elevation(window, elevation_limited);
        window.apply_toolbar_settings(true);
        QAction* admin = action(window, "admin_action");
        // This returns while the starter is still waiting for an answer.
        admin->trigger();

        // The event loop goes on: a timer fires, the toolbar still obeys.
        bool served = false;
        // A zero-delay timer fires only if the event loop keeps running, which proves the start is
        // not blocking the GUI thread.
        QTimer::singleShot(0, &window, [&] { served = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return served; }, 1000));
        action(window, "small_icons_action")->trigger();
        EXPECT_EQ(toolbar(window)->iconSize(), QSize(32, 32));
        // No second start while the first waits, not even past the disabled action.
        EXPECT_FALSE(admin->isEnabled());
        // Calls the restart directly, bypassing the disabled action. The call count at the end
        // must still be 1.
        MainWindowTestPeer::restart_elevated(window);
        // Refreshing the actions while a start is pending must not enable admin again.
        window.apply_toolbar_settings(true);
        EXPECT_FALSE(admin->isEnabled());
        // The start runs on a thread of its own, which may not have reached the starter yet.
        ASSERT_TRUE(QTest::qWaitFor([&] { return starter.calls() >= 1; }, 2000));
        EXPECT_EQ(starter.calls(), 1);
        // Had the start run on the GUI thread, trigger() would have blocked for the 3-second wait,
        // and gave_up would already be true here.
        EXPECT_FALSE(starter.gave_up()) << "the start held the GUI thread";

        starter.answer(accepted);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !MainWindowTestPeer::elevating(window); }, 10000));
        EXPECT_EQ(window.isVisible(), !accepted);
        if (!accepted) {
            EXPECT_TRUE(admin->isEnabled());
        }
        // Still exactly one call after the answer, so the second request did not start anything
        // late.
        EXPECT_EQ(starter.calls(), 1);
    }
}

TEST_F(MainWindowTest, TheElevatedRestartLeavesAWorkingJobRunning) {
    kdtest::temp_dir folder;
    const std::string file = folder / "data.bin";
    // The file is 4 MiB of one byte value (4 << 20); with throttle 1 the wipe stays busy long
    // enough to catch.
    kdtest::write_file(file, std::vector<std::uint8_t>(4 << 20, 0x5A));
    // Slow enough to be caught wiping.
    main_settings().set_throttle(1);
    recording_starter starter;
    started_window started(request_words(1, join_path_list({corvo::to_wide_default(file)})));
    auto& window = *qobject_cast<MainWindow*>(started.get());
    auto* panel = window.findChild<WiperWidget*>();
    ASSERT_NE(panel, nullptr);
    window.show();
    QPushButton* wipe = child<QPushButton>(window, "wipe_btn");
    ASSERT_TRUE(QTest::qWaitFor([&] { return wipe->isEnabled(); }, 20000)) << "the analysis did not end";
    // Picks the background option before the wipe is started.
    QTest::mouseClick(child<QRadioButton>(window, "background_btn"), Qt::LeftButton);
    QTest::mouseClick(wipe, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->is_working(); }, 20000)) << "the wipe did not start";

    MainWindowTestPeer::set_elevation(window, elevation_limited);
    window.apply_toolbar_settings(true);
    action(window, "admin_action")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !MainWindowTestPeer::elevating(window); }, 10000));
    // The starter accepts by default, yet the window stays visible because a job is still working.
    EXPECT_EQ(starter.calls.size(), 1u);
    EXPECT_TRUE(window.isVisible());
    // The title shows the job's progress.
    QTimerEvent tick(tick_id);
    QApplication::sendEvent(&window, &tick);
    // The title is the base title followed by the progress in parentheses, ending in a percentage.
    EXPECT_TRUE(window.windowTitle().startsWith(base_title() + QStringLiteral(" (")));
    EXPECT_TRUE(window.windowTitle().endsWith(QStringLiteral("%)"))) << window.windowTitle().toStdString();

    // Aborts the wipe so it does not outlive the test; the wait below confirms it stopped.
    QTest::mouseClick(child<QPushButton>(window, "abort_close_btn"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->is_working(); }, 20000));
}

TEST_F(MainWindowTest, AFinishedJobSaysSoInTheTitle) {
    kdtest::temp_dir folder;
    const std::string file = folder / "small.txt";
    kdtest::write_text(file, "to be wiped");
    started_window started(request_words(1, join_path_list({corvo::to_wide_default(file)})));
    auto& window = *qobject_cast<MainWindow*>(started.get());
    auto* panel = window.findChild<WiperWidget*>();
    window.show();
    QPushButton* wipe = child<QPushButton>(window, "wipe_btn");
    ASSERT_TRUE(QTest::qWaitFor([&] { return wipe->isEnabled(); }, 20000)) << "the analysis did not end";
    QTest::mouseClick(wipe, Qt::LeftButton);
    // A non-empty progress text together with no work in progress means the job has ended.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !panel->title_progress_text().isEmpty() && !panel->is_working(); }, 20000));
    QTimerEvent tick(tick_id);
    QApplication::sendEvent(&window, &tick);
    EXPECT_EQ(window.windowTitle(),
              base_title() + QStringLiteral(" (") + english(text_keys::MISC_DONE_TEXT) + QLatin1Char(')'));
    // The finished wipe has also removed the file.
    EXPECT_FALSE(kdtest::exists_nofollow(file));
}

TEST_F(MainWindowTest, HelpAndUpdatePagesOpenOnTheSiteOverHttps) {
    kdapptest::url_recorder urls;
    started_window started({u"kdura"});
    action(*started.get(), "help_action")->trigger();
    action(*started.get(), "check_version_action")->trigger();
    // The opened URLs are recorded in order: help first, then the version check.
    ASSERT_EQ(urls.opened.size(), 2u);
    EXPECT_EQ(urls.opened[0].scheme(), QStringLiteral("https"));
    EXPECT_EQ(urls.opened[0].path(), QStringLiteral("/user_guide.html"));
    EXPECT_EQ(urls.opened[1].scheme(), QStringLiteral("https"));
    EXPECT_EQ(urls.opened[1].host(), urls.opened[0].host());
    EXPECT_EQ(urls.opened[1].path(), QStringLiteral("/updates/kdura_") + QString::fromStdString(app_version_id_text()) +
                                         QStringLiteral(".html"));
    // Pins the version page to this exact path, in addition to the pattern built from
    // app_version_id_text().
    EXPECT_EQ(urls.opened[1].path(), QStringLiteral("/updates/kdura_402800.html"));
}

// Answers the next modal dialog once it is running.
template <typename Dialog>
void answer_next_dialog(void (*answer)(Dialog&), bool& seen) {
    // Queued before the dialog is opened. A modal dialog runs its own event loop, in which this
    // fires with the dialog already active. If no modal dialog of that type is active then,
    // nothing happens and seen stays false.
    QTimer::singleShot(0, [answer, &seen] {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            seen = true;
            answer(*dialog);
        }
    });
}

TEST_F(MainWindowTest, TheSettingsDialogIsKeptAndItsOkRetranslatesTheWindow) {
    started_window started({u"kdura"});
    auto& window = *qobject_cast<MainWindow*>(started.get());
    window.show();
    bool seen = false;
    answer_next_dialog<SettingsWindow>(
        [](SettingsWindow& d) {
            // Index 2 is the language that the check below expects to be "fr".
            child<QComboBox>(d, "lang_cmb")->setCurrentIndex(2);
            QTest::mouseClick(child<QPushButton>(d, "ok_btn"), Qt::LeftButton);
        },
        seen);
    action(window, "settings_action")->trigger();
    ASSERT_TRUE(seen);
    EXPECT_EQ(current_language(), u"fr");
    EXPECT_EQ(action(window, "wipe_file_action")->text(), to_qstring(kdura::tr(text_keys::MAIN_MENU_WIPE_FILES)));
    // The menu text no longer reads in English.
    EXPECT_NE(action(window, "wipe_file_action")->text(), QStringLiteral("Wipe &Files..."));
    const auto dialogs = window.findChildren<SettingsWindow*>();
    // The dialog stays a child of the window after it closes; it is not destroyed.
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0]->windowTitle(), to_qstring(kdura::tr_tag(text_keys::SETTINGS_TITLE, u"Klendura")));

    // Cancel applies nothing; the same dialog comes back.
    seen = false;
    // The second opening must show the same dialog object, and rejecting it changes nothing.
    answer_next_dialog<SettingsWindow>([](SettingsWindow& d) { d.reject(); }, seen);
    action(window, "settings_action")->trigger();
    EXPECT_TRUE(seen);
    EXPECT_EQ(window.findChildren<SettingsWindow*>().size(), 1);
}

TEST_F(MainWindowTest, TheAboutWindowIsKeptAndRetranslated) {
    started_window started({u"kdura"});
    auto& window = *qobject_cast<MainWindow*>(started.get());
    window.show();
    for (int i = 0; i < 2; ++i) {
        bool seen = false;
        answer_next_dialog<AboutWindow>([](AboutWindow& d) { d.accept(); }, seen);
        action(window, "about_action")->trigger();
        EXPECT_TRUE(seen);
    }
    // Two openings, but only one AboutWindow exists.
    ASSERT_EQ(window.findChildren<AboutWindow*>().size(), 1);
    select_language(u"es");
    // retranslate() must reach the kept AboutWindow as well as the menus.
    window.retranslate();
    EXPECT_EQ(window.findChildren<AboutWindow*>()[0]->windowTitle(), to_qstring(kdura::tr(text_keys::ABOUT_WIN_TITLE)));
    EXPECT_EQ(child<QMenu>(window, "help_menu")->title(), to_qstring(kdura::tr(text_keys::MAIN_MENU_HELP)));
}

TEST_F(MainWindowTest, ViewLogShowsThePanelsLogWindow) {
    started_window started({u"kdura"});
    auto& window = *qobject_cast<MainWindow*>(started.get());
    action(window, "log_action")->trigger();
    bool shown = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("kdura::LogWindow")) shown = shown || w->isVisible();
    EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace kdura
