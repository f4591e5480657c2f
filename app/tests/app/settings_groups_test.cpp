// kdura's two settings groups on their files in the user's configuration folder.
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <kdtest/files.h>
#include <kdtest/process.h>
#include <kdtest/temp_dir.h>

#include "kdura_home.h"
#include "settings_groups.h"

namespace kdura {
namespace {

using kdapptest::group_entries;

// The version the groups write on opening; in the text form it appears in decimal, 0x402800 being
// 4204544, the value the KDURA_VID lines below expect.
constexpr int current_version = 0x402800;

// Points XDG_CONFIG_HOME at a fresh temporary folder for each test, so both groups read and write
// their files under it and not in the real user's configuration.
class SettingsGroups : public testing::Test {
protected:
    // Paths of the two group files under that folder; neither exists until a test writes it or a
    // group closes.
    std::string main_file() const { return dir_.path() + "/Morrowfen/KDura Main.cfg"; }
    std::string window_file() const { return dir_.path() + "/Morrowfen/KDura Window.cfg"; }

    // A group file in the text form, one "name.type=value" line each.
    void write_group(const std::string& path, const std::vector<std::string>& lines) {
        ::mkdir((dir_.path() + "/Morrowfen").c_str(), 0700);
        // The folder is made first with its result ignored, so a repeated call still goes on;
        // every line, the last too, ends with a newline.
        std::string text;
        for (const auto& l : lines) text += l + "\n";
        kdtest::write_text(path, text);
    }

