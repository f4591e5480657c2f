#include <platform/volume.h>

#include <platform/fs.h>
#include <platform/fs_at.h>
#include <platform/process.h>
#include <platform/unique_fd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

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

// A folder of the owner's, opened without following a link at its name: the
// descriptor is what was checked, and all later work goes through it.
bool open_owned(int dirfd, const std::string& name, uid_t owner, unique_fd& out, fs::node_status& st) {
    unique_fd fd;
    if (fs::open_folder(dirfd, name, fd) != 0 || fs::status_of(fd.get(), st) != 0 ||
        st.kind != fs::node_kind::directory || st.uid != owner)
        return false;
    out = std::move(fd);
    return true;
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

void left_behind(std::vector<trash_leftover>* left, const std::string& path, int error) {
    if (left) left->push_back({path, error});
}

// Removes everything inside dirfd (named path); never leaves the file system
// dev. What stays is named in left, each entry where its removal failed (not
// the folders above it, which stay for that reason alone).
bool remove_contents(int dirfd, const std::string& path, std::uint64_t dev, std::vector<trash_leftover>* left) {
    // A folder that its owner made read-only cannot lose entries: open it up.
    fs::node_status self;
    if (fs::status_of(dirfd, self) == 0 && (self.mode & S_IRWXU) != S_IRWXU)
        fs::set_mode(dirfd, static_cast<mode_t>((self.mode & 07777) | S_IRWXU));
    std::vector<std::string> names;
    if (const int r = fs::list_folder(dirfd, names)) {
        left_behind(left, path, -r);
        return false;
    }
    bool ok = true;
    for (const auto& name : names) {
        const std::string child_path = path + "/" + name;
        fs::node_status st;
        if (const int r = fs::status_at(dirfd, name, st)) {
            if (r != -ENOENT) {
                ok = false;
                left_behind(left, child_path, -r);
            }
            continue;
        }
        if (st.kind == fs::node_kind::directory) {
            if (st.device != dev) {
                ok = false;  // a mount point inside the trash is not ours to empty
                left_behind(left, child_path, EXDEV);
                continue;
            }
            unique_fd child;
            if (const int r = open_child_dir(dirfd, name, child)) {
                ok = false;
                left_behind(left, child_path, -r);
                continue;
            }
            if (!remove_contents(child.get(), child_path, dev, left)) {
                ok = false;
                continue;
            }
            if (const int r = fs::remove_at(dirfd, name, true)) {
                ok = false;
                left_behind(left, child_path, -r);
            }
        } else if (const int r = fs::remove_at(dirfd, name, false); r != 0 && r != -ENOENT) {
            ok = false;
            left_behind(left, child_path, -r);
        }
    }
    return ok;
}

}  // namespace

int volume_trash::open(const std::string& path) {
    folders_.clear();
    struct stat vol {};
    if (::stat(path.c_str(), &vol) != 0) return 0;  // no volume there, no trash either
    const std::string real = fs::real_path(path);
    const auto mounts = fs::read_mountinfo();
    const fs::mount_entry* m = real.empty() ? nullptr : fs::mount_of(mounts, real);
    const trash_owner owner = owner_of_trash();
    // From here on as the user whose trash it is: each folder is checked as
    // that user, and whatever stands in its place leads only where the user
    // could go anyway.
    if (!as_user_) as_user_.emplace();
    if (as_user_->error() != 0) return as_user_->error();

    folder f;
    if (!owner.home_trash.empty() && open_owned(AT_FDCWD, owner.home_trash, owner.uid, f.fd, f.status) &&
        f.status.device == static_cast<std::uint64_t>(vol.st_dev)) {
        f.path = owner.home_trash;
        folders_.push_back(std::move(f));
    }
    if (!m) return 0;
    std::string top = m->mount_point;
    unique_fd top_fd;
    if (fs::open_folder_path(top, top_fd) != 0) return 0;
    if (top != "/") top.push_back('/');
    const std::string uid = std::to_string(owner.uid);
    // $topdir/.Trash counts only as a real sticky folder, never through a link.
    unique_fd shared;
    fs::node_status ss;
    if (fs::open_folder(top_fd.get(), ".Trash", shared) == 0 && fs::status_of(shared.get(), ss) == 0 &&
        (ss.mode & S_ISVTX)) {
        folder own;
        if (open_owned(shared.get(), uid, owner.uid, own.fd, own.status)) {
            own.path = top + ".Trash/" + uid;
            folders_.push_back(std::move(own));
        }
    }
    folder own;
    if (open_owned(top_fd.get(), ".Trash-" + uid, owner.uid, own.fd, own.status)) {
        own.path = top + ".Trash-" + uid;
        folders_.push_back(std::move(own));
    }
    return 0;
}

std::vector<std::string> volume_trash::folders() const {
    std::vector<std::string> out;
    for (const auto& f : folders_) out.push_back(f.path);
    return out;
}

long volume_trash::item_count() const {
    long count = 0;
    for (const auto& f : folders_) {
        for (const char* sub : {"files", "info"}) {
            unique_fd d;
            if (const int r = fs::open_folder(f.fd.get(), sub, d)) {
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

bool volume_trash::empty(std::vector<trash_leftover>* left) {
    bool ok = true;
    for (const auto& f : folders_) {
        for (const char* sub : {"files", "info"}) {
            unique_fd d;
            if (const int r = fs::open_folder(f.fd.get(), sub, d)) {
                if (r != -ENOENT) {
                    ok = false;
                    left_behind(left, f.path + "/" + sub, -r);
                }
                continue;
            }
            if (!remove_contents(d.get(), f.path + "/" + sub, f.status.device, left)) ok = false;
        }
        if (const int r = fs::remove_at(f.fd.get(), "directorysizes", false); r != 0 && r != -ENOENT) {
            ok = false;
            left_behind(left, f.path + "/directorysizes", -r);
        }
    }
    return ok;
}

std::vector<std::string> trash_folders(const std::string& path) {
    volume_trash trash;
    trash.open(path);
    return trash.folders();
}

long trash_item_count(const std::string& path) {
    volume_trash trash;
    if (trash.open(path) != 0) return -1;
    return trash.item_count();
}

bool empty_trash(const std::string& path) {
    volume_trash trash;
    return trash.open(path) == 0 && trash.empty();
}

}  // namespace platform
