#include <platform/volume.h>

#include <platform/fs.h>
#include <platform/fs_at.h>
#include <platform/process.h>
#include <platform/unique_fd.h>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool is_real_dir(const std::string& path, struct stat* st_out = nullptr) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st_out) *st_out = st;
    return true;
}

// Whose trash a job empties: the user's own, also when the process was
// elevated through pkexec for that user (its uid and environment are root's).
struct trash_owner {
    uid_t uid;
    std::string home_trash;
};

trash_owner owner_of_trash() {
    process::user_account user;
    if (process::invoking_user(user))
        return {user.uid, user.home.empty() || user.home[0] != '/' ? std::string() : user.home + "/.local/share/Trash"};
    trash_owner owner{::getuid(), {}};
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && xdg[0] == '/')
        owner.home_trash = std::string(xdg) + "/Trash";
    else if (home && home[0] == '/')
        owner.home_trash = std::string(home) + "/.local/share/Trash";
    return owner;
}

// Opens a child folder without following a link; a folder the owner locked
// against reading is opened up first (a trashed read-only folder).
int open_child_dir(int dirfd, const std::string& name, unique_fd& out) {
    int r = fs::open_folder(dirfd, name, out);
    if (r == -EACCES) {
        fs::node_status st;
        if (fs::status_at(dirfd, name, st) == 0 && st.kind == fs::node_kind::directory &&
            fs::set_mode_at(dirfd, name, static_cast<mode_t>((st.mode & 07777) | S_IRWXU)) == 0)
            r = fs::open_folder(dirfd, name, out);
    }
    return r;
}

// Removes everything inside dirfd; never leaves the file system dev.
bool remove_contents(int dirfd, std::uint64_t dev) {
    // A folder that its owner made read-only cannot lose entries: open it up.
    fs::node_status self;
    if (fs::status_of(dirfd, self) == 0 && (self.mode & S_IRWXU) != S_IRWXU)
        fs::set_mode(dirfd, static_cast<mode_t>((self.mode & 07777) | S_IRWXU));
    std::vector<std::string> names;
    bool ok = fs::list_folder(dirfd, names) == 0;
    for (const auto& name : names) {
        fs::node_status st;
        if (const int r = fs::status_at(dirfd, name, st)) {
            ok = ok && r == -ENOENT;
            continue;
        }
        if (st.kind == fs::node_kind::directory) {
            if (st.device != dev) {
                ok = false;  // a mount point inside the trash is not ours to empty
                continue;
            }
            unique_fd child;
            if (open_child_dir(dirfd, name, child) != 0 || !remove_contents(child.get(), dev)) {
                ok = false;
                continue;
            }
            if (fs::remove_at(dirfd, name, true) != 0) ok = false;
        } else if (const int r = fs::remove_at(dirfd, name, false); r != 0 && r != -ENOENT) {
            ok = false;
        }
    }
    return ok;
}

}  // namespace

std::vector<std::string> trash_folders(const std::string& path) {
    std::vector<std::string> out;
    struct stat vol {};
    if (::stat(path.c_str(), &vol) != 0) return out;
    const trash_owner owner = owner_of_trash();
    // A trash folder is the user's only when the user owns it.
    const auto owned = [&](const std::string& folder, struct stat* st_out = nullptr) {
        struct stat st {};
        if (!is_real_dir(folder, &st) || st.st_uid != owner.uid) return false;
        if (st_out) *st_out = st;
        return true;
    };
    struct stat hs {};
    if (!owner.home_trash.empty() && owned(owner.home_trash, &hs) && hs.st_dev == vol.st_dev)
        out.push_back(owner.home_trash);
    const std::string real = fs::real_path(path);
    const auto mounts = fs::read_mountinfo();
    const fs::mount_entry* m = real.empty() ? nullptr : fs::mount_of(mounts, real);
    if (!m) return out;
    std::string top = m->mount_point;
    if (top != "/") top.push_back('/');
    const std::string uid = std::to_string(owner.uid);
    struct stat ts {};
    // $topdir/.Trash counts only as a real sticky folder, never through a link.
    if (is_real_dir(top + ".Trash", &ts) && (ts.st_mode & S_ISVTX) && owned(top + ".Trash/" + uid))
        out.push_back(top + ".Trash/" + uid);
    if (owned(top + ".Trash-" + uid)) out.push_back(top + ".Trash-" + uid);
    return out;
}

long trash_item_count(const std::string& path) {
    long count = 0;
    for (const auto& folder : trash_folders(path)) {
        unique_fd top;
        if (fs::open_folder(AT_FDCWD, folder, top) != 0) return -1;
        for (const char* sub : {"files", "info"}) {
            unique_fd d;
            if (const int r = fs::open_folder(top.get(), sub, d)) {
                if (r == -ENOENT) continue;
                return -1;
            }
            std::vector<std::string> names;
            if (fs::list_folder(d.get(), names) != 0) return -1;
            count += static_cast<long>(names.size());
        }
    }
    return count;
}

bool empty_trash(const std::string& path) {
    bool ok = true;
    for (const auto& folder : trash_folders(path)) {
        unique_fd top;
        fs::node_status ts;
        if (fs::open_folder(AT_FDCWD, folder, top) != 0 || fs::status_of(top.get(), ts) != 0) {
            ok = false;
            continue;
        }
        for (const char* sub : {"files", "info"}) {
            unique_fd d;
            if (const int r = fs::open_folder(top.get(), sub, d)) {
                if (r != -ENOENT) ok = false;
                continue;
            }
            if (!remove_contents(d.get(), ts.device)) ok = false;
        }
        if (const int r = fs::remove_at(top.get(), "directorysizes", false); r != 0 && r != -ENOENT) ok = false;
    }
    return ok;
}

}  // namespace platform
