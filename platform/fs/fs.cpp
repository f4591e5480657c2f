#include <platform/fs.h>
#include <platform/fs_syscalls.h>
#include <platform/unique_fd.h>

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace platform::fs {

namespace {

int error_of(int r) {
    return r < 0 ? -errno : 0;
}

// The folder part of path ("." for a bare name, "/" for a name under the root).
std::string parent_of(const std::string& path) {
    std::string::size_type end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;  // "a/b/" names b
    std::string::size_type cut = path.rfind('/', end - 1);
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    return path.substr(0, cut);
}

node_kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return node_kind::regular;
    if (S_ISDIR(mode)) return node_kind::directory;
    if (S_ISLNK(mode)) return node_kind::symlink;
    return node_kind::other;
}

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape_octal(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool is_under(const std::string& path, const std::string& mount_point) {
    if (mount_point == "/") return true;
    if (path.compare(0, mount_point.size(), mount_point) != 0) return false;
    return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

}  // namespace

namespace {

constexpr unsigned look_mask =
    STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_NLINK | STATX_BTIME;

void fill_status(const struct statx& sx, node_status& out) {
    out.kind = kind_of(sx.stx_mode);
    out.size = sx.stx_size;
    out.mtime_s = sx.stx_mtime.tv_sec;
    out.mode = sx.stx_mode;
    out.uid = sx.stx_uid;
    out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out.inode = sx.stx_ino;
    out.links = sx.stx_nlink;
    if (sx.stx_mask & STATX_BTIME) {
        out.stamp.has_birth = true;
        out.stamp.birth_s = sx.stx_btime.tv_sec;
        out.stamp.birth_ns = sx.stx_btime.tv_nsec;
    }
}

// The kernel's common forms of a file handle (include/linux/exportfs.h):
// FILEID_INO32_GEN, a 32-bit inode number and the generation (ext2/3/4, JFS,
// XFS with small numbers), and FILEID_INO64_GEN, a 64-bit inode number and
// the generation (XFS). Any other form is the file system's own, and its
// bytes are not read.
constexpr int handle_ino32_gen = 1;
constexpr int handle_ino64_gen = 0x81;

// The generation of the entry, from its handle, when the handle has a common
// form that names the inode number the look saw.
void generation_by_handle(int dirfd, const char* name, node_status& out) {
    int type = 0;
    std::vector<std::uint8_t> bytes;
    if (sys().file_handle(dirfd, name, type, bytes) != 0) return;
    std::uint64_t inode = 0;
    std::uint32_t generation = 0;
    if (type == handle_ino32_gen && bytes.size() == 8) {
        std::uint32_t small = 0;
        std::memcpy(&small, bytes.data(), 4);
        inode = small;
        std::memcpy(&generation, bytes.data() + 4, 4);
    } else if (type == handle_ino64_gen && bytes.size() == 12) {
        std::memcpy(&inode, bytes.data(), 8);
        std::memcpy(&generation, bytes.data() + 8, 4);
    } else {
        return;
    }
    if (inode != out.inode) return;
    out.stamp.has_generation = true;
    out.stamp.generation = generation;
}

// An overlay's file takes the birth time of its copy in the upper layer when
// it is first written (copied up), and its copy's generation: neither is the
// file's own there. An overlay has a device number of no disk (major 0), as
// tmpfs and btrfs do: only such a look asks which file system it is.
bool stamp_is_not_the_files(int fd) {
    struct statfs fs {};
    return sys().fstatfs(fd, fs) == 0 && static_cast<unsigned long>(fs.f_type) == OVERLAYFS_SUPER_MAGIC;
}

// The same for the file system of the folder that holds name relative to
// dirfd (the name's own, unless it is a mount point).
bool stamp_is_not_the_files_at(int dirfd, const std::string& name) {
    const auto slash = name.rfind('/');
    if (slash == std::string::npos && dirfd != AT_FDCWD) return stamp_is_not_the_files(dirfd);
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const int fd = sys().openat(dirfd, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    const unique_fd held(fd);
    return stamp_is_not_the_files(held.get());
}

}  // namespace

bool same_file(const file_id& a, const file_id& b) {
    if (a.device != b.device || a.inode != b.inode) return false;
    const file_stamp& x = a.stamp;
    const file_stamp& y = b.stamp;
    if (x.has_birth && y.has_birth && (x.birth_s != y.birth_s || x.birth_ns != y.birth_ns)) return false;
    if (x.has_generation && y.has_generation && x.generation != y.generation) return false;
    return true;
}

int status(const std::string& path, node_status& out) {
    return status_at(AT_FDCWD, path, out);
}

int status_of(int fd, node_status& out) {
    out = node_status{};
    struct statx sx {};
    if (int r = sys().statx(fd, "", look_mask, sx)) return r;
    fill_status(sx, out);
    if (sx.stx_dev_major == 0 && stamp_is_not_the_files(fd)) {
        out.stamp = {};
        return 0;
    }
    if (out.stamp.has_birth) return 0;
    // Asked only of a file or folder: a device's driver reads an ioctl as its own.
    if (out.kind != node_kind::regular && out.kind != node_kind::directory) return 0;
    std::uint32_t generation = 0;
    if (sys().inode_generation(fd, generation) == 0) {
        out.stamp.has_generation = true;
        out.stamp.generation = generation;
    } else {
        generation_by_handle(fd, "", out);
    }
    return 0;
}

int status_at(int dirfd, const std::string& name, node_status& out) {
    out = node_status{};
    if (name.empty() || name.find('\0') != std::string::npos) return -ENOENT;
    struct statx sx {};
    if (int r = sys().statx(dirfd, name.c_str(), look_mask, sx)) return r;
    fill_status(sx, out);
    if (sx.stx_dev_major == 0 && stamp_is_not_the_files_at(dirfd, name))
        out.stamp = {};
    else if (!out.stamp.has_birth)
        generation_by_handle(dirfd, name.c_str(), out);
    if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
        out.mount_root = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    } else if (out.kind == node_kind::directory) {
        struct statx parent {};
        if (sys().statx(dirfd, (name + "/..").c_str(), STATX_INO, parent) == 0)
            out.mount_root =
                makedev(parent.stx_dev_major, parent.stx_dev_minor) != out.device || parent.stx_ino == out.inode;
    }
    return 0;
}

int set_read_only(const std::string& path, bool read_only) {
    node_status st;
    if (int r = status(path, st)) return r;
    // A link has no write bits of its own; its target is never changed.
    if (st.kind == node_kind::symlink) return read_only ? -ELOOP : 0;
    mode_t mode = st.mode & 07777;
    mode_t wanted = read_only ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
    if (wanted == mode) return 0;
    // AT_SYMLINK_NOFOLLOW: if a link was swapped in after the look, it is refused, not followed.
    return error_of(::fchmodat(AT_FDCWD, path.c_str(), wanted, AT_SYMLINK_NOFOLLOW));
}

int sync_directory(const std::string& path) {
    // Following a link is harmless here (nothing is written) and needed: the
    // folder of a moved file may well be reached through one.
    platform::unique_fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return -errno;
    return error_of(::fsync(fd.get()));
}

void ignore_file_size_signal() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGXFSZ, SIG_IGN); });
}

