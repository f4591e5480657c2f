/*
 * Implements the two preference groups over corvo::settings_file. Each constructor opens its file
 * through open_group, which stamps the running version and drops keys that earlier versions left.
 * Each accessor reads or writes one key with its own default and range. Integer reads go through
 * get_int32, so every stored number fits an int before it is narrowed. The process keeps one
 * instance of each group.
 */
#include "settings_groups.h"

#include <cstdint>
#include <initializer_list>
#include <limits>

#include <sysint/identity.h>

namespace kdura {

namespace {

// With these as bounds, an in-range read always fits std::int32_t, so the narrowing casts below
// cannot overflow.
constexpr std::int64_t int32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();

constexpr char16_t key_version[] = u"KDURA_VID";

// Opens the group's file and records this version in it. Keys that an older
// version wrote and this one no longer reads go at the first open by a newer
// version; a file written by a newer version keeps everything. What the open
// step changes reaches the file at the next save but counts as no caller's
// change.
void open_group(corvo::settings_file& group, const char16_t* name,
                std::initializer_list<const char16_t*> obsolete_keys) {
    group.open(corvo::settings_user_write, settings_company, name);
    // A file without the version key reads 0, so its first open by a program with a positive
    // version counts as an upgrade.
    const auto stored = static_cast<std::int32_t>(group.get_int(key_version, 0, int32_min, int32_max));
    const auto current = static_cast<std::int32_t>(app_version());
    // When the stored version is equal or newer, nothing is removed and the stamp is left alone,
    // so an older program never lowers it.
    if (stored < current) {
        for (const char16_t* key : obsolete_keys) group.remove(key);
        group.set_int(key_version, current);
    }
    // Clears the marks left by the removals and the stamp, so each *_modified check sees only
    // changes made after the open.
    group.set_modified_all(false);
}

// By default the bounds span all of int32. Keys with tighter bounds pass their own: with
// RENAME_COUNT's 0 to 30, a stored 31 reads as the default 3.
int get_int32(corvo::settings_file& group, const char16_t* key, int default_value, std::int64_t min = int32_min,
              std::int64_t max = int32_max) {
    return static_cast<int>(group.get_int(key, default_value, min, max));
}

}  // namespace

MainSettings::MainSettings() {
    open_group(*this, main_group_name, {});
}

corvo::wstring MainSettings::language() {
    return get_string(u"LANGUAGE", {});
}
void MainSettings::set_language(const corvo::wstring& code) {
    set_string(u"LANGUAGE", code);
}
bool MainSettings::language_modified() {
    return is_modified(u"LANGUAGE");
}

int MainSettings::idle_timeout() {
    return get_int32(*this, u"IDLE_TIMEOUT", 60);
}
int MainSettings::throttle() {
    return get_int32(*this, u"THROTTLE", 70);
}
void MainSettings::set_throttle(int percent) {
    set_int(u"THROTTLE", percent);
}
int MainSettings::rename_count() {
    return get_int32(*this, u"RENAME_COUNT", 3, 0, 30);
}
void MainSettings::set_rename_count(int count) {
    set_int(u"RENAME_COUNT", count);
}
wipe_scheme MainSettings::default_scheme() {
    // Bounded to the scheme numbers 0 to scheme_count - 1. value_or still covers a number in range
    // that scheme_of_number rejects.
    const int stored = get_int32(*this, u"DEF_SCHEME", to_number(scheme_default), 0, scheme_count - 1);
    return scheme_of_number(stored).value_or(scheme_default);
}
void MainSettings::set_default_scheme(wipe_scheme scheme) {
    set_int(u"DEF_SCHEME", to_number(scheme));
}
bool MainSettings::abort_on_error() {
    return get_bool(u"ABORT_ON_ERROR", false);
}
void MainSettings::set_abort_on_error(bool on) {
    set_bool(u"ABORT_ON_ERROR", on);
}
bool MainSettings::show_warning() {
    return get_bool(u"SHOW_WARNING", true);
}
void MainSettings::set_show_warning(bool on) {
    set_bool(u"SHOW_WARNING", on);
}
bool MainSettings::running_log() {
    return get_bool(u"RUN_LOG", true);
}
void MainSettings::set_running_log(bool on) {
    set_bool(u"RUN_LOG", on);
}
bool MainSettings::save_log() {
    return get_bool(u"SAVE_LOG", false);
}
void MainSettings::set_save_log(bool on) {
    set_bool(u"SAVE_LOG", on);
}

WindowSettings::WindowSettings() {
    // WIN_WIDTH and WIN_HEIGHT are removed at the first open by a newer version.
    open_group(*this, window_group_name, {u"WIN_WIDTH", u"WIN_HEIGHT"});
}

bool WindowSettings::show_toolbar() {
    return get_bool(u"SHOW_TOOLBAR", true);
}
void WindowSettings::set_show_toolbar(bool on) {
    set_bool(u"SHOW_TOOLBAR", on);
}
bool WindowSettings::show_toolbar_modified() {
    return is_modified(u"SHOW_TOOLBAR");
}
bool WindowSettings::show_tool_text() {
    return get_bool(u"SHOW_TOOL_TEXT", true);
}
void WindowSettings::set_show_tool_text(bool on) {
    set_bool(u"SHOW_TOOL_TEXT", on);
}
bool WindowSettings::show_tool_text_modified() {
    return is_modified(u"SHOW_TOOL_TEXT");
}
bool WindowSettings::large_icons() {
    return get_bool(u"LARGE_ICONS", true);
}
void WindowSettings::set_large_icons(bool on) {
    set_bool(u"LARGE_ICONS", on);
}
bool WindowSettings::large_icons_modified() {
    return is_modified(u"LARGE_ICONS");
}
int WindowSettings::toolbar_pos() {
    const int pos = get_int32(*this, u"TOOLBAR_POS", 0);
    // get_int32's default bounds accept any int32, so this check maps a stored 5 or -1 to 0.
    return pos == 1 || pos == 2 ? pos : 0;
}
void WindowSettings::set_toolbar_pos(int pos) {
    set_int(u"TOOLBAR_POS", pos);
}
bool WindowSettings::toolbar_pos_modified() {
    return is_modified(u"TOOLBAR_POS");
}

MainSettings& main_settings() {
    // Constructed at the first call and destroyed at the end of the process, in the reverse order
    // of construction.
    static MainSettings group;
    return group;
}

WindowSettings& window_settings() {
    static WindowSettings group;
    return group;
}

// Takes the interface type, so it serves either group, and it clears the marks of every key at
// once.
void settings_clear_modified(corvo::settings_interface& group) {
    group.set_modified_all(false);
}

}  // namespace kdura
