// The keyboard in every window and every language: each shortcut does its
// work (Help, also without a browser), and no two mnemonics that are live at
// the same time share a key.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>

#include "about_window.h"
#include "app_manager_peer.h"
#include "file_selector.h"
#include "log_window.h"
#include "main_window.h"
#include "quiet_panel.h"
#include "settings_window.h"
#include "shutdown_manager.h"
#include "url_recorder.h"
#include "window_test_support.h"

namespace kdura {
namespace {

const char16_t* const languages[] = {u"en", u"es", u"fr"};

std::string name_of(const char16_t* language) {
    return QString::fromUtf16(language).toStdString();
}

// Every window of kdura, as the user meets it, in a language: the setting,
// which the start-up selects.
class windows {
public:
    explicit windows(const char16_t* language) : main_((select(language), request_words(0))) {
        // The files chooser as "Wipe Files" prepares it.
        main_window().findChild<QAction*>(QStringLiteral("wipe_file_action"))->trigger();
        compact_ = std::make_unique<started_window>(request_words(4));
        AppManagerTestPeer::reset();
        settings_ = std::make_unique<SettingsWindow>(main_.get());
        about_ = std::make_unique<AboutWindow>(main_.get(), 96);
        main_settings().set_save_log(false);
        log_ = std::make_unique<LogWindow>();
    }

    MainWindow& main_window() { return *qobject_cast<MainWindow*>(main_.get()); }

    // By name: "main", "compact", "chooser", "power-off", "settings", "about", "log".
    QWidget& get(const std::string& name) {
        if (name == "main") return *main_.get();
        if (name == "compact") return *compact_->get();
        if (name == "chooser") return *main_->findChild<FileSelector*>();
        if (name == "power-off") return *main_->findChild<ShutdownManager*>();
        if (name == "settings") return *settings_;
        if (name == "about") return *about_;
        return *log_;
    }
    static std::vector<std::string> names() {
        return {"main", "compact", "chooser", "power-off", "settings", "about", "log"};
    }

private:
    static void select(const char16_t* language) {
        main_settings().set_language(language);
        select_language(language);
    }

    started_window main_;
    std::unique_ptr<started_window> compact_;
    std::unique_ptr<SettingsWindow> settings_;
    std::unique_ptr<AboutWindow> about_;
    std::unique_ptr<LogWindow> log_;
};

class Keys : public testing::Test {
protected:
    void TearDown() override {
        AppManagerTestPeer::reset();
        select_language(u"en");
    }
    kdapptest::saved_main_settings settings_;
    quiet_panel panel_;
};

// Shows the window, makes it the active one and presses key where the focus is.
void press(QWidget& window, const QKeySequence& key) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QWidget* focus = QApplication::focusWidget();
    QTest::keySequence(focus && focus->window() == &window ? focus : &window, key);
    QApplication::processEvents();
}

TEST_F(Keys, EveryShortcutOfEveryWindowWorksInEveryLanguage) {
    enum effect { opens_help, closes };
    const struct {
        const char* window;
        QKeySequence key;
        effect does;
    } cases[] = {
        {"main", QKeySequence(Qt::Key_F1), opens_help},     {"main", QKeySequence(Qt::CTRL | Qt::Key_F4), closes},
        {"settings", QKeySequence(Qt::Key_F1), opens_help}, {"settings", QKeySequence(Qt::Key_Escape), closes},
        {"about", QKeySequence(Qt::Key_Escape), closes},    {"log", QKeySequence(Qt::Key_Escape), closes},
        {"chooser", QKeySequence(Qt::Key_Escape), closes},  {"power-off", QKeySequence(Qt::Key_Escape), closes},
    };
    for (const char16_t* language : languages) {
        for (const auto& c : cases) {
            SCOPED_TRACE(name_of(language) + " " + c.window + " " + c.key.toString().toStdString());
            windows all(language);
            QWidget& window = all.get(c.window);
            kdapptest::url_recorder urls;
            press(window, c.key);
            // A button's shortcut clicks it after its short press animation.
            if (c.does == opens_help) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return !urls.opened.empty(); }, 2000));
                EXPECT_EQ(urls.opened.size(), 1u);
                EXPECT_EQ(urls.opened[0].path(), QStringLiteral("/user_guide.html"));
                EXPECT_TRUE(window.isVisible());
            } else {
                EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 2000));
                EXPECT_TRUE(urls.opened.empty());
            }
            window.hide();
        }
    }
}

