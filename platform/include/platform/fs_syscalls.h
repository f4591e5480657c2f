#pragma once
// The system calls of the file stream, of the descriptor-relative file-system
// module (platform/fs_at.h) and of the lock file, behind one replaceable
// object so that tests can record them and make them fail (a short write, a
// failed fdatasync, a full disk, a listing, a look or a rename that fails)
// without a real fault. Every call returns its result or -errno; none touches
// errno's meaning for the caller.
#include <sys/stat.h>
#include <sys/types.h>

#include <kdbase/seam.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct statx;
struct statfs;
struct statvfs;

namespace platform::fs {

// One extent of a file, as FIEMAP tells it.
struct file_extent {
    std::uint64_t logical = 0;  // where it starts in the file
    std::uint64_t length = 0;
    std::uint32_t flags = 0;  // FIEMAP_EXTENT_*
};

class syscalls {
public:
    virtual ~syscalls() = default;
    virtual int openat(int dir_fd, const char* path, int flags, mode_t mode);
    virtual int close(int fd);
    // Bytes moved by one call (EINTR is the caller's to retry).
    virtual long pread(int fd, void* buffer, std::size_t n, std::int64_t offset);
    virtual long pwrite(int fd, const void* buffer, std::size_t n, std::int64_t offset);
    virtual int fdatasync(int fd);
    // sync_file_range: starts (SYNC_FILE_RANGE_WRITE) and waits for
    // (SYNC_FILE_RANGE_WAIT_*) the writing of a range of the file's pages.
    virtual int sync_file_range(int fd, std::int64_t offset, std::int64_t length, unsigned flags);
    virtual int fstat(int fd, struct stat& st);
    virtual int ftruncate(int fd, std::int64_t length);
    // Allocates [offset, offset + length), growing the file (mode 0).
    virtual int fallocate(int fd, std::int64_t offset, std::int64_t length);
    virtual int fadvise_dontneed(int fd, std::int64_t offset, std::int64_t length);
    // ioctl(BLKGETSIZE64).
    virtual int block_device_size(int fd, std::uint64_t& bytes);
    // Clears O_NONBLOCK (fcntl).
    virtual int set_blocking(int fd);
    // Sets or clears O_DIRECT (fcntl); a file or device that cannot bypass
    // the page cache refuses with EINVAL.
    virtual int set_direct(int fd, bool on);
    // posix_fadvise with POSIX_FADV_RANDOM or POSIX_FADV_SEQUENTIAL for the whole file.
    virtual int access_hint(int fd, bool random);
    // statx of name relative to dir_fd (an empty name: dir_fd itself), never
    // following a link at name and never triggering an automount.
    virtual int statx(int dir_fd, const char* name, unsigned mask, struct statx& out);
    // ioctl(FS_IOC_GETVERSION): the inode's generation.
    virtual int inode_generation(int fd, std::uint32_t& generation);
    // name_to_handle_at of name relative to dir_fd (an empty name: dir_fd
    // itself), never following a link at name: the handle's type and bytes.
    virtual int file_handle(int dir_fd, const char* name, int& type, std::vector<std::uint8_t>& bytes);
    // Every entry name of the open folder except "." and "..", read from its start.
    virtual int read_folder(int fd, std::vector<std::string>& names);
    virtual int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
    virtual int unlinkat(int dir_fd, const char* name, int flags);
    virtual int mkdirat(int dir_fd, const char* name, mode_t mode);
    virtual int fchmod(int fd, mode_t mode);
    // The mode of name itself (AT_SYMLINK_NOFOLLOW: a link is refused, not followed).
    virtual int fchmodat(int dir_fd, const char* name, mode_t mode);
    virtual int fsync(int fd);
    virtual int fstatfs(int fd, struct statfs& out);
    // The block counts of the file system that holds the open descriptor.
    virtual int fstatvfs(int fd, struct statvfs& out);
    // syncfs of the file system that holds the descriptor.
    virtual int syncfs(int fd);
    // ioctl(EXT4_IOC_CHECKPOINT): ext4 writes everything its journal holds
    // to the blocks' own places.
    virtual int journal_checkpoint(int fd);
    virtual int flock(int fd, int operation);
    // A new descriptor (close-on-exec) of the same open file.
    virtual int dup(int fd);
    // lseek with SEEK_DATA (hole: SEEK_HOLE): the first offset from offset
    // on that holds data (or a hole); -ENXIO beyond the last data.
    virtual long seek_data(int fd, std::int64_t offset, bool hole);
    // ioctl(FS_IOC_GETFLAGS): the inode's flags.
    virtual int inode_flags(int fd, unsigned& flags);
    // ioctl(XFS_IOC_GET_RESBLKS): the blocks of XFS's reserve pool still
    // available (the administrator's right).
    virtual int reserve_pool(int fd, std::uint64_t& blocks);
    // ioctl(XFS_IOC_FSGEOMETRY_V1): XFS's block size and data blocks.
    virtual int xfs_geometry(int fd, std::uint32_t& block_size, std::uint64_t& data_blocks);
    // fcntl(F_SETLEASE) with F_WRLCK, F_RDLCK or F_UNLCK. A break of the
    // lease is told by no signal that could end or interrupt the process:
    // the signal set for it first (F_SETSIG) is one whose default is to be
    // ignored, and once the lease is held no process is to be told at all
    // (F_SETOWN 0). F_GETLEASE shows the break.
    virtual int set_lease(int fd, int type);
    // fcntl(F_GETLEASE): F_WRLCK, F_RDLCK or F_UNLCK; while a break is under
    // way, the type it takes the lease down to.
    virtual int lease_type(int fd);
    // ioctl(FS_IOC_FIEMAP), without a flush first: at most room of the
    // extents that reach into [offset, offset + length), in order.
    virtual int file_extents(int fd, std::uint64_t offset, std::uint64_t length, std::size_t room,
                             std::vector<file_extent>& out);
    // The extended attributes of the open file or folder (flistxattr): every
    // name it lists, in its order.
    virtual int list_attributes(int fd, std::vector<std::string>& names);
    // The length of one attribute's value (fgetxattr without a buffer).
    virtual long attribute_size(int fd, const char* name);
    // fsetxattr with XATTR_REPLACE: an attribute that is gone gives -ENODATA.
    virtual int replace_attribute(int fd, const char* name, const void* value, std::size_t n);
    virtual int remove_attribute(int fd, const char* name);
    // The target of the symbolic link name in dir_fd (an empty name: the
    // link that dir_fd itself was opened on, O_PATH | O_NOFOLLOW); at most
    // size bytes, no NUL added. The bytes read.
    virtual long readlinkat(int dir_fd, const char* name, char* buffer, std::size_t size);
    // One attribute's value (fgetxattr into buffer): its length; -ERANGE when
    // it is longer than n.
    virtual long read_attribute(int fd, const char* name, void* buffer, std::size_t n);
    // fsetxattr without flags: the attribute is made, or its value replaced.
    virtual int set_attribute(int fd, const char* name, const void* value, std::size_t n);
};

// The calls in use: the real ones unless a test installed others.
syscalls& sys();
// Installs calls (null: the real ones) and returns those it replaced. The
// object must outlive its installation.
syscalls* set_syscalls(syscalls* calls);

// Installs calls for the lifetime of this object.
using scoped_syscalls = kdbase::scoped_seam<syscalls, set_syscalls>;

enum class call {
    openat,
    close,
    pread,
    pwrite,
    fdatasync,
    sync_range,
    fstat,
    ftruncate,
    fallocate,
    fadvise,
    block_size,
    set_blocking,
    access_hint,
    statx,
    read_folder,
    renameat2,
    unlinkat,
    mkdirat,
    fchmod,
    fchmodat,
    fsync,
    fstatfs,
    flock,
    dup,
    fstatvfs,
    syncfs,
    journal_checkpoint,
    set_direct,
    seek_data,
    inode_flags,
    reserve_pool,
    xfs_geometry,
    set_lease,
    lease_type,
    file_extents,
    list_attributes,
    attribute_size,
    replace_attribute,
    remove_attribute,
    readlinkat,
    read_attribute,
    set_attribute,
    inode_generation,
    file_handle
};

struct call_record {
    call what;
    int fd;
    std::int64_t offset;  // pread/pwrite/ftruncate/fallocate/fadvise/sync_range/file_extents; else 0
    // bytes asked (ftruncate: the new length; set_lease: the type; replace_attribute, set_attribute: the
    // value's); else 0
    std::int64_t length;
    long result;          // what the call returned (-errno on failure)
};

// Forwards to the real calls, records each one and applies the faults it was
// told. Thread-safe, so a worker thread may run under it.
class recording_syscalls : public syscalls {
public:
    // From the skip-th next call of that kind on, times calls (-1: all) fail with err.
    void fail(call what, int err, int skip = 0, int times = 1);
    // From the skip-th next pwrite on, times pwrites write at most limit bytes.
    void short_write(std::size_t limit, int skip = 0, int times = 1);
    void clear();  // forgets the records and the faults

