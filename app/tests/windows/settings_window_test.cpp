// The settings dialog: what it shows, what OK stores, that Cancel stores
// nothing, and that a registry that refuses a value costs nothing else.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLayout>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <corvo/path.h>
#include <corvo/registry_key.h>
#include <corvo/settings_file.h>
#include <engine/vocabulary.h>
#include <kdtest/files.h>
#include <kdtest/temp_dir.h>
#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>
#include <platform/registry.h>
#include <sysint/shellext_registration.h>

#include "application.h"
#include "settings_window.h"
#include "url_recorder.h"
#include "window_test_support.h"

namespace kdura {
namespace {

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
// returning void; a missing widget is reported by its name and null is returned.
template <typename T>
T* child(QWidget& w, const char* name) {
    T* found = w.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

corvo::wstring langcode() {
    corvo::registry_key key;
    key.set_view(corvo::registry_view_64);
    if (!key.open(corvo::hkey_current_user, shellext_server_key_1(), corvo::registry_read) ||
        !key.has_value(u"Langcode"))
        return u"<none>";
    return key.read_string(u"Langcode");
}

// Every file below a folder with its content.
std::map<std::string, std::string> snapshot(const std::string& folder) {
    // Keyed by path, so two snapshots compare equal whatever order list_tree yields;
    // symlink_status keeps links from being followed, and folders are left out.
    std::map<std::string, std::string> files;
    for (const std::string& path : kdtest::list_tree(folder))
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path)))
            files[path] = kdtest::read_text(path);
    return files;
}

// Every setting the dialog edits.
std::vector<std::string> values() {
    // Every value becomes a string so that the whole set compares in one EXPECT_EQ; the scheme
    // goes through to_number, and the flags print as 0 or 1.
    MainSettings& s = main_settings();
    return {corvo::to_narrow_default(s.language()), std::to_string(s.throttle()),
            std::to_string(s.rename_count()),       std::to_string(to_number(s.default_scheme())),
            std::to_string(s.abort_on_error()),     std::to_string(s.show_warning()),
            std::to_string(s.running_log()),        std::to_string(s.save_log())};
}

class SettingsDialog : public testing::Test {
protected:
    void SetUp() override {
        // Moves the registry into the temporary folder, so the test writes no real registry and
        // snapshot() can compare its files.
        platform::reg_set_root(registry_.path());
        // The machine-wide approval that setup writes, without which nothing registers.
        corvo::registry_key approved;
        approved.set_view(corvo::registry_view_64);
        ASSERT_TRUE(approved.create(corvo::hkey_local_machine, shellext_approved_key()));
        approved.write_string(shellext_class_id(1), shellext_handler_name());
    }
    void TearDown() override {
        // An empty root ends the redirection; English is selected again because tests switch
        // languages and the cases expect English as the language in use.
        platform::reg_set_root("");
        select_language(u"en");
    }
    void click(QWidget& dialog, const char* button) {
        QTest::mouseClick(child<QPushButton>(dialog, button), Qt::LeftButton);
    }

    kdtest::temp_dir registry_;
    kdapptest::saved_main_settings settings_;
    // Records each message box the dialog shows; the save-failure test reads it.
    kdapptest::recording_prompts prompts_;
};

