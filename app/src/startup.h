#pragma once
// The pure rules of kdura's start: which window a request opens, and where a
// window goes so that its centre lies on a given point.
#include <cstdint>

#include <QPoint>
#include <QSize>

#include <kdbase/wstring.h>

namespace kdura {

enum class start_window { main_full, main_compact, settings, about };

struct window_choice {
    start_window window;
    int mode;      // job type to start at once (1-3), else 0
    bool full_ui;  // the main window shows menus, toolbar and chooser
};

// What the start-up hands to the window it opens, which never asks back.
struct start_facts {
    int mode = 0;                 // job type to start at once (1-3), else 0
    bool full_ui = true;          // the main window shows menus, toolbar and chooser
    bool elevated = false;        // this process runs with administrator rights
    corvo::wstring request_data;  // the request's paths, each followed by one U+0000
};

// Codes 1-3 with paths start that job in the compact window; without paths
// they open the full window (which then has nothing to start). 4 is the
// compact window without a job, 5 the settings dialog alone, 6 the About
// window alone; every other code the full main window.
window_choice choose_window(std::uint32_t code, bool has_paths);

// The top-left corner that puts a window of that size centred on the point;
// the halves truncate toward zero.
QPoint centred_position(QSize size, QPoint centre);

}  // namespace kdura