    std::vector<call_record> records() const;
    std::vector<call_record> records(call what) const;
    std::size_t count(call what) const;

    int openat(int dir_fd, const char* path, int flags, mode_t mode) override;
    int close(int fd) override;
    long pread(int fd, void* buffer, std::size_t n, std::int64_t offset) override;
    long pwrite(int fd, const void* buffer, std::size_t n, std::int64_t offset) override;
    int fdatasync(int fd) override;
    int sync_file_range(int fd, std::int64_t offset, std::int64_t length, unsigned flags) override;
    int fstat(int fd, struct stat& st) override;
    int ftruncate(int fd, std::int64_t length) override;
    int fallocate(int fd, std::int64_t offset, std::int64_t length) override;
    int fadvise_dontneed(int fd, std::int64_t offset, std::int64_t length) override;
    int block_device_size(int fd, std::uint64_t& bytes) override;
    int set_blocking(int fd) override;
    int set_direct(int fd, bool on) override;
    int access_hint(int fd, bool random) override;
    int statx(int dir_fd, const char* name, unsigned mask, struct statx& out) override;
    int inode_generation(int fd, std::uint32_t& generation) override;
    int file_handle(int dir_fd, const char* name, int& type, std::vector<std::uint8_t>& bytes) override;
    int read_folder(int fd, std::vector<std::string>& names) override;
    int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) override;
    int unlinkat(int dir_fd, const char* name, int flags) override;
    int mkdirat(int dir_fd, const char* name, mode_t mode) override;
    int fchmod(int fd, mode_t mode) override;
    int fchmodat(int dir_fd, const char* name, mode_t mode) override;
    int fsync(int fd) override;
    int fstatfs(int fd, struct statfs& out) override;
    int fstatvfs(int fd, struct statvfs& out) override;
    int syncfs(int fd) override;
    int journal_checkpoint(int fd) override;
    int flock(int fd, int operation) override;
    int dup(int fd) override;
    long seek_data(int fd, std::int64_t offset, bool hole) override;
    int inode_flags(int fd, unsigned& flags) override;
    int reserve_pool(int fd, std::uint64_t& blocks) override;
    int xfs_geometry(int fd, std::uint32_t& block_size, std::uint64_t& data_blocks) override;
    int set_lease(int fd, int type) override;
    int lease_type(int fd) override;
    int file_extents(int fd, std::uint64_t offset, std::uint64_t length, std::size_t room,
                     std::vector<file_extent>& out) override;
    int list_attributes(int fd, std::vector<std::string>& names) override;
    long attribute_size(int fd, const char* name) override;
    int replace_attribute(int fd, const char* name, const void* value, std::size_t n) override;
    int remove_attribute(int fd, const char* name) override;
    long readlinkat(int dir_fd, const char* name, char* buffer, std::size_t size) override;
    long read_attribute(int fd, const char* name, void* buffer, std::size_t n) override;
    int set_attribute(int fd, const char* name, const void* value, std::size_t n) override;

    // The names the calls of one kind were given (openat, statx, file_handle,
    // renameat2: the source, unlinkat, mkdirat, fchmodat, readlinkat, and the attribute
    // calls: the attribute's), for tests that fail a call on a name.
    std::vector<std::string> names(call what) const;
    // From the skip-th next call of that kind on the name, times calls fail with err.
    void fail_on(call what, const std::string& name, int err, int skip = 0, int times = 1);

private:
    struct fault {
        call what;
        int err;  // 0 for a short write
        std::size_t limit;
        int skip;
        int times;
        std::string name;  // empty: any call of the kind
    };
    // The fault that applies to this call of kind what (on name), counting it.
    bool take_fault(call what, fault& out, const char* name = nullptr);
    long note(call what, int fd, std::int64_t offset, std::int64_t length, long result, const char* name = nullptr);

    mutable std::mutex mutex_;
    std::vector<fault> faults_;
    std::vector<call_record> records_;
    std::vector<std::pair<call, std::string>> names_;
};

}  // namespace platform::fs
