#pragma once
// Root-only sandboxes: a private mount namespace, tmpfs mounts and loop
// images. On failure, why says what is missing (the reason to skip a test).
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kdtest {

// Moves this process into a mount namespace of its own whose mounts never
// reach the host (once; call before any worker thread exists).
bool private_mounts(std::string& why);

// Mounts a tmpfs of size bytes on where (inside the private mount namespace).
bool mount_tmpfs(const std::string& where, std::uint64_t size, std::string& why);

// An image file on a loop device, optionally formatted and mounted (inside
// the private mount namespace). Unmounts and detaches at the end.
class loop_image {
public:
    loop_image(const std::string& image, std::uint64_t size);
    ~loop_image();
    loop_image(const loop_image&) = delete;
    loop_image& operator=(const loop_image&) = delete;
    bool attach(std::string& why);
    // Attaches the image as a partitioned disk: writes an MBR with one Linux
    // partition per (first sector, sector count) pair (at most four), lets the
    // kernel read it, and adds what the kernel's partition parsers left out
    // (some kernels have none), so that loopNp1, ... exist everywhere.
    bool attach_partitioned(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& partitions, std::string& why);
    // The node of partition n (from 1) of an attached image, made when no
    // device manager has; empty when the disk has no such partition.
    std::string partition(int n) const;
    // block_size 0: mkfs.ext4's own choice for the image's size; features
    // (mkfs.ext4 -O, e.g. "inline_data") empty: its defaults; inode_size
    // (mkfs.ext4 -I; 128 keeps no birth times) 0: its default.
    bool format_ext4(std::string& why, unsigned block_size = 0, const std::string& features = {},
                     unsigned inode_size = 0);
    // XFS (at least about 300 MiB of image); mount then mounts it as XFS.
    bool format_xfs(std::string& why);
    // options: the file system's own ("data=journal"), empty for none.
    bool mount(const std::string& where, std::string& why, bool read_only = false, const std::string& options = {});
    bool unmount();
    void detach();
    const std::string& device() const { return device_; }

private:
    bool attach(std::string& why, bool scan_partitions);
    std::string image_;
    std::string device_;
    std::string mounted_;
    std::string fs_type_ = "ext4";
};

// How a test's image is formatted.
struct image_format {
    enum class kind { ext4, xfs } fs = kind::ext4;
    unsigned block_size = 0;  // ext4: 0 is mkfs.ext4's own choice
    std::string features;     // ext4: mkfs.ext4 -O
};

// The image of a test on a real file system: the private mount namespace
// entered, folder/image of size bytes made, formatted and attached, and the
// empty folder folder/mnt made for its mount. nullptr, with the reason to
// skip the test in why, where root, a tool or a loop device is missing.
std::unique_ptr<loop_image> attached_image(const std::string& folder, std::uint64_t size, const image_format& format,
                                           std::string& why);

}  // namespace kdtest