// The page was not opened (no browser): each way to the user guide and to
// the update page says so in a box, with the page's address, in the language
// the window shows.
TEST_F(Keys, APageThatDidNotOpenIsToldWithItsAddressInEveryLanguage) {
    enum way { f1_key, menu, help_button };
    const struct {
        const char* window;
        way how;
        const char* action;  // the menu's
        const char* path;
        const char16_t* title;
    } cases[] = {
        {"main", f1_key, nullptr, "/user_guide.html", text_keys::MAIN_MENU_ONLINE_HELP},
        {"main", menu, "help_action", "/user_guide.html", text_keys::MAIN_MENU_ONLINE_HELP},
        {"settings", f1_key, nullptr, "/user_guide.html", text_keys::MAIN_MENU_ONLINE_HELP},
        {"settings", help_button, nullptr, "/user_guide.html", text_keys::MAIN_MENU_ONLINE_HELP},
        {"main", menu, "check_version_action", "/updates/kdura_402800.html", text_keys::MAIN_MENU_LATEST_VERSION},
    };
    // A word of the language that the box must hold.
    const std::map<std::u16string, QString> browser_word = {{u"en", QStringLiteral("browser")},
                                                            {u"es", QStringLiteral("navegador")},
                                                            {u"fr", QStringLiteral("navigateur")}};
    for (const char16_t* language : languages) {
        for (const auto& c : cases) {
            SCOPED_TRACE(name_of(language) + " " + c.window + " " + std::to_string(c.how) + " " + c.path);
            windows all(language);
            QWidget& window = all.get(c.window);
            kdapptest::recording_prompts prompts;
            kdapptest::url_recorder urls;
            urls.pages_open = false;
            if (c.how == f1_key) {
                press(window, QKeySequence(Qt::Key_F1));
            } else if (c.how == menu) {
                window.show();
                window.findChild<QAction*>(QString::fromLatin1(c.action))->trigger();
            } else {
                window.show();
                QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("help_btn")), Qt::LeftButton);
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts.shown.empty(); }, 2000)) << "nothing was told";
            ASSERT_EQ(urls.opened.size(), 1u);
            const QUrl page = urls.opened[0];
            EXPECT_EQ(page.scheme(), QStringLiteral("https"));
            EXPECT_EQ(page.path(), QString::fromLatin1(c.path));
            ASSERT_EQ(prompts.shown.size(), 1u);
            const kdapptest::recorded_prompt& told = prompts.shown[0];
            EXPECT_EQ(told.kind, QStringLiteral("warning"));
            EXPECT_EQ(told.title, to_qstring(kdura::tr(c.title)));
            EXPECT_TRUE(told.text.endsWith(QLatin1Char('\n') + page.toString())) << told.text.toStdString();
            EXPECT_TRUE(told.text.contains(browser_word.at(language))) << told.text.toStdString();
            EXPECT_TRUE(window.isVisible());
            window.hide();
        }
    }
}

// F1 pressed again while the opener of the user guide still works opens the
// page once, and one box tells that it did not open; a box that comes due
// while another is up (the update page's, asked for meanwhile) follows it,
// never over it.
TEST_F(Keys, HelpPressedAgainWhileItsPageOpensTellsOnceAndBoxesComeOneAtATime) {
    windows all(u"en");
    MainWindow& window = all.main_window();
    kdapptest::recording_prompts prompts;
    prompts.modal = true;
    kdapptest::url_recorder urls;
    urls.pages_open = false;
    urls.hold = true;
    press(window, QKeySequence(Qt::Key_F1));
    press(window, QKeySequence(Qt::Key_F1));
    window.findChild<QAction*>(QStringLiteral("check_version_action"))->trigger();
    ASSERT_GE(urls.opened.size(), 2u);
    EXPECT_EQ(urls.opened.size(), 2u) << "the user guide was opened again while its opener still worked";
    EXPECT_EQ(urls.opened[0].path(), QStringLiteral("/user_guide.html"));
    EXPECT_EQ(urls.opened.back().path(), QStringLiteral("/updates/kdura_402800.html"));
    EXPECT_TRUE(prompts.shown.empty());

    urls.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompts.shown.size() >= 2; }, 2000)) << "not every page was told";
    QCoreApplication::processEvents();
    std::vector<QString> titles;
    for (const auto& box : prompts.shown) titles.push_back(box.title);
    EXPECT_EQ(titles, (std::vector<QString>{to_qstring(kdura::tr(text_keys::MAIN_MENU_ONLINE_HELP)),
                                            to_qstring(kdura::tr(text_keys::MAIN_MENU_LATEST_VERSION))}));
    EXPECT_EQ(prompts.deepest, 1) << "a box came up over another";
    EXPECT_TRUE(window.isVisible());

    // Once told, the page opens again on the next press, and is told again.
    press(window, QKeySequence(Qt::Key_F1));
    EXPECT_EQ(urls.opened.size(), 3u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return prompts.shown.size() == 3; }, 2000));
}