namespace {

sigset_t file_size_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGXFSZ);
    return set;
}

}  // namespace

namespace {

// Set while a thread_file_size_block holds SIGXFSZ blocked on this thread.
thread_local bool thread_blocks_file_size_signal = false;

}  // namespace

// The kernel sends SIGXFSZ to the thread whose call crossed the limit: blocked
// here, it stays pending on this thread until taken with sigtimedwait.
file_size_guard::file_size_guard() {
    if (thread_blocks_file_size_signal) {
        // Blocked for the thread's life already: no call per write.
        take_signal_ = true;
        return;
    }
    const sigset_t set = file_size_signal_set();
    sigset_t old;
    if (::pthread_sigmask(SIG_BLOCK, &set, &old) == 0) blocked_here_ = sigismember(&old, SIGXFSZ) == 0;
    take_signal_ = blocked_here_;
}

file_size_guard::~file_size_guard() {
    if (!blocked_here_) return;
    const sigset_t set = file_size_signal_set();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

long file_size_guard::done(long result) {
    if (result == -EFBIG && take_signal_) {
        const sigset_t set = file_size_signal_set();
        const struct timespec now {};
        const int saved = errno;
        while (::sigtimedwait(&set, nullptr, &now) < 0 && errno == EINTR) {
        }
        errno = saved;
    }
    return result;
}

thread_file_size_block::thread_file_size_block() {
    if (thread_blocks_file_size_signal) return;
    const sigset_t set = file_size_signal_set();
    sigset_t old;
    if (::pthread_sigmask(SIG_BLOCK, &set, &old) != 0) return;
    blocked_here_ = sigismember(&old, SIGXFSZ) == 0;
    outer_ = true;
    thread_blocks_file_size_signal = true;
}

thread_file_size_block::~thread_file_size_block() {
    if (!outer_) return;
    thread_blocks_file_size_signal = false;
    if (!blocked_here_) return;
    const sigset_t set = file_size_signal_set();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

namespace {

// rename() succeeds without doing anything when both names are links to one
// file, which would leave the source name in place behind a reported move.
// The source name is then removed, unless both spellings name the very same
// entry (same folder, same name), which must never lose the file.
int drop_source_of_same_file(const std::string& from, const std::string& to) {
    struct stat a {
    }, b{};
    if (::lstat(from.c_str(), &a) != 0) return 0;  // gone, as a move leaves it
    if (::lstat(to.c_str(), &b) != 0) return -errno;
    // Another file under the old name (made after the move) is not ours; a
    // folder has one entry only.
    if (a.st_dev != b.st_dev || a.st_ino != b.st_ino || S_ISDIR(a.st_mode)) return 0;
    auto name_of = [](const std::string& path) {
        std::string::size_type end = path.size();
        while (end > 1 && path[end - 1] == '/') --end;
        const std::string::size_type cut = path.rfind('/', end - 1);
        return path.substr(cut == std::string::npos ? 0 : cut + 1, end - (cut == std::string::npos ? 0 : cut + 1));
    };
    struct stat pa {
    }, pb{};
    if (::stat(parent_of(from).c_str(), &pa) != 0 || ::stat(parent_of(to).c_str(), &pb) != 0) return -errno;
    if (pa.st_dev == pb.st_dev && pa.st_ino == pb.st_ino && name_of(from) == name_of(to)) return 0;
    return error_of(::unlinkat(AT_FDCWD, from.c_str(), 0));
}

}  // namespace

int move(const std::string& from, const std::string& to, bool replace) {
    if (from.empty() || to.empty()) return -ENOENT;
    const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0) return -errno;
    if (replace) {
        if (int r = drop_source_of_same_file(from, to)) return r;
    }
    // The rename is on disk only once the folders holding both names are.
    const std::string to_parent = parent_of(to);
    const std::string from_parent = parent_of(from);
    int r = sync_directory(to_parent);
    if (r == 0 && from_parent != to_parent) r = sync_directory(from_parent);
    return r;
}

int make_directory(const std::string& path, mode_t mode) {
    if (path.empty()) return -ENOENT;
    return error_of(::mkdir(path.c_str(), mode));
}

int remove(const std::string& path) {
    node_status st;
    if (int r = status(path, st)) return r;
    const int flags = st.kind == node_kind::directory ? AT_REMOVEDIR : 0;
    return sys().unlinkat(AT_FDCWD, path.c_str(), flags);
}

std::vector<mount_entry> parse_mountinfo(const std::string& text) {
    std::vector<mount_entry> mounts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional...] - fstype source super-options
        std::istringstream fields(line);
        std::string id, parent, dev, root, point, options, field;
        if (!(fields >> id >> parent >> dev >> root >> point >> options)) continue;
        while (fields >> field && field != "-") {
        }
        if (field != "-") continue;
        mount_entry e;
        std::string source;
        if (!(fields >> e.fs_type)) continue;
        fields >> source >> e.super_options;
        const auto colon = dev.find(':');
        if (colon == std::string::npos) continue;
        e.major = static_cast<unsigned>(std::strtoul(dev.c_str(), nullptr, 10));
        e.minor = static_cast<unsigned>(std::strtoul(dev.c_str() + colon + 1, nullptr, 10));
        e.root = unescape_octal(root);
        e.mount_point = unescape_octal(point);
        e.source = unescape_octal(source);
        mounts.push_back(std::move(e));
    }
    return mounts;
}

