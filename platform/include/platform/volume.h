#pragma once
// Volumes beyond the file-system calls of platform/fs.h: the device behind a
// volume name (a seam that tests point at image files or loop devices), the
// largest file a file system takes, and the freedesktop.org Trash of a
// volume. Paths are file-name bytes.
#include <platform/fs.h>
#include <platform/process.h>
#include <platform/unique_fd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The largest file size the file system of a path allows; 0 when unknown.
std::uint64_t max_file_size(const std::string& path);
// The same for the file system that holds an open descriptor.
std::uint64_t max_file_size_of(int fd);

// Puts what the file system that holds fd keeps only in its journal into
// the blocks' own places: syncfs, then, on ext4, a checkpoint of the journal
// (which needs the administrator's right: -EPERM otherwise). A block that a
// file took and gave back again while its new contents were only in the
// journal (a folder's or a file's own bookkeeping) otherwise keeps its old
// data. A file system with a journal that offers no such call (XFS, JFS,
// ...) gives -EOPNOTSUPP after the syncfs; ext4 without a journal -ENODEV.
// Results are 0 or -errno.
int settle_journal(int fd);

// Whether the file system that holds fd keeps a journal of its changes (ext3
// and ext4 with a journal, XFS, JFS, NTFS, ReiserFS): copies of recent folder
// and file details that no overwrite of a file or of free space reaches.
// Results are 0 or -errno.
int keeps_journal(int fd, bool& out);

// Whether the journal of the file system that holds fd also takes the
// files' contents (ext3/ext4 with data=journal in force, asked for at the
// mount or by the volume's default mount options): then it may hold copies
// of what a wipe overwrote. Results are 0 or -errno.
int journals_file_contents(int fd, bool& out);

// Whether the file system that holds fd may keep removed names in the
// blocks of its folders: every one that lives on a disk except ext2, ext3
// and ext4, whose removals blank a name that a job's random names and syncs
// then reach (XFS, for one, leaves a removed entry as it was). Memory-only
// file systems (tmpfs, ramfs) keep nothing on a disk. Results are 0 or
// -errno.
int keeps_removed_names(int fd, bool& out);

// Whether the inode of fd keeps its contents in the inode itself (ext4's
// inline_data: a new folder, or a small file, on a volume with that feature);
// the contents of such a file stay in the inode table once it is removed.
// Results are 0 or -errno.
int holds_inline_data(int fd, bool& out);

// Free space that the file system holding fd keeps back from every file,
// root's included, without counting it as free (statvfs): XFS's reserve
// pool, as the administrator can read it, else the kernel's default for it
// (5 % of the data blocks, at most 8192 blocks). 0 on other file systems.
// Results are 0 or -errno.
int reserve_pool_bytes(int fd, std::uint64_t& out);

// ext4 keeps some clusters (2 % of the volume, at most 4096) back from every
// writer, root included, for its own later allocations, so no file can
// overwrite them. This lowers that reserve
// (/sys/fs/ext4/<device>/reserved_clusters) to 0 for the file system that
// holds a descriptor, for as long as the object lives, and puts the old value
// back at the end. The kernel forgets the setting at the next mount. So that
// a process killed in between does not leave it at 0 until then, the old
// value is first kept as an empty record file ("reserved_clusters_" and the
// value) in a folder of the caller's on the same volume, removed with the
// restore; put_back puts the value of such a record back. Results are 0 or
// -errno.
class ext4_reserve_lift {
public:
    ext4_reserve_lift() = default;
    ~ext4_reserve_lift();
    ext4_reserve_lift(const ext4_reserve_lift&) = delete;
    ext4_reserve_lift& operator=(const ext4_reserve_lift&) = delete;

    // -EOPNOTSUPP when fd is not on ext4 or its device has no such setting,
    // -EACCES without the right to change it. A reserve that is already 0
    // is left as it is (and so is not restored later by this object).
    // record_folder (-1: none) receives the record before the reserve is
    // lowered; the reserve stays when it cannot be written.
    int lift(int fd, int record_folder = -1);
    // Puts the old value back and removes the record; 0 when nothing was lifted.
    int restore();
    bool lifted() const { return lifted_; }
    // The value found before the lift.
    std::uint64_t old_value() const { return old_; }

    // Whether name is a record's, and its value.
    static bool record_value(const std::string& name, std::uint64_t& value);
    // A record in record_folder, left by a lift that was never restored: its
    // value goes back when the reserve of the folder's file system is still
    // 0, and the record is removed.
    static int put_back(int record_folder, const std::string& record_name);

private:
    unique_fd setting_;        // the sysfs file, so that the restore reaches the same file system
    unique_fd record_folder_;  // where the record lies
    std::string record_name_;
    std::uint64_t old_ = 0;
    bool lifted_ = false;
};

// Maps a volume name (a mount point or a block device) to the path that is
// opened to overwrite the volume. Tests install their own to map names to
// image files or loop devices.
class volume_resolver {
public:
    virtual ~volume_resolver() = default;
    // Empty when the name is not a volume (a folder inside a volume, a
    // pseudo file system, a missing path).
    virtual std::string device_of(const std::string& volume) = 0;
};

// The resolver of the running system: a block device names itself; a mount
// point names the block device it is mounted from (by the mount table).
class system_volume_resolver : public volume_resolver {
public:
    std::string device_of(const std::string& volume) override;
};

// Installs a resolver (nullptr restores the system one); the caller keeps it
// alive while installed.
void set_volume_resolver(volume_resolver* resolver);
std::string resolve_volume_device(const std::string& volume);

// ---- freedesktop.org Trash ----

// An entry of a trash that could not be removed, and the system's reason.
struct trash_leftover {
    std::string path;
    int error = 0;  // errno
};

// The trash folders of one volume (see trash_folders), each opened once and
// checked through its descriptor, which everything after goes through: a
// folder is never looked up by name again. The whole work is done as the user
// whose trash it is (user_file_identity, taken by open for the object's life),
// so use an object on one thread only.
class volume_trash {
public:
    volume_trash() = default;
    volume_trash(const volume_trash&) = delete;
    volume_trash& operator=(const volume_trash&) = delete;

    // The trash folders of the volume that holds path, as they are now; 0, or
    // -errno when the user's identity could not be taken.
    int open(const std::string& path);
    std::vector<std::string> folders() const;
    // The entries under files/ and info/; -1 when one of them cannot be read.
    long item_count() const;
    // Removes the contents of files/ and info/ and the directorysizes file;
    // links are removed, never followed, no other file system is entered.
    // False when anything stayed; left (optional) then names each entry.
    bool empty(std::vector<trash_leftover>* left = nullptr);

private:
    struct folder {
        std::string path;
        unique_fd fd;
        fs::node_status status;
    };
    std::optional<process::user_file_identity> as_user_;  // first made, last gone
    std::vector<folder> folders_;
};

// The trash folders that belong to the volume holding path: the home trash
// ($XDG_DATA_HOME/Trash or ~/.local/share/Trash) when it lives on that
// volume, $topdir/.Trash/$uid when $topdir/.Trash is a real sticky folder,
// and $topdir/.Trash-$uid. Only folders that exist, are not links and are
// owned by the user are listed. The user is the process's own, or, for a
// process elevated through pkexec, the user it works for (PKEXEC_UID, with
// that user's home; the environment's folders are root's).
std::vector<std::string> trash_folders(const std::string& path);

// The same as a volume_trash's item_count and empty, each on its own look at
// the folders.
long trash_item_count(const std::string& path);
bool empty_trash(const std::string& path);

}  // namespace platform