// The letter a text marks, as Qt takes it (Alt and the letter); empty when none.
QKeySequence mnemonic(const QString& text) {
    return QKeySequence::mnemonic(text);
}

// The mnemonics live while the window has the focus: its buttons, labels
// with a buddy, group boxes and menu bar titles; and those of each menu
// while it is open. Each list by where it is live.
std::map<std::string, std::vector<std::pair<QKeySequence, QString>>> live_mnemonics(QWidget& window) {
    std::map<std::string, std::vector<std::pair<QKeySequence, QString>>> scopes;
    const auto add = [&](const std::string& scope, const QString& text) {
        const QKeySequence key = mnemonic(text);
        if (!key.isEmpty()) scopes[scope].push_back({key, text});
    };
    const std::string top = "window";
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            // Each menu is a window of its own: its mnemonics live while it is open.
            const std::string scope = "menu " + menu->title().toStdString() + " " + menu->objectName().toStdString() +
                                      " " + std::to_string(reinterpret_cast<std::uintptr_t>(menu));
            for (QAction* a : menu->actions())
                if (a->isVisible() && !a->isSeparator()) add(scope, a->text());
            continue;
        }
        if (w->window() != &window || !w->isVisibleTo(&window)) continue;
        if (auto* button = qobject_cast<QAbstractButton*>(w)) add(top, button->text());
        if (auto* label = qobject_cast<QLabel*>(w); label && label->buddy()) add(top, label->text());
        if (auto* group = qobject_cast<QGroupBox*>(w)) add(top, group->title());
        if (auto* bar = qobject_cast<QMenuBar*>(w))
            for (QAction* a : bar->actions())
                if (a->isVisible()) add(top, a->text());
    }
    return scopes;
}

TEST_F(Keys, NoTwoLiveMnemonicsOfAWindowShareAKeyInAnyLanguage) {
    for (const char16_t* language : languages) {
        windows all(language);
        std::size_t marked = 0;
        for (const std::string& name : windows::names()) {
            // Laid out: a toolbar shows only the buttons it has room for.
            QWidget& window = all.get(name);
            window.show();
            QApplication::processEvents();
            for (const auto& [scope, keys] : live_mnemonics(window)) {
                std::map<QKeySequence, QString> seen;
                for (const auto& [key, text] : keys) {
                    ++marked;
                    const auto [at, fresh] = seen.emplace(key, text);
                    EXPECT_TRUE(fresh) << name_of(language) << " " << name << " " << scope << ": \""
                                       << text.toStdString() << "\" and \"" << at->second.toStdString() << "\" share "
                                       << key.toString().toStdString();
                }
            }
        }
        // The menu bar titles, the menus and the tool buttons carry them.
        EXPECT_GE(marked, 9u) << name_of(language);
    }
}

TEST_F(Keys, AltAndTheMarkedLetterOpensEachMenuAndStartsEachToolInEveryLanguage) {
    for (const char16_t* language : languages) {
        windows all(language);
        MainWindow& window = all.main_window();
        for (QAction* title : window.menuBar()->actions()) {
            SCOPED_TRACE(name_of(language) + " " + title->text().toStdString());
            const QKeySequence key = mnemonic(title->text());
            ASSERT_FALSE(key.isEmpty());
            press(window, key);
            EXPECT_EQ(QApplication::activePopupWidget(), title->menu());
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        }
        for (QToolButton* tool : window.findChild<QToolBar*>()->findChildren<QToolButton*>()) {
            const QKeySequence key = mnemonic(tool->text());
            if (key.isEmpty() || !tool->isVisible()) continue;
            SCOPED_TRACE(name_of(language) + " " + tool->text().toStdString());
            int triggered = 0;
            QObject::connect(tool->defaultAction(), &QAction::triggered, &window, [&] { ++triggered; });
            press(window, key);
            EXPECT_TRUE(QTest::qWaitFor([&] { return triggered != 0; }, 2000));
            EXPECT_EQ(triggered, 1);
            EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        }
    }
}

}  // namespace
}  // namespace kdura
