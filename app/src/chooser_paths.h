#pragma once
// The chooser's tests of a path, on the text the file-system model gives
// (turned into file-system bytes by the file-name codec, never by Qt's
// lossy decoding). None of them follows a link unless it says so.
#include <string>
#include <unordered_map>
#include <vector>

#include <QString>

#include <platform/fs.h>

namespace kdura {

// The path cleaned as QDir::cleanPath does; "" stays "".
QString chooser_clean_path(const QString& path);
// A folder, or a link to one (the model enters it as a folder).
bool chooser_is_dir_path(const QString& path);
// Not a folder, nor a link to one.
bool chooser_is_file_path(const QString& path);
// A name of the cleaned path starts with a dot: the entry or a folder above it
// is hidden, so that the model shows it only with hidden items.
bool chooser_is_hidden_path(const QString& path);

// A folder on which a file system is mounted.
bool chooser_is_mount_root(const QString& path);

struct chooser_entry_facts {
    bool exists = false;
    // A file, a folder or a link (a file job removes a link, never its
    // target), outside /proc, /sys and /dev and off every file system of the
    // kernel's own (proc, sysfs, devpts, cgroup, ...): what a file job may hold.
    bool wipeable = false;
    // A folder on which a file system is mounted.
    bool mount_root = false;
    // A folder, or a link to one.
    bool folder = false;
};

// Looks at entries against one reading of the mount table; keep one for a
// single pass over a selection, not longer.
class chooser_path_checker {
public:
    chooser_path_checker();
    chooser_entry_facts look(const QString& path);

private:
    std::string real_folder(const std::string& folder);

    std::vector<platform::fs::mount_entry> mounts_;
    std::unordered_map<std::string, std::string> real_folders_;
};

}  // namespace kdura
