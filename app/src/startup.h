#pragma once
// The pure rules of kdura's start: which window a request opens, and where a
// window goes so that its centre lies on a given point.
#include <cstdint>

#include <QPoint>
#include <QSize>

#include <engine/vocabulary.h>
#include <kdbase/wstring.h>

namespace kdura {

enum class start_window { main_full, main_compact, settings, about };

struct window_choice {
    start_window window;
    job_type mode;  // the job to start at once, else job_none
    bool full_ui;  // the main window shows menus, toolbar and chooser
};

// What the start-up hands to the window it opens, which never asks back.
struct start_facts {
    job_type mode = job_none;     // the job to start at once, else job_none
    bool full_ui = true;          // the main window shows menus, toolbar and chooser
    bool elevated = false;        // this process runs with administrator rights
    corvo::wstring request_data;  // the request's paths, each followed by one U+0000
};

// The job codes (wipe files, wipe drive, clean free space) with paths start
// that job in the compact window; without paths they open the full window
// (which then has nothing to start). cmd_compact_window is the compact window
// without a job, cmd_settings_only the settings dialog alone, cmd_about_only
// the About window alone; every other code the full main window.
window_choice choose_window(std::uint32_t code, bool has_paths);

// The top-left corner that puts a window of that size centred on the point;
// the halves truncate toward zero.
QPoint centred_position(QSize size, QPoint centre);

}  // namespace kdura
