#pragma once
// The record of what this kdura process was started for, and the start-up
// that fills it: the request on the command line, the interface language,
// the one top-level window, the event loop. GUI thread only.
#include <memory>
#include <vector>

#include <engine/vocabulary.h>
#include <kdbase/wstring.h>

class QWidget;

namespace kdura {

class MainWindow;

class AppManager {
public:
    static AppManager& instance();
    AppManager(const AppManager&) = delete;
    AppManager& operator=(const AppManager&) = delete;

    // The whole life of the GUI; returns the event loop's exit code, or 1
    // when this session has no window system kdura can use. An
    // exception from the request, the texts, a window or any event handler
    // leaves it (main turns it into -1).
    int run(int argc, char** argv);
    // The translation table from the compiled-in ":/interlang", in the
    // language of the LANGUAGE setting.
    void load_language();
    // After the settings dialog or a toolbar command: applies what changed,
    // then forgets the changes.
    void apply_settings();

    // Job type to start at once (1 files, 2 drive, 3 free space), else 0.
    job_type mode() const { return mode_; }
    bool full_ui() const { return full_ui_; }
    bool is_elevated() const { return elevated_; }
    // The request's paths, each followed by one U+0000.
    corvo::wstring request_data() const { return data_; }
    // Null unless the main window is open.
    MainWindow* main_window() const { return main_window_; }
    // Brings the main window back from the task bar and activates it.
    void raise_main_window();

private:
    friend class AppManagerTestPeer;
    AppManager() = default;

    // Parses the arguments (program name first), fills the record and makes
    // the window the request asks for, centred when asked; not yet shown.
    // The elevation is the record's as it stands (run reads the token first).
    std::unique_ptr<QWidget> open_window(const std::vector<corvo::wstring>& arguments);

    job_type mode_ = job_none;
    corvo::wstring data_;
    bool full_ui_ = true;
    bool elevated_ = false;
    MainWindow* main_window_ = nullptr;
};

}  // namespace kdura
