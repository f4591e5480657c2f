#include "chooser_paths.h"

#include <set>
#include <string_view>

#include <sys/sysmacros.h>

#include <QDir>

#include <corvo/path.h>
#include <kdura/qt_string.h>

namespace kdura {

namespace {

// File-system bytes of a path; empty when the text names no file (a NUL, a
// lone surrogate that stands for no byte).
std::string bytes_of(const QString& path) {
    return corvo::to_narrow_default(to_wstring(path));
}

// File systems through which the kernel shows itself: nothing on them is a
// user's file, and their entries must never reach a wipe.
bool kernel_file_system(const std::string& type) {
    static const std::set<std::string, std::less<>> types = {
        "proc",       "sysfs",     "devtmpfs",  "devpts",     "cgroup",   "cgroup2", "debugfs",    "tracefs",
        "securityfs", "pstore",    "bpf",       "configfs",   "efivarfs", "fusectl", "mqueue",     "binfmt_misc",
        "nsfs",       "selinuxfs", "hugetlbfs", "rpc_pipefs", "nfsd",     "autofs",  "fuse.lxcfs",
    };
    return types.count(type) != 0;
}

bool inside(std::string_view path, std::string_view folder) {
    return path.substr(0, folder.size()) == folder && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The kernel's own folders, whatever is mounted there (a container may have a
// plain tmpfs on /dev).
bool kernel_area(const std::string& real) {
    return inside(real, "/proc") || inside(real, "/sys") || inside(real, "/dev");
}

}  // namespace

QString chooser_clean_path(const QString& path) {
    return path.isEmpty() ? QString() : QDir::cleanPath(path);
}

bool chooser_is_dir_path(const QString& path) {
    const QString clean = chooser_clean_path(path);
    if (clean.isEmpty()) return false;
    std::string bytes = bytes_of(clean);
    if (bytes.empty()) return false;
    // The trailing separator makes the look follow a link to its folder.
    if (bytes.back() != '/') bytes.push_back('/');
    platform::fs::node_status st;
    return platform::fs::status(bytes, st) == 0 && st.kind == platform::fs::node_kind::directory;
}

bool chooser_is_file_path(const QString& path) {
    const QString clean = chooser_clean_path(path);
    if (clean.isEmpty()) return false;
    const std::string bytes = bytes_of(clean);
    platform::fs::node_status st;
    return !bytes.empty() && platform::fs::status(bytes, st) == 0 && !chooser_is_dir_path(clean);
}

bool chooser_is_hidden_path(const QString& path) {
    const QString clean = chooser_clean_path(path);
    if (clean.isEmpty()) return false;
    for (const QString& name : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") && name != QLatin1String("..")) return true;
    return false;
}

bool chooser_is_mount_root(const QString& path) {
    const QString clean = chooser_clean_path(path);
    const std::string bytes = clean.isEmpty() ? std::string() : bytes_of(clean);
    platform::fs::node_status st;
    return !bytes.empty() && platform::fs::status(bytes, st) == 0 && st.kind == platform::fs::node_kind::directory &&
           st.mount_root;
}

chooser_path_checker::chooser_path_checker() : mounts_(platform::fs::read_mountinfo()) {}

std::string chooser_path_checker::real_folder(const std::string& folder) {
    auto found = real_folders_.find(folder);
    if (found == real_folders_.end()) found = real_folders_.emplace(folder, platform::fs::real_path(folder)).first;
    return found->second;
}

chooser_entry_facts chooser_path_checker::look(const QString& path) {
    chooser_entry_facts facts;
    const QString clean = chooser_clean_path(path);
    if (clean.isEmpty() || !clean.startsWith(QLatin1Char('/'))) return facts;
    const std::string bytes = bytes_of(clean);
    platform::fs::node_status st;
    if (bytes.empty() || platform::fs::status(bytes, st) != 0) return facts;
    facts.exists = true;
    facts.mount_root = st.kind == platform::fs::node_kind::directory && st.mount_root;
    facts.folder = st.kind == platform::fs::node_kind::directory ||
                   (st.kind == platform::fs::node_kind::symlink && chooser_is_dir_path(clean));
    // Device nodes, FIFOs and sockets are no files to overwrite.
    if (st.kind == platform::fs::node_kind::other) return facts;

    // Where the entry really is: its folder with every link resolved, then its
    // own name (a link itself is never followed).
    std::string real = "/";
    if (bytes != "/") {
        const auto slash = bytes.rfind('/');
        const std::string folder = real_folder(slash == 0 ? std::string("/") : bytes.substr(0, slash));
        if (folder.empty()) return facts;
        real = (folder == "/" ? std::string() : folder) + "/" + bytes.substr(slash + 1);
    }
    if (kernel_area(real)) return facts;
    for (const auto& m : mounts_)
        if (makedev(m.major, m.minor) == st.device && kernel_file_system(m.fs_type)) return facts;
    facts.wipeable = true;
    return facts;
}

}  // namespace kdura
