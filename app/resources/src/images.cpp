/*
 * Gathers the path of every compiled-in image into one list. The single images come first, as
 * declared. Each animation is then expanded into its numbered frame paths, in files, volume, clean
 * order. Tests use the list to walk every image.
 */
#include <kdura/images.h>

#include <QString>

namespace kdura::images {

namespace {

void add_frames(QStringList& out, const char* animation, int frames) {
    QString base = QString::fromLatin1(animation);
    // Assumes the path ends in ".png". Dropping those four characters leaves the stem the frame
    // number is appended to: clean_idx.png with 16 frames gives clean_idx0.png to clean_idx15.png.
    base.chop(4);  // ".png"
    for (int i = 0; i < frames; ++i) out << base + QString::number(i) + QStringLiteral(".png");
}

}  // namespace

QStringList all() {
    QStringList out;
    for (const char* path :
         {menu_files, menu_volume, menu_clean, menu_shield,   menu_log,  menu_tools, menu_help,     menu_about,
          icon_start, icon_admin,  icon_pause, icon_check,    icon_warn, icon_error, icon_shutdown, about_background,
          fsel_left,  fsel_right,  fsel_up,    fsel_computer, fsel_home, fsel_view})
        out << QString::fromLatin1(path);
    add_frames(out, files_animation, files_frames);
    add_frames(out, volume_animation, volume_frames);
    add_frames(out, clean_animation, clean_frames);
    return out;
}

}  // namespace kdura::images