    kdtest::temp_dir dir_;
    // Declared after dir_ so the folder exists when the variable is set; members are destroyed in
    // reverse, so the variable is restored before the folder goes.
    kdtest::scoped_env config_{"XDG_CONFIG_HOME", dir_.path()};
};

// Opening both groups on an empty folder reads every default and writes nothing while they are
// open.
TEST_F(SettingsGroups, ANewUserGetsTheDefaultsAndFilesHoldingOnlyTheVersion) {
    {
        MainSettings main;
        WindowSettings window;
        EXPECT_EQ(main.language(), u"");
        EXPECT_EQ(main.idle_timeout(), 60);
        EXPECT_EQ(main.throttle(), 70);
        EXPECT_EQ(main.rename_count(), 3);
        EXPECT_EQ(main.default_scheme(), scheme_random);
        EXPECT_FALSE(main.abort_on_error());
        EXPECT_TRUE(main.show_warning());
        EXPECT_TRUE(main.running_log());
        EXPECT_FALSE(main.save_log());
        EXPECT_TRUE(window.show_toolbar());
        EXPECT_TRUE(window.show_tool_text());
        EXPECT_TRUE(window.large_icons());
        EXPECT_EQ(window.toolbar_pos(), 0);
        // The version the open step wrote is no caller's change.
        EXPECT_FALSE(main.is_modified(u"KDURA_VID"));
        EXPECT_FALSE(window.is_modified());
        EXPECT_FALSE(kdtest::exists_nofollow(main_file()));
    }
    // Written when the groups close, at the end of the process.
    const std::vector<std::string> version_only{"KDURA_VID.int=4204544"};
    // Once both groups are destroyed, each file holds only the version line and no default values.
    EXPECT_EQ(group_entries(main_file()), version_only);
    EXPECT_EQ(group_entries(window_file()), version_only);
}

// Each case writes one line to both files and reads it through a fresh pair of groups, so one
// table covers keys of either group.
TEST_F(SettingsGroups, ValuesOutsideAKeysRangeReadAsItsDefault) {
    struct {
        const char* line;
        std::function<int(MainSettings&, WindowSettings&)> get;
        int expected;
    } const cases[] = {
        {"RENAME_COUNT.int=31", [](auto& m, auto&) { return m.rename_count(); }, 3},
        {"RENAME_COUNT.int=-1", [](auto& m, auto&) { return m.rename_count(); }, 3},
        {"RENAME_COUNT.int=30", [](auto& m, auto&) { return m.rename_count(); }, 30},
        {"RENAME_COUNT.int=0", [](auto& m, auto&) { return m.rename_count(); }, 0},
        {"DEF_SCHEME.int=7", [](auto& m, auto&) { return to_number(m.default_scheme()); }, 1},
        {"DEF_SCHEME.int=-1", [](auto& m, auto&) { return to_number(m.default_scheme()); }, 1},
        {"DEF_SCHEME.int=6", [](auto& m, auto&) { return to_number(m.default_scheme()); }, 6},
        {"DEF_SCHEME.int=0", [](auto& m, auto&) { return to_number(m.default_scheme()); }, 0},
        {"THROTTLE.int=2147483647", [](auto& m, auto&) { return m.throttle(); }, INT_MAX},
        {"THROTTLE.int=2147483648", [](auto& m, auto&) { return m.throttle(); }, 70},
        {"THROTTLE.int=-5", [](auto& m, auto&) { return m.throttle(); }, -5},
        {"IDLE_TIMEOUT.int=-2147483648", [](auto& m, auto&) { return m.idle_timeout(); }, INT_MIN},
        {"IDLE_TIMEOUT.int=-2147483649", [](auto& m, auto&) { return m.idle_timeout(); }, 60},
        {"TOOLBAR_POS.int=3", [](auto&, auto& w) { return w.toolbar_pos(); }, 0},
        {"TOOLBAR_POS.int=-1", [](auto&, auto& w) { return w.toolbar_pos(); }, 0},
        {"TOOLBAR_POS.int=2", [](auto&, auto& w) { return w.toolbar_pos(); }, 2},
        {"TOOLBAR_POS.int=1", [](auto&, auto& w) { return w.toolbar_pos(); }, 1},
        {"TOOLBAR_POS.int=4294967297", [](auto&, auto& w) { return w.toolbar_pos(); }, 0},
    };
    // RENAME_COUNT keeps 0 to 30, DEF_SCHEME 0 to 6 and TOOLBAR_POS 0 to 2, anything else reading
    // as 3, 1 and 0; THROTTLE and IDLE_TIMEOUT keep any 32-bit value and fall back only beyond it,
    // so 2147483648, INT_MAX + 1, reads as 70.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        write_group(main_file(), {c.line});
        write_group(window_file(), {c.line});
        MainSettings main;
        WindowSettings window;
        // TOOLBAR_POS 4294967297 is 2^32 + 1: cut to 32 bits it would read as 1, but it reads as
        // the default 0, so a too-wide number is refused, not wrapped.
        EXPECT_EQ(c.get(main, window), c.expected);
    }
}

// Versions below current_version, -1 included, count as older: the window file loses WIN_WIDTH and
// WIN_HEIGHT and both files get the current version when the groups close, while an equal or newer
// version leaves both files byte for byte.
TEST_F(SettingsGroups, AnOlderVersionLosesTheObsoleteKeysANewerOneKeepsEverything) {
    struct {
        int stored;
        bool upgraded;
    } const cases[] = {{0, true},         {0x402700, true}, {-1, true}, {current_version, false},
                       {0x402900, false}, {INT_MAX, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "stored version " << std::hex << c.stored);
        const std::string vid = "KDURA_VID.int=" + std::to_string(c.stored);
        // Both files start with the same stored version and a kept key; the window file also has
        // the two keys an upgrade drops.
        write_group(window_file(), {vid, "WIN_WIDTH.int=800", "WIN_HEIGHT.int=600", "TOOLBAR_POS.int=2"});
        write_group(main_file(), {vid, "THROTTLE.int=40"});
        // Raw contents kept to show later that a file was not rewritten at all, not merely
        // rewritten with equal entries.
        const auto window_before = kdtest::read_file(window_file());
        const auto main_before = kdtest::read_file(main_file());
        {
            WindowSettings window;
            MainSettings main;
            // Nothing the open step did counts as a change a caller must apply.
            EXPECT_FALSE(window.is_modified());
            EXPECT_FALSE(main.is_modified());
            // The kept keys read as stored whether or not an upgrade took place.
            EXPECT_EQ(window.toolbar_pos(), 2);
            EXPECT_EQ(main.throttle(), 40);
        }
        // The version line expected after closing: the current one after an upgrade, else the
        // stored one unchanged.
        const std::string new_vid = "KDURA_VID.int=" + std::to_string(c.upgraded ? current_version : c.stored);
        if (c.upgraded) {
            // The expected entries are in name order; THROTTLE and TOOLBAR_POS survive, the window
            // size keys do not.
            EXPECT_EQ(group_entries(window_file()), (std::vector<std::string>{new_vid, "TOOLBAR_POS.int=2"}));
            EXPECT_EQ(group_entries(main_file()), (std::vector<std::string>{new_vid, "THROTTLE.int=40"}));
        } else {
            // Nothing changed: the files are not even rewritten.
            EXPECT_EQ(kdtest::read_file(window_file()), window_before);
            EXPECT_EQ(kdtest::read_file(main_file()), main_before);
        }
    }
}

// Setting a key to the value it already holds marks no change, and neither a flush nor closing the
// groups rewrites the files.
TEST_F(SettingsGroups, SettingTheValueAKeyHoldsChangesNothing) {
    // The stored version equals current_version, so no upgrade rewrites the files either.
    write_group(main_file(), {"KDURA_VID.int=4204544", "THROTTLE.int=50", "LANGUAGE.str=fr", "SAVE_LOG.bool=true"});
    write_group(window_file(), {"KDURA_VID.int=4204544", "TOOLBAR_POS.int=1", "LARGE_ICONS.bool=false"});
    const auto main_before = kdtest::read_file(main_file());
    const auto window_before = kdtest::read_file(window_file());
    {
        MainSettings main;
        WindowSettings window;
        main.set_throttle(50);
        main.set_language(u"fr");
        main.set_save_log(true);
        window.set_toolbar_pos(1);
        window.set_large_icons(false);
        EXPECT_FALSE(main.is_modified());
        EXPECT_FALSE(main.language_modified());
        EXPECT_FALSE(window.toolbar_pos_modified());
        EXPECT_FALSE(window.large_icons_modified());
        // flush reports success even when it has nothing to write.
        EXPECT_TRUE(main.flush());
    }
    EXPECT_EQ(kdtest::read_file(main_file()), main_before);
    EXPECT_EQ(kdtest::read_file(window_file()), window_before);
}

// Every main key is set away from its default; clearing the change marks keeps the new values,
// since the flush after it still writes them all.
TEST_F(SettingsGroups, ChangesAreReportedUntilClearedAndSavedWithTheirTypes) {
    {
        MainSettings main;
        main.set_language(u"es");
        main.set_throttle(25);
        main.set_rename_count(0);
        main.set_default_scheme(scheme_gutmann);
        main.set_abort_on_error(true);
        main.set_show_warning(false);
        main.set_running_log(false);
        main.set_save_log(true);
        EXPECT_TRUE(main.language_modified());
        // Only the marks are reset: the file checked below shows the values were kept.
        settings_clear_modified(main);
        EXPECT_FALSE(main.language_modified());
        // The main group is written here by flush, the window group only when it is destroyed at
        // the end of the block.
        EXPECT_TRUE(main.flush());

        WindowSettings window;
        window.set_show_toolbar(false);
        window.set_show_tool_text(false);
        window.set_large_icons(false);
        window.set_toolbar_pos(2);
        EXPECT_TRUE(window.show_toolbar_modified());
        EXPECT_TRUE(window.show_tool_text_modified());
        EXPECT_TRUE(window.large_icons_modified());
        EXPECT_TRUE(window.toolbar_pos_modified());
        // The window group is written only when it closes.
    }
    // Booleans are written as 1 and 0, strings under .str and numbers under .int; IDLE_TIMEOUT,
    // never set, is absent.
    EXPECT_EQ(group_entries(main_file()),
              (std::vector<std::string>{"ABORT_ON_ERROR.bool=1", "DEF_SCHEME.int=6", "KDURA_VID.int=4204544",
                                        "LANGUAGE.str=es", "RENAME_COUNT.int=0", "RUN_LOG.bool=0", "SAVE_LOG.bool=1",
                                        "SHOW_WARNING.bool=0", "THROTTLE.int=25"}));
    // Fresh groups read back every value and, having changed nothing, report no change.
    MainSettings main;
    WindowSettings window;
    EXPECT_EQ(main.language(), u"es");
    EXPECT_EQ(main.throttle(), 25);
    EXPECT_EQ(main.rename_count(), 0);
    EXPECT_EQ(main.default_scheme(), scheme_gutmann);
    EXPECT_TRUE(main.abort_on_error());
    EXPECT_FALSE(main.show_warning());
    EXPECT_FALSE(main.running_log());
    EXPECT_TRUE(main.save_log());
    EXPECT_FALSE(window.show_toolbar());
    EXPECT_FALSE(window.show_tool_text());
    EXPECT_FALSE(window.large_icons());
    EXPECT_EQ(window.toolbar_pos(), 2);
    EXPECT_FALSE(main.is_modified());
    EXPECT_FALSE(window.is_modified());
}

// A main file in the binary form that cannot be parsed: the group falls back to defaults and
// leaves the file exactly as it was.
TEST_F(SettingsGroups, AFileThatCannotBeReadIsNeverReplaced) {
    ::mkdir((dir_.path() + "/Morrowfen").c_str(), 0700);
    // The binary form's magic and then damage.
    kdtest::write_file(main_file(), {0x00, 0xFC, 0xFA, 0x03, 0x05, 0x00, 0x00, 0x00, 0xFF, 0xFF});
    const auto before = kdtest::read_file(main_file());
    {
        MainSettings main;
        // Unreadable contents give the default, 70.
        EXPECT_EQ(main.throttle(), 70);
        main.set_throttle(10);
        // The set is not taken while the file is unreadable: the value stays the default, and
        // neither the flush nor closing the group replaces the file.
        EXPECT_EQ(main.throttle(), 70);
        main.flush();
    }
    EXPECT_EQ(kdtest::read_file(main_file()), before);
}

}  // namespace
}  // namespace kdura