TEST_F(SettingsDialog, ShowsTheStoredValuesAndOkStoresWhatItShowed) {
    // Each case stores the first five fields, then expects the dialog to show the shown_ fields
    // and OK to store them. Clamping differs by field: 30 renames show as 26, the spin box's
    // maximum, while 31 is outside the setting's own range and reads as its default of 3; a
    // throttle of 0 shows as 1 and 250 as 100.
    const struct {
        const char* name;
        corvo::wstring language;
        int throttle, rename;
        wipe_scheme scheme;
        bool flags;  // abort, warning, running and saved log
        // Shown, and stored by OK.
        corvo::wstring shown_language;
        int shown_throttle, shown_rename;
        wipe_scheme shown_scheme;
    } cases[] = {
        {"ordinary values", u"fr", 55, 7, scheme_gutmann, true, u"fr", 55, 7, scheme_gutmann},
        {"other ordinary values", u"es", 5, 0, scheme_zero, false, u"es", 5, 0, scheme_zero},
        {"an empty language is the one in use, English here", u"", 70, 3, scheme_random, true, u"en", 70, 3,
         scheme_random},
        {"an unknown language is the one in use", u"xx", 70, 3, scheme_random, false, u"en", 70, 3, scheme_random},
        {"languages are told apart by case", u"FR", 70, 3, scheme_random, true, u"en", 70, 3, scheme_random},
        {"more renames than the dialog offers", u"en", 70, 30, scheme_random, true, u"en", 70, 26, scheme_random},
        {"renames out of the setting's range read as its default", u"en", 70, 31, scheme_random, true, u"en", 70, 3,
         scheme_random},
        {"a throttle below the range", u"en", 0, 3, scheme_random, true, u"en", 1, 3, scheme_random},
        {"a throttle above the range", u"en", 250, 3, scheme_random, true, u"en", 100, 3, scheme_random},
        {"an unknown scheme reads as the default", u"en", 70, 3, static_cast<wipe_scheme>(7), true, u"en", 70, 3,
         scheme_default},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainSettings& s = main_settings();
        s.set_language(c.language);
        s.set_throttle(c.throttle);
        s.set_rename_count(c.rename);
        s.set_default_scheme(c.scheme);
        // The single flag alternates across the four settings (true, false, true, false), so every
        // case sets both states at once and a crossed-over widget shows up.
        s.set_abort_on_error(c.flags);
        s.set_show_warning(!c.flags);
        s.set_running_log(c.flags);
        s.set_save_log(!c.flags);

        // A new dialog for each case, so it reads the settings just stored rather than the
        // previous case's values.
        SettingsWindow dialog;
        dialog.show();
        EXPECT_EQ(to_wstring(child<QComboBox>(dialog, "lang_cmb")->currentData().toString()), c.shown_language);
        EXPECT_EQ(child<QSpinBox>(dialog, "throttle_spin")->value(), c.shown_throttle);
        EXPECT_EQ(child<QSpinBox>(dialog, "rename_spin")->value(), c.shown_rename);
        EXPECT_EQ(child<QComboBox>(dialog, "def_scheme_cmb")->currentIndex(), to_number(c.shown_scheme));
        EXPECT_EQ(child<QComboBox>(dialog, "def_scheme_cmb")->currentText(), to_qstring(scheme_name(c.shown_scheme)));
        EXPECT_EQ(child<QCheckBox>(dialog, "abort_chk")->isChecked(), c.flags);
        EXPECT_EQ(child<QCheckBox>(dialog, "warn_chk")->isChecked(), !c.flags);
        EXPECT_EQ(child<QCheckBox>(dialog, "run_log_chk")->isChecked(), c.flags);
        EXPECT_EQ(child<QCheckBox>(dialog, "save_log_chk")->isChecked(), !c.flags);

        // OK stores what the widgets show, not what was stored, so a clamped value is written
        // back: a stored 30 renames becomes 26.
        click(dialog, "ok_btn");
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(s.language(), c.shown_language);
        EXPECT_EQ(s.throttle(), c.shown_throttle);
        EXPECT_EQ(s.rename_count(), c.shown_rename);
        EXPECT_EQ(s.default_scheme(), c.shown_scheme);
        EXPECT_EQ(s.abort_on_error(), c.flags);
        EXPECT_EQ(s.show_warning(), !c.flags);
        EXPECT_EQ(s.running_log(), c.flags);
        EXPECT_EQ(s.save_log(), !c.flags);
        // OK saved the file.
        corvo::settings_file stored;
        // Reopening the file shows that OK reached the disk and not just memory; a default of -5
        // and the full int range make a missing key read as -5 instead of being clamped.
        ASSERT_TRUE(stored.open(corvo::settings_user_read, settings_company, main_group_name));
        EXPECT_EQ(stored.get_int(u"THROTTLE", -5, INT32_MIN, INT32_MAX), c.shown_throttle);
        EXPECT_EQ(stored.get_string(u"LANGUAGE", u"-"), c.shown_language);
    }
}

