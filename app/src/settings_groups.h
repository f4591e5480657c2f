#pragma once
// kdura's two groups of user preferences, each a settings file of its own in
// the user's configuration folder ("Morrowfen/KDura Main.cfg" and
// "Morrowfen/KDura Window.cfg"). Getters never fail: a missing key, an
// unreadable value or a number outside the key's range gives the default. A
// group that could not be opened answers defaults, ignores setters and writes
// nothing. GUI thread only.
#include <corvo/settings_file.h>
#include <engine/vocabulary.h>
#include <kdbase/wstring.h>

namespace kdura {

inline constexpr char16_t settings_company[] = u"Morrowfen";
inline constexpr char16_t main_group_name[] = u"KDura Main";
inline constexpr char16_t window_group_name[] = u"KDura Window";

// Language, wipe and log options.
class MainSettings : public corvo::settings_file {
public:
    MainSettings();

    corvo::wstring language();
    void set_language(const corvo::wstring& code);
    bool language_modified();

    int idle_timeout();
    int throttle();
    void set_throttle(int percent);
    int rename_count();
    void set_rename_count(int count);
    wipe_scheme default_scheme();
    void set_default_scheme(wipe_scheme scheme);
    bool abort_on_error();
    void set_abort_on_error(bool on);
    bool show_warning();
    void set_show_warning(bool on);
    bool running_log();
    void set_running_log(bool on);
    bool save_log();
    void set_save_log(bool on);
};

// The main window's toolbar preferences.
class WindowSettings : public corvo::settings_file {
public:
    WindowSettings();

    bool show_toolbar();
    void set_show_toolbar(bool on);
    bool show_toolbar_modified();
    bool show_tool_text();
    void set_show_tool_text(bool on);
    bool show_tool_text_modified();
    bool large_icons();
    void set_large_icons(bool on);
    bool large_icons_modified();
    // 0 left, 1 top, 2 right; anything else stored reads as 0.
    int toolbar_pos();
    void set_toolbar_pos(int pos);
    bool toolbar_pos_modified();
};

// The process-wide groups, opened on first use and saved when the process ends.
MainSettings& main_settings();
WindowSettings& window_settings();

// Forgets which keys changed (after the changes were applied).
void settings_clear_modified(corvo::settings_interface& group);

}  // namespace kdura