std::vector<mount_entry> read_mountinfo() {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return parse_mountinfo(text.str());
}

const mount_entry* mount_of(const std::vector<mount_entry>& mounts, const std::string& path) {
    const mount_entry* best = nullptr;
    // Later lines are mounted over earlier ones, so the last longest match wins.
    for (const auto& m : mounts) {
        if (!is_under(path, m.mount_point)) continue;
        if (!best || m.mount_point.size() >= best->mount_point.size()) best = &m;
    }
    return best;
}

std::string real_path(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

int volume(const std::string& path, volume_facts& out) {
    node_status st;
    if (int r = status(path, st)) return r;
    // A link (or any other non-folder) belongs to the volume of its folder.
    std::string where;
    if (st.kind == node_kind::directory) {
        where = real_path(path);
    } else {
        where = real_path(parent_of(path));
    }
    if (where.empty()) return -ENOENT;
    struct statvfs vfs {};
    if (::statvfs(where.c_str(), &vfs) != 0) return -errno;
    const auto mounts = read_mountinfo();
    const mount_entry* m = mount_of(mounts, where);
    if (!m) return -ENOENT;
    out.total_bytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    out.free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    out.serial = static_cast<std::uint32_t>(vfs.f_fsid);
    out.max_name = static_cast<std::uint32_t>(vfs.f_namemax);
    out.mount_point = m->mount_point;
    out.fs_type = m->fs_type;
    return 0;
}

int private_temp_folder(const std::string& runtime_dir, const std::string& base, const std::string& prefix, uid_t uid,
                        std::string& out) {
    out.clear();
    auto acceptable = [uid](const std::string& dir) {
        struct stat st {};
        return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
               (st.st_mode & 07777) == 0700;
    };
    // Without its trailing "/": lstat("link/") would look through a link.
    std::string runtime = runtime_dir;
    while (runtime.size() > 1 && runtime.back() == '/') runtime.pop_back();
    if (!runtime.empty() && runtime[0] == '/' && acceptable(runtime)) {
        out = runtime == "/" ? runtime : runtime + "/";
        return 0;
    }
    if (base.empty()) return -ENOENT;  // no fall-back
    std::string dir = base;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    dir += (dir == "/" ? "" : "/");
    // The prefix names one folder below base, never a path of its own.
    if (prefix.find('/') != std::string::npos || prefix.find('\0') != std::string::npos) return -EINVAL;
    dir += prefix + std::to_string(uid);
    if (::mkdir(dir.c_str(), 0700) == 0) {
        // The umask may have taken bits away; the folder is ours, so set them.
        if (::fchmodat(AT_FDCWD, dir.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
    } else if (errno != EEXIST) {
        return -errno;
    }
    if (!acceptable(dir)) return -EPERM;
    out = dir + "/";
    return 0;
}

bool is_folder_following_links(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uid_t real_user_id() {
    return ::getuid();
}

uid_t effective_user_id() {
    return ::geteuid();
}

std::string executable_path() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer)) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string current_directory() {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? std::string(cwd.get()) : std::string();
}

}  // namespace platform::fs
