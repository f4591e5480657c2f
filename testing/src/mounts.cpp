/*
 * Gives tests real filesystems: a private mount namespace, tmpfs mounts, and loop_image.
 * loop_image makes a sparse image file, formats it by running mkfs, attaches it to a free loop
 * device, optionally behind an MBR partition table, and mounts it. The order of calls is
 * construct, format, attach, mount. The destructor unmounts and then detaches, and each step does
 * nothing when its state is already empty. attached_image chains these steps and returns null with
 * a reason in why.
 */
#include <kdtest/mounts.h>

#include <kdtest/process.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kdtest {

// The first call's outcome is kept in static variables, so unshare runs at most once per process
// and later calls only copy the stored reason. Making / recursively private stops test mounts from
// propagating out of the namespace.
bool private_mounts(std::string& why) {
    static int state = 0;  // 0 untried, 1 done, -1 failed
    static std::string reason;
    if (state == 0) {
        if (!is_root()) {
            reason = "needs root (loop devices and mounts in a private mount namespace)";
            state = -1;
        } else if (::unshare(CLONE_NEWNS) != 0) {
            reason = std::string("unshare(CLONE_NEWNS) failed: ") + std::strerror(errno);
            state = -1;
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            reason = std::string("cannot make mounts private: ") + std::strerror(errno);
            state = -1;
        } else {
            state = 1;
        }
    }
    why = reason;
    return state == 1;
}

bool mount_tmpfs(const std::string& where, std::uint64_t size, std::string& why) {
    const std::string options = "size=" + std::to_string(size);
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return false;
    }
    return true;
}

loop_image::loop_image(const std::string& image, std::uint64_t size) : image_(image) {
    const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // ftruncate on the freshly truncated file makes a sparse image of size bytes.
    const bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (fd >= 0) ::close(fd);
    if (!sized) throw std::runtime_error("cannot make image " + image);
}

loop_image::~loop_image() {
    unmount();
    detach();
}

// -F allows a plain file as the target, and -m 0 reserves no blocks. The -E options initialise
// inode tables and the journal during formatting rather than after mount. A zero or empty argument
// keeps the mkfs default, and the image path goes last.
bool loop_image::format_ext4(std::string& why, unsigned block_size, const std::string& features,
                             unsigned inode_size) {
    std::vector<std::string> argv{"/usr/sbin/mkfs.ext4", "-q", "-F", "-m", "0", "-E",
                                  "lazy_itable_init=0,lazy_journal_init=0"};
    if (block_size != 0) {
        argv.push_back("-b");
        argv.push_back(std::to_string(block_size));
    }
    if (!features.empty()) {
        argv.push_back("-O");
        argv.push_back(features);
    }
    if (inode_size != 0) {
        argv.push_back("-I");
        argv.push_back(std::to_string(inode_size));
    }
    argv.push_back(image_);
    // run_program discards mkfs output and returns -1 when the program cannot start, so a missing
    // mkfs and a failed one look the same.
    if (run_program(argv) != 0) {
        why = "mkfs.ext4 failed or is missing";
        return false;
    }
    return true;
}

bool loop_image::format_xfs(std::string& why) {
    // -K: no discard, so that the sparse image stays sparse.
    if (run_program({"/usr/sbin/mkfs.xfs", "-q", "-f", "-K", image_}) != 0) {
        why = "mkfs.xfs failed or is missing (xfsprogs)";
        return false;
    }
    fs_type_ = "xfs";
    return true;
}

bool loop_image::attach(std::string& why) {
    return attach(why, false);
}

// Each pair is (first sector, sector count) in 512-byte sectors; for example, {2048, 4096} starts
// at 1 MiB and is 2 MiB long. The table is written to sector 0, the image is attached with
// partition scanning, and partitions the scan missed are added through BLKPG. On failure the
// device is detached again.
bool loop_image::attach_partitioned(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& partitions,
                                    std::string& why) {
    if (partitions.size() > 4) throw std::runtime_error("an MBR holds four partitions");
    unsigned char mbr[512] = {};
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        // Entry i is at byte 446 + 16*i, and byte 4 is the type. Bytes 8 and 12 take start and
        // length as little-endian 32-bit values, written byte by byte so host byte order does not
        // matter.
        unsigned char* e = mbr + 446 + 16 * i;
        e[4] = 0x83;  // Linux; the CHS fields stay zero, readers use the LBA ones
        for (int b = 0; b < 4; ++b) {
            e[8 + b] = static_cast<unsigned char>(partitions[i].first >> (8 * b));
            e[12 + b] = static_cast<unsigned char>(partitions[i].second >> (8 * b));
        }
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    const int ifd = ::open(image_.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = ifd >= 0 && ::pwrite(ifd, mbr, sizeof mbr, 0) == static_cast<ssize_t>(sizeof mbr);
    if (ifd >= 0) ::close(ifd);
    if (!written) throw std::runtime_error("cannot write a partition table to " + image_);
    if (!attach(why, true)) return false;
    const int fd = ::open(device_.c_str(), O_RDONLY | O_CLOEXEC);
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        // partition() returns a path only when sysfs already lists the partition, so partitions
        // found by the kernel scan are not added twice.
        if (!partition(number).empty()) continue;
        blkpg_partition part{};
        part.start = static_cast<long long>(partitions[i].first) * 512;
        part.length = static_cast<long long>(partitions[i].second) * 512;
        part.pno = number;
        blkpg_ioctl_arg arg{};
        arg.op = BLKPG_ADD_PARTITION;
        arg.datalen = sizeof part;
        arg.data = &part;
        if (fd < 0 || ::ioctl(fd, BLKPG, &arg) != 0 || partition(number).empty()) {
            why = std::string("cannot add a partition to the loop device: ") + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            detach();
            return false;
        }
    }
    if (fd >= 0) ::close(fd);
    return true;
}

