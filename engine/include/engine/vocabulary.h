#pragma once
// Words shared by the engine and the job panel: job types, overwrite schemes,
// job states, result and warning codes with their fixed English texts, the
// options that start a job and the status record the engine publishes.
//
// How the engine reports a failure: a call that can fail returns it as one
// value, a wipe_error, or a wipe_result where a system error number may be
// behind the code (the job log shows its text beside the code's). A poller's
// step-by-step overwrite ends with the same value in its result(). No failure
// or reason is passed back through a parameter or kept aside for a later
// call, and nothing is thrown out of the engine. Both types are [[nodiscard]]:
// a caller that drops one on purpose says why where it does. (Private helpers right above
// platform/ pass its negative error numbers on as they are.)
#include <kdbase/flags.h>
#include <kdbase/wstring.h>

#include <cstdint>
#include <optional>
#include <type_traits>

namespace kdura {

// ---- job types (also the command codes of the three jobs and the panel's modes) ----
enum class job_type : std::int32_t { none = 0, wipe_files = 1, wipe_drive = 2, clean_space = 3 };
inline constexpr job_type job_none = job_type::none;
inline constexpr job_type job_wipe_files = job_type::wipe_files;
inline constexpr job_type job_wipe_drive = job_type::wipe_drive;
inline constexpr job_type job_clean_space = job_type::clean_space;

// ---- overwrite schemes; a list index in the panel is a scheme id ----
enum class wipe_scheme : std::int32_t {
    zero = 0,      // 0x00
    random = 1,    // random (the default)
    gost = 2,      // 0x00, random
    dod_e = 3,     // 0x00, 0xFF, random
    dod_d = 4,     // 0x00, 0xFF, random, verify
    schneier = 5,  // 0xFF, 0x00, random x5
    gutmann = 6,   // 35 passes
};
inline constexpr wipe_scheme scheme_zero = wipe_scheme::zero;
inline constexpr wipe_scheme scheme_random = wipe_scheme::random;
inline constexpr wipe_scheme scheme_gost = wipe_scheme::gost;
inline constexpr wipe_scheme scheme_dod_e = wipe_scheme::dod_e;
inline constexpr wipe_scheme scheme_dod_d = wipe_scheme::dod_d;
inline constexpr wipe_scheme scheme_schneier = wipe_scheme::schneier;
inline constexpr wipe_scheme scheme_gutmann = wipe_scheme::gutmann;
inline constexpr wipe_scheme scheme_default = scheme_random;
inline constexpr int scheme_count = 7;
inline constexpr wipe_scheme all_schemes[scheme_count] = {scheme_zero,  scheme_random,   scheme_gost,   scheme_dod_e,
                                                          scheme_dod_d, scheme_schneier, scheme_gutmann};

// ---- job states (finished to aborted are final) ----
enum class job_state : std::int32_t {
    idle = 0,
    ready = 1,
    analysing = 2,
    waiting = 3,
    wiping = 4,
    removing = 5,
    aborting = 6,
    finished = 7,
    finished_warnings = 8,
    failed = 9,
    aborted = 10,
};
inline constexpr job_state state_idle = job_state::idle;
inline constexpr job_state state_ready = job_state::ready;
inline constexpr job_state state_analysing = job_state::analysing;
inline constexpr job_state state_waiting = job_state::waiting;
inline constexpr job_state state_wiping = job_state::wiping;
inline constexpr job_state state_removing = job_state::removing;
inline constexpr job_state state_aborting = job_state::aborting;
inline constexpr job_state state_finished = job_state::finished;
inline constexpr job_state state_finished_warnings = job_state::finished_warnings;
inline constexpr job_state state_failed = job_state::failed;
inline constexpr job_state state_aborted = job_state::aborted;

// The number a value of the vocabulary stands for where it leaves the
// program: the command line, the settings files and the log.
template <class E>
requires std::is_enum_v<E>
constexpr std::underlying_type_t<E> to_number(E value) {
    return static_cast<std::underlying_type_t<E>>(value);
}

// Checked conversions of a number that came from outside; nothing for a
// number that names no value.
std::optional<job_type> job_type_of_number(std::int64_t n);
std::optional<wipe_scheme> scheme_of_number(std::int64_t n);

inline constexpr bool is_final_state(job_state s) {
    return s >= state_finished && s <= state_aborted;
}

// ---- result codes: one bit per code; an item holds one, the job the OR ----
enum class error_bit : std::uint32_t {
    busy = 1,
    invalid_state = 2,
    invalid_param = 4,
    path_not_found = 8,
    dir_not_empty = 16,
    access_denied = 32,
    verify_failed = 64,
    not_supported = 128,
    aborted = 256,
    failed = 0x8000,
};
using wipe_error = kdbase::flags<error_bit>;
inline constexpr wipe_error err_ok{};
inline constexpr wipe_error err_busy = error_bit::busy;
inline constexpr wipe_error err_invalid_state = error_bit::invalid_state;
inline constexpr wipe_error err_invalid_param = error_bit::invalid_param;
inline constexpr wipe_error err_path_not_found = error_bit::path_not_found;
inline constexpr wipe_error err_dir_not_empty = error_bit::dir_not_empty;
inline constexpr wipe_error err_access_denied = error_bit::access_denied;
inline constexpr wipe_error err_verify_failed = error_bit::verify_failed;
inline constexpr wipe_error err_not_supported = error_bit::not_supported;
inline constexpr wipe_error err_aborted = error_bit::aborted;
inline constexpr wipe_error err_failed = error_bit::failed;

// ---- analysis warnings (bit set) ----
enum class warning_bit : std::uint32_t {
    read_only = 1,
    symlinks = 2,
    errors = 4,
    // An overwrite on a copy-on-write file system goes to new blocks and
    // leaves the old data behind, so the user must be told.
    copy_on_write = 8,
    // Raised by the removal: an extended attribute of a removed item could
    // not be replaced or removed, and its value may stay on the disk.
    attributes_kept = 16,
    // Raised by the wipe: another program opened a file while the job held
    // it, and what it wrote may stay.
    opened_meanwhile = 32,
    // Raised by the wipe: a file could not be held against other programs
    // during its wipe, so what one of them wrote meanwhile may stay.
    not_held = 64,
    // Raised by the removal: a folder that stayed after all (a file was made
    // in it meanwhile) could not get back the value of an extended attribute
    // that the job had replaced. It comes with that folder's own error.
    attributes_not_put_back = 128,
};
using wipe_warning = kdbase::flags<warning_bit>;
inline constexpr wipe_warning warn_none{};
inline constexpr wipe_warning warn_read_only = warning_bit::read_only;
inline constexpr wipe_warning warn_symlinks = warning_bit::symlinks;
inline constexpr wipe_warning warn_errors = warning_bit::errors;
inline constexpr wipe_warning warn_copy_on_write = warning_bit::copy_on_write;
inline constexpr wipe_warning warn_attributes_kept = warning_bit::attributes_kept;
inline constexpr wipe_warning warn_opened_meanwhile = warning_bit::opened_meanwhile;
inline constexpr wipe_warning warn_not_held = warning_bit::not_held;
inline constexpr wipe_warning warn_attributes_not_put_back = warning_bit::attributes_not_put_back;
// The warnings that the wipe itself raises: a job with any of them, or with a
// copy-on-write file, never ends "All Done OK".
inline constexpr wipe_warning warn_data_may_stay =
    warn_copy_on_write | warn_attributes_kept | warn_opened_meanwhile | warn_not_held;

// Texts; any value outside the tables gives the empty text.
corvo::wstring job_type_name(job_type type);
corvo::wstring scheme_name(wipe_scheme scheme);
int scheme_pass_count(wipe_scheme scheme);
corvo::wstring error_text(wipe_error code);
// No bit gives "None.", one known bit its text, two or more bits the multiple
// text.
corvo::wstring warning_text(wipe_warning bits);

// The scheme a (possibly shortened, any case) name stands for; the default
// scheme for an empty or unknown text.
wipe_scheme parse_scheme(const corvo::wstring& text);

// The code closest to a system error number (errno, either sign):
// err_path_not_found for a name that is not there, err_dir_not_empty for a
// folder that is not empty, err_access_denied for a refused permission or a
// link where a file was expected, err_busy for a busy file, err_invalid_param
// for a bad name, err_not_supported for what the file system does not offer,
// and err_failed for the rest (read-only file system, I/O error, no space,
// too many open files).
// The job log shows the system's own text of the error beside the code's.
wipe_error error_of_os(int err);

// A code with the system's error number behind it (positive; 0 when the
// failure has no system reason, and always with err_ok).
struct [[nodiscard]] wipe_result {
    wipe_error code = err_ok;
    int os_error = 0;

