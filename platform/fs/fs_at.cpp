#include <platform/fs_at.h>
#include <platform/fs_syscalls.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/magic.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace platform::fs {

namespace {

// f_type of the file systems known to overwrite in place (linux/magic.h has
// most; exFAT, NTFS, JFS and HFS+ are spelled out).
constexpr unsigned long in_place_magics[] = {
    EXT4_SUPER_MAGIC,  // ext2, ext3 and ext4 share it
    XFS_SUPER_MAGIC,
    MSDOS_SUPER_MAGIC,  // FAT12/16/32, vfat
    0x2011BAB0UL,       // exFAT
    0x5346544EUL,       // NTFS (the kernel's ntfs and ntfs3)
    0x3153464AUL,       // JFS
    0x482BUL,           // HFS+
    TMPFS_MAGIC,       RAMFS_MAGIC,
};

// f_type of the clients of network file systems, whose leases stand for the
// server's backing (a delegation, a caching lease) as much as for the opens
// of this machine.
constexpr unsigned long network_magics[] = {
    NFS_SUPER_MAGIC,
    SMB_SUPER_MAGIC,   // the old smbfs
    CIFS_SUPER_MAGIC,  // SMB1 through cifs
    SMB2_SUPER_MAGIC,  // SMB2 and SMB3 through cifs
    CEPH_SUPER_MAGIC,  // Ceph's kernel client
    V9FS_MAGIC,        // 9p
    AFS_SUPER_MAGIC,   // the kernel's AFS client
    AFS_FS_MAGIC,      // OpenAFS
    CODA_SUPER_MAGIC,  // Coda
};

// A name of one component: the kernel would read anything after a NUL as
// the end of a shorter name, and a "/" would reach beyond the folder.
bool bad_name(const std::string& name) {
    return name.empty() || name.find('\0') != std::string::npos;
}

int open_into(int dir_fd, const std::string& name, int flags, mode_t mode, unique_fd& out) {
    out.reset();
    if (bad_name(name)) return -ENOENT;
    const int fd = sys().openat(dir_fd, name.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return fd;
    out.reset(fd);
    return 0;
}

// The ranges that hold data, by SEEK_DATA / SEEK_HOLE (see allocated_ranges).
int data_ranges(int fd, std::uint64_t size, std::vector<byte_range>& out) {
    out.clear();
    std::uint64_t at = 0;
    while (at < size) {
        const long data = sys().seek_data(fd, static_cast<std::int64_t>(at), false);
        if (data == -ENXIO) break;  // nothing but a hole up to the end
        if (data < 0) {
            // No such look on this file system: all of it counts as data.
            if (data == -EINVAL || data == -EOPNOTSUPP || data == -ENOSYS || data == -ESPIPE) {
                out.assign(1, {0, size});
                return 0;
            }
            out.clear();
            return static_cast<int>(data);
        }
        if (static_cast<std::uint64_t>(data) >= size) break;
        long hole = sys().seek_data(fd, data, true);
        if (hole < 0) {
            out.clear();
            return static_cast<int>(hole);
        }
        const std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), size);
        if (end <= static_cast<std::uint64_t>(data)) break;
        out.push_back({static_cast<std::uint64_t>(data), end});
        at = end;
    }
    return 0;
}

}  // namespace

void split_path(const std::string& path, std::string& folder, std::string& name) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const std::string p = path.substr(0, end);
    const auto slash = p.find_last_of('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = p;
    } else if (slash == 0) {
        folder = "/";
        name = p.substr(1);
    } else {
        folder = p.substr(0, slash);
        name = p.substr(slash + 1);
    }
    if (name.empty()) name = ".";  // the root itself
}

int open_folder(int dir_fd, const std::string& name, unique_fd& out) {
    return open_into(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, out);
}

link_owners link_owners::root_and(uid_t user) {
    link_owners only;
    only.any_ = false;
    only.user_ = user;
    return only;
}