// The stored language is emptied each time, so the list has to select the language in use, and OK
// then stores that code in place of the empty one.
TEST_F(SettingsDialog, WithoutAStoredLanguageTheListShowsAndOkKeepsTheLanguageInUse) {
    // The start-up chose the language of the user's locale.
    for (const char16_t* in_use : {u"fr", u"es", u"en"}) {
        SCOPED_TRACE(QString::fromUtf16(in_use).toStdString());
        main_settings().set_language(u"");
        select_language(in_use);
        SettingsWindow dialog;
        dialog.show();
        QComboBox* languages = child<QComboBox>(dialog, "lang_cmb");
        EXPECT_EQ(to_wstring(languages->currentData().toString()), in_use);
        // The selected entry's text is the LANGUAGE text of the language in use, which is that
        // language's own name.
        EXPECT_EQ(languages->currentText(), to_qstring(kdura::tr(text_keys::LANGUAGE)));
        click(dialog, "ok_btn");
        EXPECT_EQ(main_settings().language(), in_use);
    }
}

TEST_F(SettingsDialog, OffersEachLanguageByItsOwnNameAndEverySchemeById) {
    SettingsWindow dialog;
    QComboBox* languages = child<QComboBox>(dialog, "lang_cmb");
    // Exactly English, Spanish and French, in that order by code.
    ASSERT_EQ(languages->count(), 3);
    const char16_t* codes[] = {u"en", u"es", u"fr"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(languages->itemData(i).toString(), QString::fromStdU16String(codes[i]));
        // Each language is selected before its entry is read, because item i should equal the
        // LANGUAGE text as written in language i.
        select_language(codes[i]);
        EXPECT_EQ(languages->itemText(i), to_qstring(kdura::tr(text_keys::LANGUAGE)));
    }
    select_language(u"en");
    QComboBox* schemes = child<QComboBox>(dialog, "def_scheme_cmb");
    ASSERT_EQ(schemes->count(), scheme_count);
    for (int i = 0; i < scheme_count; ++i) EXPECT_EQ(schemes->itemText(i), to_qstring(scheme_name(all_schemes[i])));
    // The rename limit of 26 is the dialog's; the setting itself accepts 30, as the case table
    // shows.
    EXPECT_EQ(child<QSpinBox>(dialog, "rename_spin")->maximum(), 26);
    EXPECT_EQ(child<QSpinBox>(dialog, "throttle_spin")->singleStep(), 5);
}

TEST_F(SettingsDialog, TurnsTheContextMenuOnAndOffOnOk) {
    // A stored language gives Langcode a value to carry once the extension is registered.
    main_settings().set_language(u"fr");
    SettingsWindow dialog;
    dialog.show();
    // SetUp registers nothing, so the dialog opens with the context menu off.
    EXPECT_TRUE(child<QRadioButton>(dialog, "shell_disable_rad")->isChecked());
    child<QRadioButton>(dialog, "shell_enable_rad")->click();
    EXPECT_FALSE(shellext_is_registered());  // only OK acts
    click(dialog, "ok_btn");
    EXPECT_TRUE(shellext_is_registered());
    // The language is stored before the first registration, so it arrives with the next OK.
    EXPECT_EQ(langcode(), u"<none>");

    dialog.show();
    EXPECT_TRUE(child<QRadioButton>(dialog, "shell_enable_rad")->isChecked());
    click(dialog, "ok_btn");
    // The second OK finds the extension already registered, so the stored French now reaches
    // Langcode.
    EXPECT_EQ(langcode(), u"fr");

    dialog.show();
    child<QRadioButton>(dialog, "shell_disable_rad")->click();
    click(dialog, "ok_btn");
    EXPECT_FALSE(shellext_is_registered());
    // Reshown, the dialog reads the registration again and shows the extension as off.
    dialog.show();
    EXPECT_TRUE(child<QRadioButton>(dialog, "shell_disable_rad")->isChecked());
}

