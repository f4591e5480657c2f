#pragma once
// The job panel's rules that need no window: what a job type and a job state
// show, which controls a job state enables, which picture of an animation a step shows, how the analysis sweep
// and the progress are drawn, the totals text, and when the automatic
// throttle slows the job down.
#include <cstdint>

#include <QString>

#include <engine/vocabulary.h>
#include <kdbase/wstring.h>

namespace yrt {
class idle_monitor;
}

namespace kdura {

// What the panel shows of a job type: its headlines and its animation.
struct job_look {
    const char16_t* confirm_title = nullptr;  // ready or waiting; null: no headline
    const char16_t* working_title = nullptr;  // wiping; tagged with the number of paths
    const char* animation = nullptr;          // null: no picture
    int frames = 0;                           // as animation_index counts them
};
job_look look_of_job(job_type type);

// What the panel shows in a job state: the headline (the job type's own, or a
// fixed one), the detail line, whether it asks for confirmation, and a still
// picture or the job's animation. A state it does not know shows as failed.
struct state_look {
    enum class title_kind { fixed, confirm, working };
    title_kind title = title_kind::fixed;
    const char16_t* title_key = nullptr;   // for a fixed headline
    const char16_t* detail_key = nullptr;  // null: no detail line
    bool asks_confirmation = false;
    const char* still = nullptr;  // null: the job's animation
};
// elevated: the idle panel shows the administrator's picture.
state_look look_of_state(job_state state, bool elevated);

// What a displayed job state does to the panel's controls.
struct state_controls {
    bool scheme_enabled = false;
    bool wipe_enabled = false;
    bool reset_pause_enabled = false;
    bool job_active = false;
    bool shutdown_enabled = false;
    bool shutdown_unchecked = false;  // the state clears the power-off box
    bool option_shown = false;
    bool option_enabled = false;
    bool option_from_choice = false;  // the box shows the last empty-trash choice
    bool poll = false;                // the 100 ms poll runs
    bool take_job_lock = false;       // the job works: hold the shared job lock
    bool release_job_lock = false;
    bool clear_zero_speed = false;
};

// option_in_use: the job cleans free space (its box is the empty-trash choice);
// full_ui: the full main window (a finished job can be reset).
state_controls controls_for_state(job_state state, bool option_in_use, bool full_ui);

// The picture of an animation of frames pictures (N > 1 cycles, -N goes back
// and forth) at step frame; 0 for a still picture (frames -1 to 1).
int animation_index(int frame, int frames);
// ":/main/files_idx.png" and 3 give ":/main/files_idx3.png".
QString animation_picture(const QString& path, int index);

// The analysis sweep at ms on the clock: the bar fills from the left and
// empties toward the right once every 2000 ms.
struct sweep {
    int value;
    bool inverted;
};
sweep analysis_sweep(std::uint64_t now_ms);

// bytes done of total work in whole percent; 0 when there is no work.
int progress_percent(std::uint64_t bytes_done, std::uint64_t total_work);

// "1.5 MB", "6 bytes": a byte count with its unit in the selected language.
corvo::wstring size_text(std::uint64_t bytes);
// "1.5 MB / sec ": a rate in bytes per second, as the panel shows it.
corvo::wstring rate_text(std::uint64_t bytes_per_second);

// "1.5 MB × 3 (2 Folders, 1 File)": the size, the passes when more than one,
// and for a files job the folders and files it holds, in the selected language.
corvo::wstring totals_text(const job_status& status);

// Whether the job should run at the throttle setting's speed. "Low" always
// slows it, "High" never; "Automatic" slows it only while none of the
// program's windows is active and the user has given input since the idle
// mark, which is renewed once idle_timeout seconds have passed (so a user
// who went away gets full speed back).
bool wants_throttle(bool automatic, bool low, bool program_active, int idle_timeout, yrt::idle_monitor& idle);

}  // namespace kdura