int open_folder_path(const std::string& path, unique_fd& out, const link_owners& owners, bool* foreign_link) {
    out.reset();
    if (foreign_link) *foreign_link = false;
    if (bad_name(path)) return -ENOENT;
    if (owners.any()) return open_into(AT_FDCWD, path, O_RDONLY | O_DIRECTORY, 0, out);
    // The components still to walk, the next one last; a link's target takes
    // the link's place. "." and empty components change nothing.
    std::vector<std::string> rest;
    const auto push_components = [&rest](const std::string& text) {
        std::vector<std::string> parts;
        std::size_t at = 0;
        while (at <= text.size()) {
            const std::size_t slash = std::min(text.find('/', at), text.size());
            if (slash > at && text.compare(at, slash - at, ".") != 0) parts.push_back(text.substr(at, slash - at));
            at = slash + 1;
        }
        rest.insert(rest.end(), parts.rbegin(), parts.rend());
    };
    push_components(path);
    unique_fd reached;  // the folder reached so far (O_PATH)
    if (path.front() == '/') {
        if (const int r = open_into(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0, reached)) return r;
    }
    int links = 0;
    while (!rest.empty()) {
        const std::string name = std::move(rest.back());
        rest.pop_back();
        const int at = reached.valid() ? reached.get() : AT_FDCWD;
        // The last one is opened as the caller gets it, relative to its own
        // folder, so that it needs the same rights as an open of the path.
        const bool last = rest.empty();
        unique_fd next;
        const int r = open_into(at, name, (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW, 0, next);
        if (r == 0) {
            if (last) {
                out = std::move(next);
                return 0;
            }
            reached = std::move(next);
            continue;
        }
        if (r != -ENOTDIR && r != -ELOOP) return r;
        // Not a folder: a link is looked at through a descriptor of its own,
        // so that its owner and its target are those of one link.
        unique_fd link;
        struct stat st {};
        if (open_into(at, name, O_PATH | O_NOFOLLOW, 0, link) != 0 || sys().fstat(link.get(), st) != 0 ||
            !S_ISLNK(st.st_mode))
            return r;
        if (!owners.allows(st.st_uid)) {
            if (foreign_link) *foreign_link = true;
            return -EPERM;
        }
        if (++links > 40) return -ELOOP;
        std::string target(PATH_MAX, '\0');
        const long n = sys().readlinkat(link.get(), "", target.data(), target.size());
        if (n < 0) return static_cast<int>(n);
        if (static_cast<std::size_t>(n) >= target.size()) return -ENAMETOOLONG;
        target.resize(static_cast<std::size_t>(n));
        if (target.empty()) return -ENOENT;
        if (target.front() == '/') {
            if (const int o = open_into(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0, reached)) return o;
        }
        push_components(target);
    }
    // The path (or the last link's target) ends in the folder reached: "/",
    // ".", or a name followed by ".".
    return open_into(reached.valid() ? reached.get() : AT_FDCWD, ".", O_RDONLY | O_DIRECTORY, 0, out);
}

int open_at(int dir_fd, const std::string& name, int flags, mode_t mode, unique_fd& out) {
    return open_into(dir_fd, name, flags | O_NOFOLLOW, mode, out);
}

int duplicate(int fd, unique_fd& out) {
    out.reset();
    const int copy = sys().dup(fd);
    if (copy < 0) return copy;
    out.reset(copy);
    return 0;
}

int list_folder(int fd, std::vector<std::string>& names) {
    return sys().read_folder(fd, names);
}

int is_empty_folder(int dir_fd, const std::string& name, bool& empty) {
    empty = false;
    unique_fd folder;
    if (int r = open_folder(dir_fd, name, folder)) return r;
    std::vector<std::string> names;
    if (int r = list_folder(folder.get(), names)) return r;
    empty = names.empty();
    return 0;
}

int space_of(int fd, space_facts& out) {
    out = space_facts{};
    struct statvfs vfs {};
    if (int r = sys().fstatvfs(fd, vfs)) return r;
    out.block_size = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    out.free_blocks = vfs.f_bfree;
    out.available_blocks = vfs.f_bavail;
    return 0;
}

int overwrites_in_place(int fd, bool& out) {
    out = false;
    struct statfs fs {};
    if (int r = sys().fstatfs(fd, fs)) return r;
    const auto type = static_cast<unsigned long>(fs.f_type);
    // A short list of file systems that rewrite a file's blocks where they
    // are. Everything else is doubted: btrfs, ZFS and bcachefs copy on
    // write, F2FS and NILFS2 are log-structured, an overlay copies a lower
    // file up on its first write, and a network or FUSE file system keeps
    // its data where we cannot see.
    for (unsigned long known : in_place_magics)
        if (type == known) out = true;
    return 0;
}

int on_network_file_system(int fd, bool& out) {
    out = false;
    struct statfs fs {};
    if (int r = sys().fstatfs(fd, fs)) return r;
    const auto type = static_cast<unsigned long>(fs.f_type);
    for (unsigned long known : network_magics)
        if (type == known) out = true;
    return 0;
}

int start_writeback(int fd, std::int64_t offset, std::int64_t length) {
    if (offset < 0 || length <= 0) return 0;
    return sys().sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

int wait_writeback(int fd, std::int64_t offset, std::int64_t length) {
    if (offset < 0 || length <= 0) return 0;
    int r;
    do
        r = sys().sync_file_range(fd, offset, length,
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    while (r == -EINTR);
    return r;
}

int allocated_ranges(int fd, std::uint64_t size, std::vector<byte_range>& out) {
    out.clear();
    // Every extent counts, whatever its flags say: an unwritten one (a
    // preallocation, a range zeroed by fallocate) lies over blocks that may
    // keep the file's old data, though SEEK_DATA calls it a hole; a delayed
    // one holds data that is to get blocks; an inline one lives in the inode.
    constexpr std::size_t room = 512;
    std::uint64_t at = 0;
    std::vector<file_extent> extents;
    while (at < size) {
        const int r = sys().file_extents(fd, at, size - at, room, extents);
        if (r == -EOPNOTSUPP || r == -ENOTTY || r == -ENOSYS || r == -EINVAL) return data_ranges(fd, size, out);
        if (r < 0) {
            out.clear();
            return r;
        }
        const std::uint64_t before = at;
        bool last = extents.size() < room;
        for (const file_extent& e : extents) {
            if (e.flags & FIEMAP_EXTENT_LAST) last = true;
            const std::uint64_t from = std::max(e.logical, before);
            const std::uint64_t to = e.length > size - std::min(e.logical, size) ? size : e.logical + e.length;
            if (to <= from) continue;
            if (!out.empty() && from <= out.back().second)
                out.back().second = std::max(out.back().second, to);
            else
                out.push_back({from, to});
            at = std::max(at, to);
        }
        // A look that gets no further cannot be trusted to end: the whole file.
        if (last) break;
        if (at == before) {
            out.assign(1, {0, size});
            return 0;
        }
    }
    return 0;
}

int descriptor_room(std::size_t& out) {
    out = 0;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -errno;
    // A fact about the process, not a file: read past the system-call seam,
    // so that faults a test injects into file calls never land here.
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return -errno;
    std::size_t entries = 0;
    while (const dirent* d = ::readdir(fds))
        if (d->d_name[0] != '.') ++entries;
    ::closedir(fds);
    // The listing's own descriptor was among the entries.
    const std::size_t open_now = entries > 0 ? entries - 1 : 0;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1u << 30) {
        out = std::size_t{1} << 30;
        return 0;
    }
    const auto soft = static_cast<std::size_t>(limit.rlim_cur);
    out = soft > open_now ? soft - open_now : 0;
    return 0;
}

int rename_at(int dir_fd, const std::string& from, const std::string& to) {
    if (bad_name(from) || bad_name(to)) return -ENOENT;
    return sys().renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE);
}

int sync(int fd) {
    int r;
    do r = sys().fsync(fd);
    while (r == -EINTR);
    return r;
}

int attribute_names(int fd, std::vector<std::string>& names) {
    return sys().list_attributes(fd, names);
}

int attribute_length(int fd, const std::string& name, std::size_t& length) {
    const long r = sys().attribute_size(fd, name.c_str());
    if (r < 0) return static_cast<int>(r);
    length = static_cast<std::size_t>(r);
    return 0;
}

int replace_attribute(int fd, const std::string& name, const std::vector<std::uint8_t>& value) {
    return sys().replace_attribute(fd, name.c_str(), value.data(), value.size());
}

int remove_attribute(int fd, const std::string& name) {
    return sys().remove_attribute(fd, name.c_str());
}

int attribute_value(int fd, const std::string& name, std::vector<std::uint8_t>& value) {
    for (;;) {
        const long size = sys().attribute_size(fd, name.c_str());
        if (size < 0) return static_cast<int>(size);
        value.resize(static_cast<std::size_t>(size));
        const long got = sys().read_attribute(fd, name.c_str(), value.data(), value.size());
        // It grew between the two calls: ask again.
        if (got == -ERANGE) continue;
        if (got < 0) return static_cast<int>(got);
        value.resize(static_cast<std::size_t>(got));
        return 0;
    }
}

int set_attribute(int fd, const std::string& name, const std::vector<std::uint8_t>& value) {
    return sys().set_attribute(fd, name.c_str(), value.data(), value.size());
}

int allocated_units(int fd, std::uint64_t& out) {
    out = 0;
    struct stat st {};
    if (const int r = sys().fstat(fd, st)) return r;
    out = static_cast<std::uint64_t>(st.st_blocks);
    return 0;
}

int sync_volume(int fd) {
    int r;
    do r = sys().syncfs(fd);
    while (r == -EINTR);
    return r;
}

int remove_at(int dir_fd, const std::string& name, bool folder) {
    if (bad_name(name)) return -ENOENT;
    return sys().unlinkat(dir_fd, name.c_str(), folder ? AT_REMOVEDIR : 0);
}

int make_folder_at(int dir_fd, const std::string& name, mode_t mode) {
    if (bad_name(name)) return -ENOENT;
    return sys().mkdirat(dir_fd, name.c_str(), mode);
}

int set_mode_at(int dir_fd, const std::string& name, mode_t mode) {
    if (bad_name(name)) return -ENOENT;
    return sys().fchmodat(dir_fd, name.c_str(), mode);
}

int set_mode(int fd, mode_t mode) {
    return sys().fchmod(fd, mode);
}

int lock(int fd, int operation) {
    int r;
    do r = sys().flock(fd, operation);
    while (r == -EINTR);
    return r;
}

int hold_file(int fd) {
    return sys().set_lease(fd, F_WRLCK);
}

int still_held(int fd, bool& held) {
    held = false;
    const int r = sys().lease_type(fd);
    if (r < 0) return r;
    held = r == F_WRLCK;
    return 0;
}

read_only_lift::~read_only_lift() {
    restore();
}

int read_only_lift::restore() {
    if (!lifted_) return 0;
    lifted_ = false;
    return set_mode(fd_.get(), mode_);
}

int read_only_lift::lift(int dir_fd, const std::string& name, const file_id& expected) {
    if (lifted_ || fd_.valid()) return -EINVAL;
    // Read access is enough to change the mode of one's own file, and a FIFO
    // swapped in must not block the open.
    if (int r = open_at(dir_fd, name, O_RDONLY | O_NONBLOCK, 0, fd_)) return r;
    node_status st;
    if (int r = status_of(fd_.get(), st)) return r;
    if (st.kind != node_kind::regular || !same_file(st.id(), expected)) return -ESTALE;
    mode_ = static_cast<mode_t>(st.mode & 07777);
    if (int r = set_mode(fd_.get(), mode_ | S_IWUSR)) return r;
    lifted_ = true;
    return 0;
}

std::string error_text(int err) {
    if (err < 0) err = -err;
    // The description itself, never translated: the job log is English.
    if (const char* text = ::strerrordesc_np(err)) return text;
    return "Unknown error " + std::to_string(err);
}

}  // namespace platform::fs