TEST_F(SettingsDialog, CancelAndEscapeChangeNoFileAndNoRegistryValue) {
    // Registering first makes "disable" a real change that a leaking Cancel would carry out.
    ASSERT_TRUE(shellext_register(true));
    // Pending settings are flushed before the snapshots, so a later flush cannot change the file
    // for reasons that have nothing to do with the dialog.
    main_settings().flush();
    // The snapshot covers the whole folder that holds the settings file.
    const std::string config = corvo::to_narrow_default(corvo::dir_name_w(main_settings().path()));
    for (const char* how : {"cancel", "escape", "close"}) {
        SCOPED_TRACE(how);
        const auto registry_before = snapshot(registry_.path());
        const auto config_before = snapshot(config);
        const auto values_before = values();
        const int throttle = main_settings().throttle();
        {
            SettingsWindow dialog;
            dialog.show();
            child<QComboBox>(dialog, "lang_cmb")->setCurrentIndex(2);
            // Picks a throttle that differs from the current one: 40, or 45 when it is already 40.
            child<QSpinBox>(dialog, "throttle_spin")->setValue(throttle == 40 ? 45 : 40);
            child<QSpinBox>(dialog, "rename_spin")->setValue(9);
            child<QComboBox>(dialog, "def_scheme_cmb")->setCurrentIndex(6);
            for (const char* box : {"warn_chk", "abort_chk", "run_log_chk", "save_log_chk"})
                child<QCheckBox>(dialog, box)->toggle();
            child<QRadioButton>(dialog, "shell_disable_rad")->click();
            if (std::string(how) == "cancel")
                click(dialog, "cancel_btn");
            else if (std::string(how) == "escape")
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                dialog.close();
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
        }
        EXPECT_EQ(values(), values_before);
        // Flushing after the dialog forces anything it left pending onto the disk, where the
        // snapshot would catch it.
        main_settings().flush();
        EXPECT_EQ(snapshot(registry_.path()), registry_before);
        EXPECT_EQ(snapshot(config), config_before);
        // The earlier click on "disable" was thrown away, so the extension stays registered.
        EXPECT_TRUE(shellext_is_registered());
    }
}

// Registering first means OK has a registry value to write: the Langcode of the stored language.
TEST_F(SettingsDialog, ARegistryThatRefusesTheValuesStillLeavesTheSettingsStored) {
    ASSERT_TRUE(shellext_register(true));
    // A hive too big to be written again under the limit below; the settings file is small.
    {
        corvo::registry_key padding;
        ASSERT_TRUE(padding.create(corvo::hkey_current_user, u"Software\\Padding"));
        // 8000 characters exceed the 8192-byte limit below even at one byte each.
        padding.write_string(u"big", corvo::wstring(8000, u'p'));
    }
    SettingsWindow dialog;
    dialog.show();
    const int throttle = main_settings().throttle() == 35 ? 40 : 35;
    child<QSpinBox>(dialog, "throttle_spin")->setValue(throttle);
    {
        // The limit applies only inside this scope, to the OK click.
        kdapptest::file_size_limit limit(8 * 1024);
        ASSERT_TRUE(limit.ok());
        click(dialog, "ok_btn");
    }
    auto& app = static_cast<KduraApplication&>(*qApp);
    // The refused registry write must not be held by the application as a failure to rethrow.
    EXPECT_NO_THROW(app.rethrow_failure());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The refused write leaves Langcode unset, while the settings file below still holds the new
    // throttle.
    EXPECT_EQ(langcode(), u"<none>");
    corvo::settings_file stored;
    ASSERT_TRUE(stored.open(corvo::settings_user_read, settings_company, main_group_name));
    EXPECT_EQ(stored.get_int(u"THROTTLE", -5, INT32_MIN, INT32_MAX), throttle);
    // The next show tells the truth about the registration.
    dialog.show();
    // Whatever the registration ended up as, the reshown radio buttons match it.
    EXPECT_EQ(child<QRadioButton>(dialog, "shell_enable_rad")->isChecked(), shellext_is_registered());
}