std::string loop_image::partition(int n) const {
    if (device_.empty()) return {};
    // The name is the device's last path component plus p and the number; for example, /dev/loop3
    // and 2 give loop3p2. Its major:minor comes from sysfs, and a missing /dev node is created
    // with mknod. An empty result means no device is attached or there is no such partition.
    const std::string name = device_.substr(device_.rfind('/') + 1) + "p" + std::to_string(n);
    std::ifstream in("/sys/class/block/" + name + "/dev");
    unsigned major = 0, minor = 0;
    char colon = 0;
    if (!(in >> major >> colon >> minor) || colon != ':') return {};
    const std::string node = "/dev/" + name;
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0) ::mknod(node.c_str(), S_IFBLK | 0660, makedev(major, minor));
    return node;
}

// LOOP_CTL_GET_FREE only names a free number, and another process may bind that device first, so
// up to 8 numbers are tried. Missing /dev/loopN nodes are made with major 7.
bool loop_image::attach(std::string& why, bool scan_partitions) {
    const int ctl = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (ctl < 0) {
        why = "no /dev/loop-control";
        return false;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int n = ::ioctl(ctl, LOOP_CTL_GET_FREE);
        if (n < 0) break;
        const std::string dev = "/dev/loop" + std::to_string(n);
        struct stat st {};
        if (::stat(dev.c_str(), &st) != 0) ::mknod(dev.c_str(), S_IFBLK | 0660, makedev(7, static_cast<unsigned>(n)));
        const int lfd = ::open(dev.c_str(), O_RDWR | O_CLOEXEC);
        const int ifd = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
        bool ok = lfd >= 0 && ifd >= 0 && ::ioctl(lfd, LOOP_SET_FD, ifd) == 0;
        if (ok && scan_partitions) {
            // Lets the loop device have partitions, and reads the image's table.
            loop_info64 info{};
            info.lo_flags = LO_FLAGS_PARTSCAN;
            // If scanning cannot be enabled, the binding is undone so that no device stays
            // attached by a failed attempt.
            if (::ioctl(lfd, LOOP_SET_STATUS64, &info) != 0) {
                ::ioctl(lfd, LOOP_CLR_FD, 0);
                ok = false;
            }
        }
        if (ifd >= 0) ::close(ifd);
        if (lfd >= 0) ::close(lfd);
        if (ok) {
            device_ = dev;
            ::close(ctl);
            return true;
        }
    }
    ::close(ctl);
    why = "no free loop device";
    return false;
}

bool loop_image::mount(const std::string& where, std::string& why, bool read_only, const std::string& options) {
    if (::mount(device_.c_str(), where.c_str(), fs_type_.c_str(), read_only ? MS_RDONLY : 0,
                options.empty() ? nullptr : options.c_str()) != 0) {
        why = std::string("mount failed: ") + std::strerror(errno);
        return false;
    }
    mounted_ = where;
    return true;
}

bool loop_image::unmount() {
    if (mounted_.empty()) return true;
    if (::umount2(mounted_.c_str(), 0) != 0) return false;
    mounted_.clear();
    return true;
}

void loop_image::detach() {
    if (device_.empty()) return;
    const int fd = ::open(device_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        ::ioctl(fd, LOOP_CLR_FD, 0);
        ::close(fd);
    }
    // Cleared even when the device cannot be opened, so a second detach does nothing.
    device_.clear();
}

std::unique_ptr<loop_image> attached_image(const std::string& folder, std::uint64_t size, const image_format& format,
                                           std::string& why) {
    if (!private_mounts(why)) return nullptr;
    const std::string mnt = folder + "/mnt";
    if (::mkdir(mnt.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + mnt);
    auto image = std::make_unique<loop_image>(folder + "/image", size);
    const bool formatted = format.fs == image_format::kind::xfs
                               ? image->format_xfs(why)
                               : image->format_ext4(why, format.block_size, format.features);
    if (!formatted || !image->attach(why)) return nullptr;
    return image;
}

}  // namespace kdtest
