#include "startup.h"

#include <algorithm>
#include <limits>

#include <sysint/request.h>

namespace kdura {

window_choice choose_window(std::uint32_t code, bool has_paths) {
    switch (code) {
        case cmd_wipe_files:
        case cmd_wipe_drive:
        case cmd_clean_free_space:
            return {has_paths ? start_window::main_compact : start_window::main_full, *job_type_of_number(code),
                    !has_paths};
        case cmd_compact_window:
            return {start_window::main_compact, job_none, false};
        case cmd_settings_only:
            return {start_window::settings, job_none, false};
        case cmd_about_only:
            return {start_window::about, job_none, false};
        default:
            return {start_window::main_full, job_none, true};
    }
}

QPoint centred_position(QSize size, QPoint centre) {
    // The point comes from the command line and may be anywhere in the 32-bit
    // range: the corner is worked out wide and kept within it.
    auto corner = [](int c, int extent) {
        const long long v = static_cast<long long>(c) - extent / 2;
        return static_cast<int>(
            std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    };
    return {corner(centre.x(), size.width()), corner(centre.y(), size.height())};
}

}  // namespace kdura
