#include "system_app.h"

#include <corvo/environment.h>
#include <corvo/path.h>
#include <corvo/special_folders.h>
#include <platform/power.h>
#include <sysint/power_protocol.h>
#include <yrt/file_lock.h>

namespace kdura {

namespace {

// After a marker was removed, before it is looked for again.
constexpr int after_removal_ms = 100;

}  // namespace

bool remove_path_narrow(const std::string& path) {
    const corvo::wstring wide = corvo::to_wide_default(path);
    return !wide.empty() && corvo::remove_path(wide);
}

bool exit_windows(platform::power::action what, bool force) {
    return platform::power::request(what, force, login_manager_bus_address()) == 0;
}

bool SystemApp::wait_for_shutdown_command() {

    // One waiter per user serves every kdura process.
    yrt::file_lock system_lock;
    if (!system_lock.open(system_lock_name, {}) || !system_lock.try_lock()) return false;

    // Without its pending lock the waiter could never see that nobody wants
    // the power-off any more, and would wait for ever.
    yrt::file_lock pending_lock;
    if (!pending_lock.open(pending_lock_name, {})) return false;

    const std::string folder = corvo::temp_folder_narrow();
    if (folder.empty()) return false;
    const std::string marker = folder + shutdown_command_file;

    // A marker from an earlier run must never power the machine off; one that
    // cannot be removed leaves the waiter unable to tell it from a new one.
    if (remove_shutdown_marker(marker)) corvo::sleep_ms(after_removal_ms);
    if (corvo::get_path_kind_narrow(marker) != corvo::path_missing) return false;

    const auto marker_exists = [&] { return corvo::is_file_narrow(marker); };
    const auto try_pending_lock = [&] { return pending_lock.try_lock(); };
    for (;;) {
        corvo::sleep_ms(waiter_cycle_ms);
        switch (waiter_cycle(marker_exists, try_pending_lock)) {
            case waiter_step::wait:
                break;
            case waiter_step::power_off:
                return exit_windows(platform::power::action::power_off, false);
            case waiter_step::done:
                return true;
        }
    }
}

waiter_step waiter_cycle(const std::function<bool()>& marker_exists, const std::function<bool()>& try_pending_lock) {
    if (marker_exists()) return waiter_step::power_off;
    if (!try_pending_lock()) return waiter_step::wait;
    // kdura writes the marker before it lets go of its lock, so a marker
    // written after the first look is there now: kdura never has to wait
    // for this loop between the two.
    return marker_exists() ? waiter_step::power_off : waiter_step::done;
}

}  // namespace kdura
