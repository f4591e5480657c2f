#pragma once
// The files through which kdura and kdsystem agree on a power-off after the
// jobs, all in the user's private temporary folder (for an elevated process,
// the invoking user's). Both sides must use exactly these names.
//
// kdura holds the pending lock shared while power-off is armed and the job
// lock shared while a job works; kdsystem holds the system lock exclusively
// while it waits, powers off once the marker exists, and ends once it can
// take the pending lock exclusively. kdura writes the marker before it releases
// its pending lock, and kdsystem tests the marker again once it has taken that
// lock, so a confirmed countdown is never missed and kdura never waits for it.
#include <string>

namespace kdura {

inline constexpr char job_lock_name[] = "kdura_job.lock";
inline constexpr char pending_lock_name[] = "kdshutdown_pending.lock";
inline constexpr char system_lock_name[] = "kdshutdown_system.lock";
inline constexpr char shutdown_command_file[] = "kdshutdown_cmd";

// kdsystem: one cycle of the waiter (marker test, then pending-lock try).
inline constexpr int waiter_cycle_ms = 1000;

// The marker at path, made and removed as the user of the temporary folder
// (an elevated process's marker is still the user's), never through a link.
// Writing makes it empty, replacing an earlier one: 0, or the errno of the
// failure. Removing is true when a marker was there and went.
int write_shutdown_marker(const std::string& path);
bool remove_shutdown_marker(const std::string& path);

}  // namespace kdura
