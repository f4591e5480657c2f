#pragma once
// The machine's disks and mounted volumes as a person sees them, and the
// disks that hold the root file system. Read from /proc/self/mountinfo,
// /sys/class/block and libblkid; never by opening a device for writing.
// Paths and names are file-system bytes. Results never throw; an unreadable
// source gives an empty list.
#include <platform/fs.h>

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct block_device {
    std::string name;          // kernel name: "sda", "sda1", "nvme0n1p2", "loop3"
    std::string node;          // "/dev/sda1"
    std::uint64_t device = 0;  // dev_t of the node
    bool whole_disk = false;   // a disk, not a partition
    std::string disk;          // the whole disk a partition belongs to (its own name for a disk)
    std::uint64_t size_bytes = 0;
    std::string label;    // file-system label (libblkid), may be empty
    std::string fs_type;  // "ext4", "vfat", ... (libblkid), may be empty
    std::string model;    // the disk's model (sysfs), may be empty
    bool read_only = false;
    bool removable = false;
    // What keeps it from being wiped now. A disk counts what its partitions have.
    std::vector<std::string> mount_points;  // where its file systems are mounted
    std::vector<std::string> holders;       // kernel names of devices built on it (device mapper, RAID)
    bool busy = false;                      // an exclusive open is refused (mounted, swap, claimed)
};

struct mounted_volume {
    std::string mount_point;   // "/media/usb"
    std::string source;        // "/dev/sdb1", or the source text for a non-block file system
    std::uint64_t device = 0;  // st_dev of the mount root
    std::string fs_type;
    std::string label;  // may be empty
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;
};

// Whole disks and partitions; no RAM disks, no loop devices without a backing file.
std::vector<block_device> list_block_devices();
// Mounted file systems that hold user data (no proc, sysfs, cgroup, devpts, system tmpfs,
// overlay, squashfs and the like), one entry per mount point.
std::vector<mounted_volume> list_data_volumes();

// The whole disks (kernel names) under a device number, following partitions,
// device mapper and md parents through /sys; empty for a device without disks.
std::vector<std::string> whole_disks_of(std::uint64_t device);
// Where the file systems on a block device node are mounted: the device's
// own, and for a whole disk those of its partitions and of volumes built on
// it (by device number, from this process's mount table). Empty for a path
// that is no block device.
std::vector<std::string> mount_points_on(const std::string& device);
// The whole disks under the file system mounted at "/", computed once.
const std::vector<std::string>& root_disks();
// True when path is a block device node of one of disks (whole or partition),
// or a path whose file system lives on one of them; by device identity, never
// by text. A missing path gives false.
bool is_on_disks(const std::string& path, const std::vector<std::string>& disks);

// The block device a node names ("/dev/sdb"), as the list gives it; false when
// the node is no listed device.
bool find_block_device(const std::string& node, block_device& out);

// The same walks over another sysfs, /dev and mount table (tests use a
// made-up tree); the seam below is not consulted. Only a real block node is
// tried for an exclusive open.
std::vector<block_device> list_block_devices(const std::string& sys_root, const std::string& dev_root,
                                             const std::vector<fs::mount_entry>& mounts);
std::vector<std::string> whole_disks_of(std::uint64_t device, const std::string& sys_root);
// The entries of a mount table that can hold user data: no pseudo or virtual
// file systems, no tmpfs of the system (below /dev, /run, /sys, /proc, /tmp,
// /var); one per mount point, the one mounted last.
std::vector<fs::mount_entry> data_mounts(const std::vector<fs::mount_entry>& mounts);

// Tests: replace the two lists (nullptr restores the machine's). The caller keeps it alive.
class disk_source {
public:
    virtual ~disk_source() = default;
    virtual std::vector<block_device> block_devices() = 0;
    virtual std::vector<mounted_volume> data_volumes() = 0;
};
void set_disk_source(disk_source* source);

}  // namespace platform