// A save that fails is told: which file, and the system's reason. The
// changes stay pending and reach the file at the next save.
TEST_F(SettingsDialog, ASaveThatFailsIsToldWithTheFileAndTheReason) {
    SettingsWindow dialog;
    dialog.show();
    // A throttle that differs from the current one, so the saved value is known to come from this
    // OK.
    const int throttle = main_settings().throttle() == 35 ? 40 : 35;
    child<QSpinBox>(dialog, "throttle_spin")->setValue(throttle);
    {
        // A limit of zero makes every write to the settings file fail.
        kdapptest::file_size_limit limit(0);
        ASSERT_TRUE(limit.ok());
        click(dialog, "ok_btn");
    }
    // Exactly one message box: the warning, with nothing shown twice.
    ASSERT_EQ(prompts_.shown.size(), 1u);
    const kdapptest::recorded_prompt& told = prompts_.shown[0];
    EXPECT_EQ(told.kind, QStringLiteral("warning"));
    EXPECT_EQ(told.title, to_qstring(tr(text_keys::SETTINGS_SAVE_FAILED_CAP)));
    EXPECT_TRUE(told.text.startsWith(to_qstring(tr(text_keys::SETTINGS_SAVE_FAILED_MSG)))) << told.text.toStdString();
    EXPECT_TRUE(told.text.contains(to_qstring(main_settings().path()))) << told.text.toStdString();
    EXPECT_TRUE(told.text.contains(QStringLiteral("File too large"))) << told.text.toStdString();
    // A failed save still accepts the dialog.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // With the limit lifted, this flush writes the changes that stayed pending.
    ASSERT_TRUE(main_settings().flush());
    corvo::settings_file stored;
    ASSERT_TRUE(stored.open(corvo::settings_user_read, settings_company, main_group_name));
    EXPECT_EQ(stored.get_int(u"THROTTLE", -5, INT32_MIN, INT32_MAX), throttle);
}

TEST_F(SettingsDialog, HelpOpensTheUserGuideOfTheSite) {
    // Records each URL the dialog asks to open, so the test can check it.
    kdapptest::url_recorder urls;
    SettingsWindow dialog;
    dialog.show();
    click(dialog, "help_btn");
    ASSERT_EQ(urls.opened.size(), 1u);
    EXPECT_EQ(urls.opened[0].scheme(), QStringLiteral("https"));
    EXPECT_EQ(urls.opened[0].path(), QStringLiteral("/user_guide.html"));
    // Help neither accepts nor closes the dialog.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(SettingsDialog, FollowsTheLanguageAndFitsItsTexts) {
    SettingsWindow dialog;
    dialog.show();
    // tr_tag puts the program name into the translated title.
    EXPECT_EQ(dialog.windowTitle(), to_qstring(kdura::tr_tag(text_keys::SETTINGS_TITLE, u"Klendura")));
    EXPECT_EQ(child<QRadioButton>(dialog, "shell_enable_rad")->text(),
              to_qstring(kdura::tr_tag(text_keys::SETTINGS_SHOW_CONTEXT_RAD, u"Klendura")));
    EXPECT_EQ(child<QCheckBox>(dialog, "save_log_chk")->whatsThis(),
              to_qstring(kdura::tr(text_keys::SETTINGS_SAVE_LOG_HINT)));
    select_language(u"fr");
    // retranslate reads every text again after the language changes; without it the widgets keep
    // their English texts.
    dialog.retranslate();
    EXPECT_EQ(child<QPushButton>(dialog, "cancel_btn")->text(), to_qstring(kdura::tr(text_keys::MISC_CANCEL_TEXT)));
    // Equal minimum and maximum sizes give the dialog a fixed size.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.size(), dialog.minimumSize());
    // Pending events are handled so that layouts settle before the widths are measured.
    QCoreApplication::processEvents();
    // Every text has the room it needs.
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        // Only visible widgets are checked, and combo boxes are left out of the check.
        if (w->isVisible() && !qobject_cast<QComboBox*>(w)) {
            EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->objectName().toStdString();
        }
    }
}

}  // namespace
}  // namespace kdura
