#include <platform/volume.h>

#include <platform/fs.h>
#include <platform/fs_at.h>
#include <platform/fs_syscalls.h>

#include <kdbase/seam.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {

namespace {

kdbase::seam<volume_resolver, system_volume_resolver> resolvers;

// The largest size a file of bits bits may have, cut by the process's limit.
std::uint64_t largest_size(long bits) {
    if (bits <= 1) return 0;
    // Bits of a signed size: the largest size is 2^(bits-1) - 1.
    std::uint64_t largest = bits >= 64 ? static_cast<std::uint64_t>(INT64_MAX) : (std::uint64_t{1} << (bits - 1)) - 1;
    // The process's own file-size limit cuts it further.
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
        static_cast<std::uint64_t>(rl.rlim_cur) < largest)
        largest = static_cast<std::uint64_t>(rl.rlim_cur);
    return largest;
}

// A small text file of sysfs, read from its start.
int read_small(int fd, std::string& out) {
    char buffer[256];
    const long n = fs::sys().pread(fd, buffer, sizeof buffer - 1, 0);
    if (n < 0) return static_cast<int>(n);
    out.assign(buffer, static_cast<std::size_t>(n));
    return 0;
}

// A text file of procfs, whole.
int read_text(int fd, std::string& out) {
    out.clear();
    char buffer[4096];
    for (;;) {
        const long n = fs::sys().pread(fd, buffer, sizeof buffer, static_cast<std::int64_t>(out.size()));
        if (n < 0) return static_cast<int>(n);
        if (n == 0 || out.size() > (1u << 20)) return 0;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

bool parse_count(const std::string& text, std::uint64_t& out) {
    out = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (out > (UINT64_MAX - 9) / 10) return false;
        out = out * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    return i > 0 && (i == text.size() || text[i] == '\n');
}

// The kernel's name of the block device that holds fd's file system (as
// /sys/fs/ext4/ names it: "sda1", "loop0", "dm-0").
int device_name(int fd, std::string& out) {
    struct stat st {};
    if (const int r = fs::sys().fstat(fd, st)) return r;
    const std::string uevent =
        "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) + "/uevent";
    unique_fd file;
    if (const int r = fs::open_at(AT_FDCWD, uevent, O_RDONLY, 0, file)) return r == -ENOENT ? -EOPNOTSUPP : r;
    std::string text;
    if (const int r = read_small(file.get(), text)) return r;
    const std::string key = "DEVNAME=";
    std::size_t at = text.find(key);
    if (at != 0) at = text.find("\n" + key);
    if (at == std::string::npos) return -EOPNOTSUPP;
    at = text.find(key, at) + key.size();
    out = text.substr(at, text.find('\n', at) - at);
    // The kernel writes a "/" of a device name as "!" in sysfs names.
    for (char& c : out)
        if (c == '/') c = '!';
    if (out.empty() || out == "." || out == "..") return -EOPNOTSUPP;
    return 0;
}

}  // namespace

std::uint64_t max_file_size(const std::string& path) {
    return largest_size(::pathconf(path.c_str(), _PC_FILESIZEBITS));
}

std::uint64_t max_file_size_of(int fd) {
    return largest_size(::fpathconf(fd, _PC_FILESIZEBITS));
}

int settle_journal(int fd) {
    if (const int r = fs::sys().syncfs(fd)) return r;
    struct statfs sfs {};
    if (const int r = fs::sys().fstatfs(fd, sfs)) return r;
    if (static_cast<unsigned long>(sfs.f_type) != EXT4_SUPER_MAGIC) {
        bool journal = false;
        if (const int r = keeps_journal(fd, journal)) return r;
        return journal ? -EOPNOTSUPP : 0;
    }
    return fs::sys().journal_checkpoint(fd);
}

int keeps_journal(int fd, bool& out) {
    out = false;
    struct statfs sfs {};
    if (const int r = fs::sys().fstatfs(fd, sfs)) return r;
    switch (static_cast<unsigned long>(sfs.f_type)) {
        case XFS_SUPER_MAGIC:
        case 0x3153464AUL:  // JFS
        case 0x5346544EUL:  // NTFS: its $LogFile
        case REISERFS_SUPER_MAGIC:
            out = true;
            return 0;
        case EXT4_SUPER_MAGIC:
            break;
        default:
            return 0;
    }
    // ext2/3/4 share a magic; one with a journal has a journal thread, whose
    // id sysfs shows ("<none>" without a journal).
    std::string name;
    if (const int r = device_name(fd, name)) return r;
    unique_fd task;
    if (const int r = fs::open_at(AT_FDCWD, "/sys/fs/ext4/" + name + "/journal_task", O_RDONLY, 0, task)) {
        if (r != -ENOENT) return r;
        // A kernel that does not show it: ext3 and ext4 have one by default.
        out = true;
        return 0;
    }
    std::string text;
    if (const int r = read_small(task.get(), text)) return r;
    out = !text.empty() && text[0] >= '0' && text[0] <= '9';
    return 0;
}

int journals_file_contents(int fd, bool& out) {
    out = false;
    struct statfs sfs {};
    if (const int r = fs::sys().fstatfs(fd, sfs)) return r;
    if (static_cast<unsigned long>(sfs.f_type) != EXT4_SUPER_MAGIC) return 0;
    // The options in force, one a line, those taken from the volume's own
    // defaults (tune2fs -o journal_data) included, which the mount table
    // does not show.
    std::string name;
    if (const int r = device_name(fd, name); r != 0 && r != -EOPNOTSUPP) return r;
    if (!name.empty()) {
        unique_fd file;
        const int r = fs::open_at(AT_FDCWD, "/proc/fs/ext4/" + name + "/options", O_RDONLY, 0, file);
        if (r != 0 && r != -ENOENT) return r;
        if (r == 0) {
            std::string text;
            if (const int read = read_text(file.get(), text)) return read;
            out = ("\n" + text).find("\ndata=journal\n") != std::string::npos;
            return 0;
        }
    }
    // A kernel that does not show them: the mount table's options.
    struct stat st {};
    if (const int r = fs::sys().fstat(fd, st)) return r;
    // Every mount of one file system shows the same options of its own.
    for (const auto& m : fs::read_mountinfo()) {
        if (m.major != major(st.st_dev) || m.minor != minor(st.st_dev)) continue;
        std::size_t at = 0;
        while (at <= m.super_options.size()) {
            const std::size_t end = std::min(m.super_options.find(',', at), m.super_options.size());
            if (m.super_options.compare(at, end - at, "data=journal") == 0) out = true;
            at = end + 1;
        }
        return 0;
    }
    return 0;
}

int keeps_removed_names(int fd, bool& out) {
    out = false;
    struct statfs sfs {};
    if (const int r = fs::sys().fstatfs(fd, sfs)) return r;
    switch (static_cast<unsigned long>(sfs.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
            return 0;
        default:
            out = true;
            return 0;
    }
}

int holds_inline_data(int fd, bool& out) {
    out = false;
    struct statfs sfs {};
    if (const int r = fs::sys().fstatfs(fd, sfs)) return r;
    if (static_cast<unsigned long>(sfs.f_type) != EXT4_SUPER_MAGIC) return 0;
    // EXT4_INLINE_DATA_FL, which FS_IOC_GETFLAGS shows (linux/fs.h does not name it).
    constexpr unsigned inline_data_flag = 0x10000000u;
    unsigned flags = 0;
    if (const int r = fs::sys().inode_flags(fd, flags)) return r;
    out = (flags & inline_data_flag) != 0;
    return 0;
}

int reserve_pool_bytes(int fd, std::uint64_t& out) {
    out = 0;
    struct statfs sfs {};
    if (const int r = fs::sys().fstatfs(fd, sfs)) return r;
    if (static_cast<unsigned long>(sfs.f_type) != XFS_SUPER_MAGIC) return 0;
    std::uint32_t block_size = 0;
    std::uint64_t data_blocks = 0;
    if (const int r = fs::sys().xfs_geometry(fd, block_size, data_blocks)) return r;
    std::uint64_t blocks = 0;
    if (const int r = fs::sys().reserve_pool(fd, blocks)) {
        if (r != -EPERM && r != -EACCES) return r;
        blocks = std::min<std::uint64_t>(data_blocks / 20, 8192);
    }
    out = blocks * block_size;
    return 0;
}

namespace {

// The record is an empty file whose name holds the value: it takes no data
// block (a block it held back would stay free and out of the fill's reach).
const std::string reserve_record = "reserved_clusters_";

// The reserve setting of the ext4 file system that holds fd.
int open_reserve_setting(int fd, unique_fd& out) {
    struct statfs sfs {};
    if (const int r = fs::sys().fstatfs(fd, sfs)) return r;
    if (static_cast<unsigned long>(sfs.f_type) != EXT4_SUPER_MAGIC) return -EOPNOTSUPP;
    std::string name;
    if (const int r = device_name(fd, name)) return r;
    const std::string path = "/sys/fs/ext4/" + name + "/reserved_clusters";
    if (const int r = fs::open_at(AT_FDCWD, path, O_RDWR, 0, out)) return r == -ENOENT ? -EOPNOTSUPP : r;
    return 0;
}

int read_count(int fd, std::uint64_t& out) {
    std::string text;
    if (const int r = read_small(fd, text)) return r;
    return parse_count(text, out) ? 0 : -EINVAL;
}

int write_count(int fd, std::uint64_t value) {
    const std::string text = std::to_string(value);
    const long w = fs::sys().pwrite(fd, text.data(), text.size(), 0);
    if (w < 0) return static_cast<int>(w);
    return static_cast<std::size_t>(w) == text.size() ? 0 : -EIO;
}

}  // namespace

ext4_reserve_lift::~ext4_reserve_lift() {
    restore();
}

int ext4_reserve_lift::lift(int fd, int record_folder) {
    if (lifted_ || setting_.valid()) return -EINVAL;
    unique_fd setting;
    if (const int r = open_reserve_setting(fd, setting)) return r;
    std::uint64_t old = 0;
    if (const int r = read_count(setting.get(), old)) return r;
    old_ = old;
    if (old == 0) return 0;
    // The old value is kept on the volume first: a process killed before
    // its restore leaves it where the next one finds it.
    unique_fd folder;
    record_name_ = reserve_record + std::to_string(old);
    if (record_folder >= 0) {
        if (const int r = fs::duplicate(record_folder, folder)) return r;
        unique_fd record;
        if (const int r =
                fs::open_at(folder.get(), record_name_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, record))
            return r;
    }
    if (const int r = write_count(setting.get(), 0)) {
        if (folder.valid()) fs::remove_at(folder.get(), record_name_, false);
        return r;
    }
    setting_ = std::move(setting);
    record_folder_ = std::move(folder);
    lifted_ = true;
    return 0;
}

int ext4_reserve_lift::restore() {
    if (!lifted_) return 0;
    lifted_ = false;
    const int r = write_count(setting_.get(), old_);
    setting_.reset();
    // The record goes once the value is back (a failed restore keeps it for
    // the next clean).
    if (r == 0 && record_folder_.valid()) fs::remove_at(record_folder_.get(), record_name_, false);
    record_folder_.reset();
    return r;
}

bool ext4_reserve_lift::record_value(const std::string& name, std::uint64_t& value) {
    return name.size() > reserve_record.size() && name.compare(0, reserve_record.size(), reserve_record) == 0 &&
           parse_count(name.substr(reserve_record.size()), value);
}

int ext4_reserve_lift::put_back(int record_folder, const std::string& record_name) {
    std::uint64_t value = 0;
    if (!record_value(record_name, value)) return -EINVAL;
    unique_fd setting;
    if (const int r = open_reserve_setting(record_folder, setting)) return r;
    // A reserve that is not 0 was set since (a remount, the administrator).
    std::uint64_t now = 0;
    if (const int r = read_count(setting.get(), now)) return r;
    if (now == 0 && value != 0) {
        if (const int r = write_count(setting.get(), value)) return r;
    }
    return fs::remove_at(record_folder, record_name, false);
}

std::string system_volume_resolver::device_of(const std::string& volume) {
    if (volume.empty() || volume[0] != '/') return {};
    struct stat st {};
    if (::stat(volume.c_str(), &st) != 0) return {};
    if (S_ISBLK(st.st_mode)) return fs::real_path(volume);
    if (!S_ISDIR(st.st_mode)) return {};
    const std::string real = fs::real_path(volume);
    if (real.empty()) return {};
    // Only the mount point itself names a volume, never a folder inside one;
    // the last entry of a mount point is the one on top.
    std::string source;
    for (const auto& e : fs::read_mountinfo())
        if (e.mount_point == real && e.major == major(st.st_dev) && e.minor == minor(st.st_dev)) source = e.source;
    if (source.empty() || source[0] != '/') return {};
    // The source is only the text the mounting program passed: it names the
    // volume only when it is the very device the file system lives on.
    struct stat ds {};
    if (::stat(source.c_str(), &ds) != 0 || !S_ISBLK(ds.st_mode) || ds.st_rdev != st.st_dev) return {};
    return fs::real_path(source);
}

void set_volume_resolver(volume_resolver* resolver) {
    resolvers.install(resolver);
}

std::string resolve_volume_device(const std::string& volume) {
    return resolvers.current().device_of(volume);
}

}  // namespace platform
