#pragma once
// File-system operations on native byte paths. Nothing here follows a symbolic
// link or opens a path to look at it. Results are 0 or -errno.
#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::fs {

enum class node_kind { missing, regular, directory, symlink, other };

// What tells a file from a later one that got its inode number once it was
// removed (ext4 gives a file made right after another was removed the number
// that one freed; XFS does once it has put the freed inode back): its birth
// time where the file system keeps one; else the inode's generation. A
// descriptor of a regular file or folder is asked for the generation
// (FS_IOC_GETVERSION); a look by name takes it from the file system's handle
// of the entry (name_to_handle_at), where that has the kernel's common form of
// inode number and generation. A look by name never opens the entry for it:
// an open would break a hold on the file (the job's own too) and needs the
// right to read it. A look keeps only the facts it could read; on an overlay
// it keeps none (a file there takes its copy's when it is first written).
struct file_stamp {
    bool has_birth = false;
    std::int64_t birth_s = 0;    // seconds since 1970
    std::uint32_t birth_ns = 0;  // and nanoseconds, at the file system's clock tick
    bool has_generation = false;
    std::uint32_t generation = 0;
    // An order for keys; whether two looks saw one file is same_file's to say.
    auto operator<=>(const file_stamp&) const = default;
};

// Who a file is: its device, inode number and stamp.
struct file_id {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    file_stamp stamp;
    auto operator<=>(const file_id&) const = default;
};

// Whether two looks saw one file: the same device and inode number, and the
// same birth time and generation wherever both looks read them (where
// neither could, device and number are all there is). A file that a
// descriptor holds open keeps its number: no other file gets it meanwhile.
bool same_file(const file_id& a, const file_id& b);

struct node_status {
    node_kind kind = node_kind::missing;
    std::uint64_t size = 0;    // st_size
    std::int64_t mtime_s = 0;  // seconds since 1970
    std::uint32_t mode = 0;    // st_mode
    std::uint32_t uid = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t links = 0;  // st_nlink: the names of the file
    bool mount_root = false;  // the root of a mount (by statx, else by the parent's device)
    file_stamp stamp;
    file_id id() const { return {device, inode, stamp}; }
};

// lstat-like look at path itself.
int status(const std::string& path, node_status& out);
// The same for name relative to the open folder dirfd (AT_FDCWD: the working
// folder): the entry itself, never a link's target, never an automount.
// Through the system-call seam (statx).
int status_at(int dirfd, const std::string& name, node_status& out);
// Read-only = no write bit. Setting removes every write bit, clearing adds the
// owner's. A symbolic link is never followed: making it read-only is refused
// (-ELOOP), and it already counts as writable.
int set_read_only(const std::string& path, bool read_only);
// renameat2, with RENAME_NOREPLACE unless replace; then fsync of the folders.
int move(const std::string& from, const std::string& to, bool replace);
int make_directory(const std::string& path, mode_t mode);
// unlinkat, or unlinkat(AT_REMOVEDIR) for a folder, decided by lstat.
int remove(const std::string& path);
// Opens the folder (O_DIRECTORY) and fsyncs it.
int sync_directory(const std::string& path);
// For a program's own start only (a library never changes its process's
// signals): SIGXFSZ ignored for the whole process. Idempotent.
void ignore_file_size_signal();

// While it lives, a write, truncation or allocation of this thread beyond the
// file-size limit (RLIMIT_FSIZE) fails with EFBIG ("disk full") and the
// SIGXFSZ the kernel raises for it is taken away unseen, whatever the
// process's handling of that signal is. Nothing of the process is changed:
// only this thread's mask, for the guard's life. Call done() with the call's
// result before the guard ends.
class file_size_guard {
public:
    file_size_guard();
    ~file_size_guard();
    file_size_guard(const file_size_guard&) = delete;
    file_size_guard& operator=(const file_size_guard&) = delete;
    // The call's result (or -errno): an EFBIG discards the signal it raised.
    long done(long result);

private:
    bool blocked_here_ = false;  // SIGXFSZ was not blocked before
    bool take_signal_ = false;   // an EFBIG's signal is ours to take away
};

// For a thread of the program's own (the wipe's worker): SIGXFSZ stays
// blocked on this thread for the object's life, so that the file_size_guard
// of each of its writes needs no system call. Made first thing on the thread
// and ended last; other threads' masks are never touched.
class thread_file_size_block {
public:
    thread_file_size_block();
    ~thread_file_size_block();
    thread_file_size_block(const thread_file_size_block&) = delete;
    thread_file_size_block& operator=(const thread_file_size_block&) = delete;

private:
    bool blocked_here_ = false;  // SIGXFSZ was not blocked before
    bool outer_ = false;         // the first on this thread
};

// One line of /proc/self/mountinfo.
struct mount_entry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;         // the mounted part of the source file system
    std::string mount_point;  // unescaped
    std::string fs_type;
    std::string source;  // unescaped
    std::string super_options;  // the file system's own options ("rw,data=journal")
};
std::vector<mount_entry> parse_mountinfo(const std::string& text);
std::vector<mount_entry> read_mountinfo();  // of this process

struct volume_facts {
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;  // available to the caller
    std::uint32_t serial = 0;      // from f_fsid
    std::uint32_t max_name = 0;
    std::string mount_point;  // without a trailing "/" except for "/"
    std::string fs_type;
};
// The volume that holds path (a link counts as part of its folder's volume).
int volume(const std::string& path, volume_facts& out);
// The mount entry that holds the absolute, link-free path (longest mount point).
const mount_entry* mount_of(const std::vector<mount_entry>& mounts, const std::string& path);

// The private per-user temporary folder, with a trailing "/": runtime_dir when
// it is an absolute folder owned by uid with mode 0700, else
// base + "/" + prefix + uid (the caller names its program, e.g. "kdura-"),
// created 0700 and refused when it is a link, has another owner or other modes.
// An empty base means no fall-back (-ENOENT).
int private_temp_folder(const std::string& runtime_dir, const std::string& base, const std::string& prefix, uid_t uid,
                        std::string& out);

// Whether path is a folder, links followed (a special folder such as $HOME
// is often reached through one).
bool is_folder_following_links(const std::string& path);
uid_t real_user_id();       // getuid
uid_t effective_user_id();  // geteuid: the owner of what this process creates

std::string executable_path();    // /proc/self/exe; empty when unreadable
std::string current_directory();  // empty when unreadable
// Absolute path of a folder with every link resolved; empty on failure.
std::string real_path(const std::string& path);

}  // namespace platform::fs