    wipe_result() = default;
    // A bare code converts: a failure without a system reason.
    wipe_result(wipe_error c, int os = 0) : code(c), os_error(os) {}
    bool ok() const { return code == err_ok; }
};

// The argument of kdengine::set_job.
struct job_options {
    job_type type = job_none;
    wipe_scheme scheme = scheme_default;
    std::int32_t rename_count = 3;  // random renames before deletion, 0 to 30
    bool abort_on_first_error = false;
    bool empty_recycle_bin = false;  // clean-space jobs: empty the volume's trash first
};

// The engine's status record; always copied whole.
struct job_status {
    job_type type = job_none;
    job_state state = state_idle;
    wipe_warning warnings = warn_none;
    wipe_error errors = err_ok;  // OR of item statuses, err_aborted on abort, err_failed on failure
    std::int32_t volumes = 0;
    std::int32_t directories = 0;
    std::int32_t files = 0;
    std::int32_t total_paths = 0;
    std::int32_t wiped = 0;
    std::int32_t failed = 0;
    std::int32_t passes = 0;  // filled by kdengine::progress
    std::uint64_t approximate_size = 0;
    std::int32_t time_left = -1;     // seconds, -1: no value
    std::int32_t current_rate = -1;  // bytes per second, -1: no value
    std::int32_t average_rate = -1;  // bytes per second, -1: no value
    std::uint64_t bytes_done = 0;
    std::uint64_t total_work = 0;  // approximate size times passes
    std::int32_t removed = 0;
    std::int32_t to_remove = 0;
    std::uint64_t start_time = 0;  // ms since 1970
    std::uint64_t end_time = 0;    // ms since 1970
    bool progress = false;         // bytes done grew since the previous publication
    // The job this record belongs to: a new number for every job the engine
    // accepts (set_job), 0 while no job is set; a client tells one job's
    // records from the next by it.
    std::uint64_t serial = 0;

    void clear() { *this = job_status{}; }
};

}  // namespace kdura
