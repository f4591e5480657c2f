/*
 * Turns job types and job states into what the job panel shows: headline and detail keys,
 * pictures, and control flags. It also maps an animation step to a picture file, computes the
 * analysis sweep and the progress percentage, and formats sizes, rates and totals through the text
 * table. Last, it decides from the idle monitor whether the automatic throttle slows the job.
 * Apart from the constant unit table in size_text, the functions keep no state, so the widget can
 * call them again on every 100 ms poll.
 */
#include "wiper_rules.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include <corvo/number_text.h>
#include <corvo/path.h>
#include <corvo/strings.h>
#include <kdura/images.h>
#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>
#include <yrt/idle_monitor.h>

namespace kdura {

// The file and drive animations have negative frame counts, so animation_index plays them back and
// forth; the free-space animation has a positive count and cycles. An unknown type gets all nulls:
// no headline and no picture.
job_look look_of_job(job_type type) {
    switch (type) {
        case job_wipe_files:
            return {text_keys::WIPER_WFILE_CONFIRM_TOP_LAB, text_keys::WIPER_WFILE_WORKING_TOP_LAB,
                    images::files_animation, -images::files_frames};
        case job_wipe_drive:
            return {text_keys::WIPER_WDRIVE_CONFIRM_TOP_LAB, text_keys::WIPER_WDRIVE_WORKING_TOP_LAB,
                    images::volume_animation, -images::volume_frames};
        case job_clean_space:
            return {text_keys::WIPER_CSPACE_CONFIRM_TOP_LAB, text_keys::WIPER_CSPACE_WORKING_TOP_LAB,
                    images::clean_animation, images::clean_frames};
        default:
            return {};
    }
}

// A fixed title uses title_key, while confirm and working titles come from the job's own look; a
// null still means the job's animation is played.
state_look look_of_state(job_state state, bool elevated) {
    using kind = state_look::title_kind;
    namespace k = text_keys;
    switch (state) {
        case state_idle:
            return {kind::fixed, k::WIPER_DEFAULT_TOP_LAB, nullptr, false,
                    elevated ? images::icon_admin : images::icon_start};
        case state_ready:
        case state_waiting:
            return {kind::confirm, nullptr, nullptr, true, nullptr};
        case state_analysing:
            return {kind::fixed, k::WIPER_ANALYZING_TOP_LAB, nullptr, false, nullptr};
        case state_wiping:
            return {kind::working, nullptr, nullptr, false, nullptr};
        case state_removing:
            return {kind::fixed, k::WIPER_FINALIZING_TOP_LAB, nullptr, false, nullptr};
        case state_aborting:
            return {kind::fixed, k::WIPER_CSPACE_ABORTING_TOP_LAB, nullptr, false, nullptr};
        case state_finished:
            return {kind::fixed, k::WIPER_SUCCESS_TOP_LAB, k::WIPER_SUCCESS_DETAIL_LAB, false, images::icon_check};
        case state_finished_warnings:
            return {kind::fixed, k::WIPER_PARTIAL_TOP_LAB, k::WIPER_PARTIAL_DETAIL_LAB, false, images::icon_warn};
        case state_aborted:
            return {kind::fixed, k::WIPER_ABORTED_TOP_LAB, k::WIPER_ABORTED_DETAIL_LAB, false, images::icon_error};
        default:
            return {kind::fixed, k::WIPER_FAILED_TOP_LAB, k::WIPER_FAILED_DETAIL_LAB, false, images::icon_error};
    }
}

// Only the working states take the job lock, and only idle and the ended states release it, so
// analysing, ready and waiting leave it as it was.
state_controls controls_for_state(job_state state, bool option_in_use, bool full_ui) {
    state_controls c;
    switch (state) {
        case state_idle:
            c.scheme_enabled = true;
            c.shutdown_unchecked = true;
            c.release_job_lock = true;
            break;
        case state_ready:
        case state_waiting:
            c.scheme_enabled = true;
            c.wipe_enabled = true;
            c.job_active = true;
            c.shutdown_enabled = true;
            c.option_shown = c.option_enabled = option_in_use;
            // A short analysis may be over before the panel first looks: the
            // box must still show what the job will do.
            c.option_from_choice = option_in_use;
            c.clear_zero_speed = true;
            break;
        case state_analysing:
            c.scheme_enabled = true;
            c.job_active = true;
            c.shutdown_unchecked = true;
            c.option_shown = c.option_enabled = option_in_use;
            c.option_from_choice = option_in_use;
            c.poll = true;
            c.clear_zero_speed = true;
            break;
        case state_wiping:
        case state_removing:
        case state_aborting:
            c.reset_pause_enabled = true;
            c.job_active = true;
            c.shutdown_enabled = true;
            c.option_shown = option_in_use;
            c.poll = true;
            c.take_job_lock = true;
            break;
        default:  // 7 to 10, and any unknown state shown as failed
            c.reset_pause_enabled = full_ui;
            c.option_shown = option_in_use;
            c.release_job_lock = true;
            break;
    }
    return c;
}

// For frames > 1 the index cycles: with frames 4, frame 6 gives 6 % 4 = 2. For -N it goes back and
// forth over a period of 2(N-1): with frames -4, d is 3 and frame 7 gives |7 % 6 - 3| = 2, so
// steps 1 to 6 show 2,1,0,1,2,3. Taking llabs of the widened values keeps a negative frame from
// overflowing.
int animation_index(int frame, int frames) {
    if (frame == 0 || (frames >= -1 && frames <= 1)) return 0;
    const long long f = std::llabs(static_cast<long long>(frame));
    if (frames > 1) return static_cast<int>(f % frames);
    const long long d = std::llabs(static_cast<long long>(frames)) - 1;
    return static_cast<int>(std::llabs(f % (2 * d) - d));
}

// A path without a base name or extension comes back unchanged; otherwise the decimal index goes
// between the base and the extension.
QString animation_picture(const QString& path, int index) {
    corvo::wstring folder, base, extension;
    corvo::split_path_ext_w(to_wstring(path), folder, base, extension);
    if (base.empty() || extension.empty()) return path;
    return to_qstring(folder + base + corvo::format_integer_w(index, 10) + extension);
}

// t runs from -1000 to 999 across each 2000 ms, and the value is 100 - |t|/10. At 0 ms the value
// is 0 and the bar is not inverted; at 1000 ms it is 100 and inverted; at 1500 ms it is 50 and
// inverted, which fills from the right, so the filled part shrinks toward the right edge.
sweep analysis_sweep(std::uint64_t now_ms) {
    const int t = static_cast<int>(now_ms % 2000) - 1000;
    return {100 - std::abs(t) * 200 / 2000, t >= 0};
}

// The multiplication is done in 128 bits, so done * 100 cannot overflow even near the uint64
// limit; for example, 3 of 4 bytes gives 75.
int progress_percent(std::uint64_t bytes_done, std::uint64_t total_work) {
    if (total_work == 0) return 0;
    // Done may pass the estimate; the bar never shows more than full.
    const std::uint64_t done = bytes_done < total_work ? bytes_done : total_work;
    // Wide enough that no size overflows.
    return static_cast<int>(static_cast<unsigned __int128>(done) * 100 / total_work);
}

// Only the word after the last space is replaced; text with no space, or with a unit missing from
// the table, is returned as formatted.
corvo::wstring size_text(std::uint64_t bytes) {
    // The number and the English unit of the foundation's formatting; the
    // unit is then the table's word for it.
    static constexpr std::pair<std::u16string_view, const char16_t*> units[] = {
        {u"bytes", text_keys::MISC_BYTES_TEXT},     {u"KB", text_keys::MISC_KILOBYTES_TEXT},
        {u"MB", text_keys::MISC_MEGABYTES_TEXT},    {u"GB", text_keys::MISC_GIGABYTES_TEXT},
        {u"TB", text_keys::MISC_TERABYTES_TEXT},    {u"PB", text_keys::MISC_PETABYTES_TEXT},
        {u"EB", text_keys::MISC_EXABYTES_TEXT},
    };
    corvo::wstring text = corvo::format_bytes_w(bytes);
    const auto space = text.rfind(u' ');
    if (space == corvo::wstring::npos) return text;
    const std::u16string_view unit = std::u16string_view(text).substr(space + 1);
    for (const auto& [english, key] : units)
        if (unit == english) return text.substr(0, space + 1) + kdura::tr(key);
    return text;
}

// The trailing space is part of the text, so the throttled note appended by the panel stands
// apart.
corvo::wstring rate_text(std::uint64_t bytes_per_second) {
    return size_text(bytes_per_second) + u" " + kdura::tr(text_keys::MISC_PER_SECOND_TEXT) + u" ";
}

// A count of exactly 1 takes the singular key. Zero counts are left out, and the parentheses
// appear only when at least one part remains.
corvo::wstring totals_text(const job_status& status) {
    corvo::wstring text = size_text(status.approximate_size);
    if (status.passes > 1) text += u" \u00D7 " + corvo::format_integer_w(status.passes, 10);
    if (status.type == job_wipe_files) {
        corvo::wstring_list parts;
        if (status.directories != 0)
            parts.push_back(
                corvo::format_integer_w(status.directories, 10) + u" " +
                kdura::tr(status.directories == 1 ? text_keys::MISC_DIRECTORY_TEXT : text_keys::MISC_DIRECTORIES_TEXT));
        if (status.files != 0)
            parts.push_back(corvo::format_integer_w(status.files, 10) + u" " +
                            kdura::tr(status.files == 1 ? text_keys::MISC_FILE_TEXT : text_keys::MISC_FILES_TEXT));
        if (!parts.empty()) text += u" (" + corvo::join_strings(parts, u", ") + u")";
    }
    return text;
}

// Unless automatic is on and no window is active, only low decides. Otherwise the result is
// whether input came since the mark. Once idle_timeout seconds have passed, or the timeout is zero
// or less, the monitor is asked again with true, and that answer replaces the first.
bool wants_throttle(bool automatic, bool low, bool program_active, int idle_timeout, yrt::idle_monitor& idle) {
    bool throttled = low;
    if (automatic && !program_active) {
        throttled = idle.input_since_mark(false);
        if (idle_timeout <= 0 || idle.seconds_since_mark() >= static_cast<std::uint32_t>(idle_timeout))
            throttled = idle.input_since_mark(true);
    }
    return throttled;
}

}  // namespace kdura
