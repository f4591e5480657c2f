#pragma once
// Files and folders relative to an open folder's descriptor: the one place
// where the wipe's analysis and removal, the trash and the lock files touch
// the file system by name. A name is one component, in file-system bytes; no
// call follows a symbolic link at that name. Every call goes through the
// system-call seam (fs_syscalls.h), so tests can make any of them fail.
// Results are 0 or -errno, as everywhere in platform/.
#include <platform/fs.h>
#include <platform/unique_fd.h>

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::fs {

// The folder part of a path ("." when it has none, "/" for a name right under
// the root) and its last component; trailing separators are ignored, so that
// a link named with a trailing "/" is still that link. The root is "/" and ".".
void split_path(const std::string& path, std::string& folder, std::string& name);

// Opens the folder name relative to dir_fd (AT_FDCWD: the working folder)
// for listing and for the calls below; a link at name is refused (-ELOOP or
// -ENOTDIR).
int open_folder(int dir_fd, const std::string& name, unique_fd& out);
// Whose symbolic links open_folder_path follows. Whoever may write a folder
// on the way can make a link there point anywhere: a process running as root
// follows only root's links and those of the user it works for, and a path
// through anyone else's is refused. Any other process follows every link (the
// system's permissions keep it to what its user may reach).
class link_owners {
public:
    link_owners() = default;  // every owner's links
    // Only root's links and user's.
    static link_owners root_and(uid_t user);
    bool allows(uid_t owner) const { return any_ || owner == 0 || owner == user_; }
    bool any() const { return any_; }

private:
    bool any_ = true;
    uid_t user_ = 0;
};

// Opens the folder at path, links on the way included: the folders above a
// path the user chose are the user's own choice. The path is walked one
// component at a time from "/" (or the working folder), each opened relative
// to the folder before it without following a link there; a link met is
// looked at (its owner, then its target, both of that very link) and followed
// only when owners allows its owner: else -EPERM, with *foreign_link (when
// given) set. At most 40 links are followed (-ELOOP); ".." is the parent of
// the folder reached, as the system has it. Where every owner's links are
// followed, the system resolves the path itself, as it always did.
int open_folder_path(const std::string& path, unique_fd& out, const link_owners& owners = {},
                     bool* foreign_link = nullptr);
// openat with O_CLOEXEC | O_NOFOLLOW added to flags.
int open_at(int dir_fd, const std::string& name, int flags, mode_t mode, unique_fd& out);
// A second descriptor of the same open file.
int duplicate(int fd, unique_fd& out);

// Every entry name of the open folder except "." and "..".
int list_folder(int fd, std::vector<std::string>& names);
// Whether the folder name (never a link) holds nothing but "." and "..".
int is_empty_folder(int dir_fd, const std::string& name, bool& empty);

// What the open descriptor is (statx of the descriptor itself; mount_root is
// not looked at).
int status_of(int fd, node_status& out);
// The space of the file system that holds an open descriptor (fstatvfs):
// every free block, and the blocks that an ordinary caller may allocate
// (fewer where the file system keeps some back, e.g. ext4's reserve for the
// administrator and the clusters it keeps for itself).
struct space_facts {
    std::uint64_t block_size = 0;        // f_frsize
    std::uint64_t free_blocks = 0;       // f_bfree
    std::uint64_t available_blocks = 0;  // f_bavail
    std::uint64_t free_bytes() const { return free_blocks * block_size; }
    std::uint64_t available_bytes() const { return available_blocks * block_size; }
};
int space_of(int fd, space_facts& out);

// Whether the file system that holds the descriptor is one known to write an
// overwrite over the file's own blocks (ext2/3/4, XFS, JFS, FAT, exFAT, NTFS,
// HFS+, tmpfs, ramfs). Any other (copy-on-write, log-structured, layered,
// networked, or simply unknown) may write it elsewhere and keep the old data.
int overwrites_in_place(int fd, bool& out);
// Whether the file system that holds the descriptor is the client of a
// network file system (NFS, SMB/CIFS, Ceph, 9p, AFS, Coda), by its type.
int on_network_file_system(int fd, bool& out);

// Write-behind of a range of an open file: start_writeback queues the range's
// dirty pages for the medium and returns; wait_writeback returns once they
// have been written (starting any not started yet). Neither flushes the
// device's own cache or the file's metadata: that stays fdatasync's job. A
// file system without the call gives -EINVAL, -ESPIPE or -EOPNOTSUPP.
int start_writeback(int fd, std::int64_t offset, std::int64_t length);
int wait_writeback(int fd, std::int64_t offset, std::int64_t length);

// The ranges [first, second) of the open file's first size bytes that have
// blocks on the medium or are to get them, in order; only the holes between
// them have none. By the file's extents (FIEMAP), whatever they hold: data,
// a preallocation or a zeroed range (unwritten extents over blocks that may
// keep old data), data in the page cache still waiting for its blocks, data
// kept in the inode. A file system without FIEMAP gives the ranges that hold
// data (SEEK_DATA / SEEK_HOLE): there that is the whole [0, size) unless it
// knows its holes, as tmpfs does; one that cannot tell gives [0, size) too.
struct byte_range {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    bool operator==(const byte_range&) const = default;
};
int allocated_ranges(int fd, std::uint64_t size, std::vector<byte_range>& out);

// How many more descriptors this process may open now: the soft limit of
// open files less the descriptors that are open.
int descriptor_room(std::size_t& out);

// renameat2 within the folder, never replacing an existing name
// (RENAME_NOREPLACE: -EEXIST; a file system that cannot promise that:
// -EINVAL). The new name is on the medium only after sync of the folder.
int rename_at(int dir_fd, const std::string& from, const std::string& to);
// fsync of an open file or folder, retried when interrupted.
int sync(int fd);
// syncfs: everything of the file system that holds fd on its medium; a
// write-back that failed since fd was opened gives its error.
int sync_volume(int fd);
// unlinkat; with folder, an empty folder (AT_REMOVEDIR).
int remove_at(int dir_fd, const std::string& name, bool folder);
int make_folder_at(int dir_fd, const std::string& name, mode_t mode);
// The mode of the entry itself, never of a link's target (a link: -EOPNOTSUPP).
int set_mode_at(int dir_fd, const std::string& name, mode_t mode);
// The mode of the open file (fchmod).
int set_mode(int fd, mode_t mode);
// flock, retried when interrupted.
int lock(int fd, int operation);

// Holds an open regular file against every other open (a write lease on
// its open file, which dup'ed descriptors share): from then on an open of the
// file by anyone else, this process included, is held back by the system
// for up to its lease-break time (/proc/sys/fs/lease-break-time), and the
// hold is broken. Renames, removal and changes through the holder's own
// descriptors break nothing. It ends when the last descriptor of that open
// file is closed. -EAGAIN: the file is open elsewhere (another descriptor of
// this process included); -EACCES: neither the caller's own file nor the
// right to hold others' (CAP_LEASE); -EINVAL: a file system that has no
// such hold (or one that the system has turned off). A network file system's
// client also refuses with -EAGAIN a hold that its server does not back
// (NFSv4 without a write delegation, SMB without a caching lease), whoever
// has the file open.
int hold_file(int fd);
// Whether the hold taken by hold_file on fd's open file is still unbroken.
int still_held(int fd, bool& held);
// The extended attributes of an open file or folder: their names (a file
// system without them: -EOPNOTSUPP), the length of one value, a value
// replaced by another (-ENODATA when the attribute is gone), and an
// attribute removed.
int attribute_names(int fd, std::vector<std::string>& names);
int attribute_length(int fd, const std::string& name, std::size_t& length);
int replace_attribute(int fd, const std::string& name, const std::vector<std::uint8_t>& value);
int remove_attribute(int fd, const std::string& name);
// One attribute's value (-ENODATA when it is not there), and an attribute
// set to a value, made when it is not there.
int attribute_value(int fd, const std::string& name, std::vector<std::uint8_t>& value);
int set_attribute(int fd, const std::string& name, const std::vector<std::uint8_t>& value);
// The space the open file or folder holds, in 512-byte units (fstat's
// st_blocks): its data's blocks and those of its own bookkeeping, such as a
// block of its extended attributes.
int allocated_units(int fd, std::uint64_t& out);

// Adds the owner's write bit to a read-only regular file through a
// descriptor of the file itself, and puts the old mode back on that
// descriptor: at restore(), which the caller makes as soon as its own
// descriptor for writing is open (a descriptor keeps the access it was opened
// with), or at the latest when the object goes.
class read_only_lift {
public:
    read_only_lift() = default;
    ~read_only_lift();
    read_only_lift(const read_only_lift&) = delete;
    read_only_lift& operator=(const read_only_lift&) = delete;

    // name relative to dir_fd must still be the regular file expected
    // (same_file; else -ESTALE); no link at name is followed.
    int lift(int dir_fd, const std::string& name, const file_id& expected);
    // Puts the old mode back now; 0 when nothing was lifted.
    int restore();

private:
    unique_fd fd_;
    mode_t mode_ = 0;
    bool lifted_ = false;
};

// The system's own English text of an error number ("Read-only file system").
std::string error_text(int err);

}  // namespace platform::fs
