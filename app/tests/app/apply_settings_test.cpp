// Settings applied after the settings dialog or a toolbar command.
#include <gtest/gtest.h>

#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>

#include "app_manager.h"
#include "app_manager_peer.h"
#include "main_window.h"
#include "settings_groups.h"

namespace kdura {
namespace {

class ApplySettings : public testing::Test {
protected:
    // Each test starts in English with no setting marked modified, so apply_settings sees only the
    // changes the test itself makes.
    void SetUp() override {
        main_settings().set_language(u"en");
        settings_clear_modified(main_settings());
        settings_clear_modified(window_settings());
    }
    // Restores English and applies it, so a test that switched language leaves no other language
    // selected for the tests after it.
    void TearDown() override {
        main_settings().set_language(u"en");
        AppManager::instance().apply_settings();
    }
};

TEST_F(ApplySettings, OnlyALanguageChangeSelectsTheLanguageAndRetranslates) {
    // Elevated, the title carries the admin text, which the check after the language change
    // compares against.
    AppManagerTestPeer::set_elevated(true);
    started_window window({u"kdura"});
    ASSERT_EQ(current_language(), u"en");
    auto* main = qobject_cast<MainWindow*>(window.get());
    ASSERT_NE(main, nullptr);
    // From here the title shows whether the window was retranslated.
    const QString title = QStringLiteral("not retranslated");
    main->setWindowTitle(title);

    MainSettings& settings = main_settings();
    // Only non-language settings change: the language stays, the marker title shows no
    // retranslation happened, and both modified flags are still cleared.
    settings.set_throttle(settings.throttle() + 1);
    window_settings().set_toolbar_pos(2);
    AppManager::instance().apply_settings();
    EXPECT_EQ(current_language(), u"en");
    EXPECT_EQ(main->windowTitle(), title);
    EXPECT_FALSE(settings.is_modified());
    EXPECT_FALSE(window_settings().is_modified());

    // A language change rebuilds the title from the French texts.
    settings.set_language(u"fr");
    AppManager::instance().apply_settings();
    EXPECT_EQ(current_language(), u"fr");
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Klendura - ") + to_qstring(tr(text_keys::MISC_ADMIN_TEXT)));
    // The French admin text differs from the English word, so the title check proves
    // retranslation.
    EXPECT_NE(to_qstring(tr(text_keys::MISC_ADMIN_TEXT)), QStringLiteral("Administrator"));
    EXPECT_FALSE(settings.language_modified());
}

TEST_F(ApplySettings, WithoutAMainWindowOnlyTheLanguageAndTheFlagsChange) {
    started_window window({u"kdura", u"-cmd", u"5"});
    // Both a language and a window flag change here.
    main_settings().set_language(u"es");
    window_settings().set_show_toolbar(!window_settings().show_toolbar());
    AppManager::instance().apply_settings();
    EXPECT_EQ(current_language(), u"es");
    EXPECT_FALSE(main_settings().is_modified());
    EXPECT_FALSE(window_settings().is_modified());
}

}  // namespace
}  // namespace kdura
