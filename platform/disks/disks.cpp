#include <platform/disks.h>

#include <blkid.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>
#include <system_error>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <fcntl.h>

#include <platform/fs_at.h>

#include <kdbase/seam.h>

namespace platform {

namespace {

namespace sfs = std::filesystem;

kdbase::seam<disk_source> sources;

std::string trimmed(std::string s) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t lead = 0;
    while (lead < s.size() && blank(static_cast<unsigned char>(s[lead]))) ++lead;
    return s.substr(lead);
}

// One small sysfs attribute, trimmed; empty when missing.
std::string attribute(const sfs::path& file) {
    std::ifstream in(file);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return trimmed(std::move(text));
}

bool present(const sfs::path& p) {
    std::error_code ec;
    return sfs::exists(p, ec);
}

// "8:1" -> dev_t; 0 when malformed.
std::uint64_t parse_dev(const std::string& text) {
    unsigned major = 0, minor = 0;
    if (std::sscanf(text.c_str(), "%u:%u", &major, &minor) != 2) return 0;
    return makedev(major, minor);
}

std::string dev_text(std::uint64_t device) {
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

bool starts_with_digit_after(const std::string& name, std::string_view prefix) {
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           std::isdigit(static_cast<unsigned char>(name[prefix.size()])) != 0;
}

// Label and file-system type by libblkid, which opens the node read-only.
// A node that cannot be opened (no rights, no medium) simply has neither.
void probe_label(const std::string& node, std::string& label, std::string& type) {
    blkid_probe pr = blkid_new_probe_from_filename(node.c_str());
    if (!pr) return;
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE);
    if (blkid_do_safeprobe(pr) == 0) {
        const char* value = nullptr;
        if (blkid_probe_lookup_value(pr, "LABEL", &value, nullptr) == 0 && value) label = value;
        if (blkid_probe_lookup_value(pr, "TYPE", &value, nullptr) == 0 && value) type = value;
    }
    blkid_free_probe(pr);
}

// The whole disks under a device folder of sysfs: a partition belongs to the
// folder above it; a device-mapper or md device to its slaves.
void disks_below(const sfs::path& dir, int depth, std::set<std::string>& out) {
    if (depth > 16) return;  // sysfs has no cycles; this only bounds a broken tree
    sfs::path disk = dir;
    if (present(dir / "partition")) disk = dir.parent_path();
    std::error_code ec;
    bool has_slaves = false;
    for (sfs::directory_iterator it(disk / "slaves", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code rc;
        const sfs::path slave = sfs::canonical(it->path(), rc);
        if (rc) continue;
        has_slaves = true;
        disks_below(slave, depth + 1, out);
    }
    if (!has_slaves) out.insert(disk.filename().string());
}

// The block device a mount table entry names as its source, by the node's st_rdev.
std::uint64_t source_device(const fs::mount_entry& m) {
    struct stat st {};
    if (m.source.empty() || m.source[0] != '/' || ::stat(m.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return 0;
    return st.st_rdev;
}

bool is_under(const std::string& path, const std::string& folder) {
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool pseudo_fs(const std::string& type) {
    // Never destroyed, as below: a read of the lists may still run on a thread
    // the program left behind at its end.
    static const auto& types = *new std::set<std::string, std::less<>>{
        "proc",     "sysfs",           "cgroup",      "cgroup2",    "devpts",      "devtmpfs",
        "mqueue",   "debugfs",         "tracefs",     "securityfs", "pstore",      "bpf",
        "configfs", "fusectl",         "hugetlbfs",   "autofs",     "binfmt_misc", "efivarfs",
        "overlay",  "squashfs",        "nsfs",        "rpc_pipefs", "ramfs",       "selinuxfs",
        "nfsd",     "fuse.gvfsd-fuse", "fuse.portal", "fuse.lxcfs",
    };
    return types.count(type) != 0;
}

// A tmpfs the system keeps for itself, as opposed to one a person mounted to keep files on.
bool system_tmpfs(const fs::mount_entry& m) {
    if (m.fs_type != "tmpfs") return false;
    for (const char* folder : {"/dev", "/run", "/sys", "/proc", "/tmp", "/var"})
        if (is_under(m.mount_point, folder)) return true;
    return false;
}

}  // namespace

std::vector<fs::mount_entry> data_mounts(const std::vector<fs::mount_entry>& mounts) {
    std::vector<fs::mount_entry> out;
    for (const auto& m : mounts) {
        if (m.mount_point.empty() || m.mount_point[0] != '/' || pseudo_fs(m.fs_type) || system_tmpfs(m)) continue;
        // A later mount on the same point hides the earlier one.
        std::erase_if(out, [&](const fs::mount_entry& e) { return e.mount_point == m.mount_point; });
        out.push_back(m);
    }
    return out;
}

std::vector<mounted_volume> list_data_volumes() {
    if (disk_source* source = sources.installed()) return source->data_volumes();
    std::vector<mounted_volume> out;
    for (const auto& m : data_mounts(fs::read_mountinfo())) {
        struct stat st {};
        if (::stat(m.mount_point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;  // a file bind-mounted
        // Something mounted over a parent folder hides this mount (btrfs roots have their own numbers).
        if (m.major != 0 && st.st_dev != makedev(m.major, m.minor)) continue;
        struct statvfs vfs {};
        if (::statvfs(m.mount_point.c_str(), &vfs) != 0) continue;
        mounted_volume v;
        v.mount_point = m.mount_point;
        v.source = m.source;
        v.device = st.st_dev;
        v.fs_type = m.fs_type;
        v.total_bytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
        v.free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        if (source_device(m) != 0) {
            std::string type;
            probe_label(m.source, v.label, type);
        }
        out.push_back(std::move(v));
    }
    return out;
}

namespace {

// One device folder of sysfs as a list entry; false for what is not listed
// (RAM disks, unbacked loop devices, drives without a medium).
bool read_entry(const sfs::path& dir, const std::string& dev_root, block_device& d) {
    d.name = dir.filename().string();
    d.whole_disk = !present(dir / "partition");
    const sfs::path disk_dir = d.whole_disk ? dir : dir.parent_path();
    d.disk = disk_dir.filename().string();
    // RAM disks and compressed RAM swap hold nothing to wipe; an unbacked loop device is empty.
    if (starts_with_digit_after(d.disk, "ram") || starts_with_digit_after(d.disk, "zram")) return false;
    if (starts_with_digit_after(d.disk, "loop") && attribute(disk_dir / "loop/backing_file").empty()) return false;
    d.device = parse_dev(attribute(dir / "dev"));
    // A drive without a medium (an empty card reader) has size 0 and nothing to choose.
    d.size_bytes = std::strtoull(attribute(dir / "size").c_str(), nullptr, 10) * 512;
    if (d.device == 0 || d.size_bytes == 0) return false;
    std::string devname;
    std::ifstream uevent(dir / "uevent");
    for (std::string line; std::getline(uevent, line);)
        if (line.rfind("DEVNAME=", 0) == 0) devname = line.substr(8);
    if (devname.empty()) {
        devname = d.name;  // sysfs writes '/' in a kernel name as '!'
        std::replace(devname.begin(), devname.end(), '!', '/');
    }
    d.node = dev_root + "/" + devname;
    d.model = attribute(disk_dir / "device/model");
    d.read_only = attribute(dir / "ro") == "1";
    d.removable = attribute(disk_dir / "removable") == "1";
    std::error_code ec;
    for (sfs::directory_iterator it(dir / "holders", ec), end; !ec && it != end; it.increment(ec))
        d.holders.push_back(it->path().filename().string());
    std::sort(d.holders.begin(), d.holders.end());
    return true;
}

// The kernel refuses an exclusive open of a device that is mounted, swapped
// on or claimed by another program (and of a disk with such a partition).
// Only read access is asked; nothing is written.
bool claimed(const block_device& d) {
    struct stat st {};
    if (::stat(d.node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != d.device) return false;
    unique_fd fd;
    return fs::open_at(AT_FDCWD, d.node, O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0, fd) == -EBUSY;
}

void add_unique(std::vector<std::string>& to, const std::vector<std::string>& from) {
    for (const auto& s : from)
        if (std::find(to.begin(), to.end(), s) == to.end()) to.push_back(s);
}

}  // namespace

std::vector<block_device> list_block_devices(const std::string& sys_root, const std::string& dev_root,
                                             const std::vector<fs::mount_entry>& mounts) {
    std::vector<block_device> out;
    std::error_code ec;
    for (sfs::directory_iterator it(sfs::path(sys_root) / "class/block", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code rc;
        const sfs::path dir = sfs::canonical(it->path(), rc);
        if (rc) continue;
        block_device d;
        if (!read_entry(dir, dev_root, d)) continue;
        d.name = it->path().filename().string();
        probe_label(d.node, d.label, d.fs_type);
        d.busy = claimed(d);
        out.push_back(std::move(d));
    }
    // Where each device is mounted, by device identity: the mount table's
    // number, or for file systems with numbers of their own (btrfs) the node
    // that the mount names as its source.
    for (const auto& m : mounts) {
        const std::uint64_t number = m.major != 0 ? makedev(m.major, m.minor) : source_device(m);
        for (auto& d : out)
            if (number != 0 && d.device == number) add_unique(d.mount_points, {m.mount_point});
    }
    // A disk is as tied up as its partitions.
    for (auto& disk : out) {
        if (!disk.whole_disk) continue;
        for (const auto& part : out) {
            if (part.whole_disk || part.disk != disk.name) continue;
            add_unique(disk.mount_points, part.mount_points);
            add_unique(disk.holders, part.holders);
            disk.busy = disk.busy || part.busy;
        }
        std::sort(disk.holders.begin(), disk.holders.end());
    }
    std::sort(out.begin(), out.end(), [](const block_device& a, const block_device& b) { return a.name < b.name; });
    return out;
}

std::vector<block_device> list_block_devices() {
    if (disk_source* source = sources.installed()) return source->block_devices();
    return list_block_devices("/sys", "/dev", fs::read_mountinfo());
}

bool find_block_device(const std::string& node, block_device& out) {
    if (disk_source* source = sources.installed()) {
        for (auto& d : source->block_devices())
            if (d.node == node) {
                out = std::move(d);
                return true;
            }
        return false;
    }
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    std::error_code ec;
    const sfs::path dir = sfs::canonical(sfs::path("/sys/dev/block") / dev_text(st.st_rdev), ec);
    block_device d;
    if (ec || !read_entry(dir, "/dev", d)) return false;
    d.node = node;
    out = std::move(d);
    return true;
}

std::vector<std::string> whole_disks_of(std::uint64_t device, const std::string& sys_root) {
    std::error_code ec;
    const sfs::path dir = sfs::canonical(sfs::path(sys_root) / "dev/block" / dev_text(device), ec);
    if (ec) return {};
    std::set<std::string> disks;
    disks_below(dir, 0, disks);
    return {disks.begin(), disks.end()};
}

namespace {

const fs::mount_entry* mount_with_device(const std::vector<fs::mount_entry>& mounts, std::uint64_t device) {
    for (const auto& m : mounts)
        if (makedev(m.major, m.minor) == device) return &m;
    return nullptr;
}

std::vector<std::string> disks_of_source(const fs::mount_entry* m) {
    const std::uint64_t source = m ? source_device(*m) : 0;
    return source != 0 ? whole_disks_of(source, "/sys") : std::vector<std::string>{};
}

// The disks of a block device node, or of the file system that holds the entry
// at path (a link itself, never its target).
std::vector<std::string> disks_holding(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    if (S_ISBLK(st.st_mode)) return whole_disks_of(st.st_rdev);
    if (major(st.st_dev) != 0) return whole_disks_of(st.st_dev, "/sys");
    const auto mounts = fs::read_mountinfo();
    if (const fs::mount_entry* m = mount_with_device(mounts, st.st_dev)) return disks_of_source(m);
    // btrfs numbers each subvolume's files apart from what the mount table
    // shows: take the mount that holds the entry, by its resolved folder.
    std::string folder = path;
    if (S_ISLNK(st.st_mode)) {
        folder = sfs::path(path).parent_path().string();
        if (folder.empty()) folder = ".";
    }
    const std::string where = fs::real_path(folder);
    return where.empty() ? std::vector<std::string>{} : disks_of_source(fs::mount_of(mounts, where));
}

}  // namespace

std::vector<std::string> whole_disks_of(std::uint64_t device) {
    // An anonymous device (btrfs, tmpfs, network) has no sysfs entry: take the
    // block device its mount names as source, when there is one.
    if (major(device) == 0) {
        const auto mounts = fs::read_mountinfo();
        return disks_of_source(mount_with_device(mounts, device));
    }
    return whole_disks_of(device, "/sys");
}

std::vector<std::string> mount_points_on(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
    // A whole disk is also held by what is mounted from its partitions and
    // from volumes built on it.
    std::error_code ec;
    const sfs::path own = sfs::canonical(sfs::path("/sys/dev/block") / dev_text(st.st_rdev), ec);
    const bool whole = !ec && !present(own / "partition");
    const std::string name = ec ? std::string() : own.filename().string();
    std::vector<std::string> out;
    for (const auto& m : fs::read_mountinfo()) {
        const std::uint64_t dev = makedev(m.major, m.minor);
        bool on = dev == st.st_rdev;
        if (!on && whole && major(dev) != 0) {
            const auto disks = whole_disks_of(dev, "/sys");
            on = std::find(disks.begin(), disks.end(), name) != disks.end();
        }
        if (on && std::find(out.begin(), out.end(), m.mount_point) == out.end()) out.push_back(m.mount_point);
    }
    return out;
}

const std::vector<std::string>& root_disks() {
    // Never destroyed: a check of a drive may still run on a thread the
    // program left behind at its end, after the exit handlers.
    static const auto& disks = *new std::vector<std::string>(disks_holding("/"));
    return disks;
}

bool is_on_disks(const std::string& path, const std::vector<std::string>& disks) {
    if (disks.empty()) return false;
    const auto found = disks_holding(path);
    return std::any_of(found.begin(), found.end(),
                       [&](const std::string& d) { return std::find(disks.begin(), disks.end(), d) != disks.end(); });
}

void set_disk_source(disk_source* source) {
    sources.install(source);
}

}  // namespace platform
