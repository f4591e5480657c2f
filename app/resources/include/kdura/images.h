#pragma once
// The resource paths of kdura's images, compiled in by kdura_resources.
#include <QStringList>

namespace kdura::images {

// Menu and toolbar icons, 48 by 48.
inline constexpr char menu_files[] = ":/main/menu_files.png";
inline constexpr char menu_volume[] = ":/main/menu_volume.png";
inline constexpr char menu_clean[] = ":/main/menu_clean.png";
inline constexpr char menu_shield[] = ":/main/menu_shield.png";
inline constexpr char menu_log[] = ":/main/menu_log.png";
inline constexpr char menu_tools[] = ":/main/menu_tools.png";
inline constexpr char menu_help[] = ":/main/menu_help.png";
inline constexpr char menu_about[] = ":/main/menu_about.png";

// The job panel's still pictures and the power-off picture, 64 by 64.
inline constexpr char icon_start[] = ":/main/icon_start64.png";
inline constexpr char icon_admin[] = ":/main/icon_admin64.png";
inline constexpr char icon_pause[] = ":/main/icon_pause64.png";
inline constexpr char icon_check[] = ":/main/icon_check64.png";
inline constexpr char icon_warn[] = ":/main/icon_warn64.png";
inline constexpr char icon_error[] = ":/main/icon_error64.png";
inline constexpr char icon_shutdown[] = ":/main/icon_shutdown64.png";

// The job panel's animations, 64 by 64: the frame number goes before ".png"
// (":/main/files_idx.png" frame 3 is ":/main/files_idx3.png").
inline constexpr char files_animation[] = ":/main/files_idx.png";
inline constexpr int files_frames = 8;
inline constexpr char volume_animation[] = ":/main/volume_idx.png";
inline constexpr int volume_frames = 8;
inline constexpr char clean_animation[] = ":/main/clean_idx.png";
inline constexpr int clean_frames = 16;

// The About window's background, drawn unscaled in its top right corner.
inline constexpr char about_background[] = ":/main/about_background.png";

// The chooser's tool icons, 64 by 64.
inline constexpr char fsel_left[] = ":/fsel/left_arrow64.png";
inline constexpr char fsel_right[] = ":/fsel/right_arrow64.png";
inline constexpr char fsel_up[] = ":/fsel/up_arrow64.png";
inline constexpr char fsel_computer[] = ":/fsel/my_pc64.png";
inline constexpr char fsel_home[] = ":/fsel/home_folder64.png";
inline constexpr char fsel_view[] = ":/fsel/photo_items64.png";

// Every image above, each animation frame on its own.
QStringList all();

}  // namespace kdura::images
