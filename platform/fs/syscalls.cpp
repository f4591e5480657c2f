/*
 * Wraps each Linux file call the platform layer makes so that a failure comes back as a negative
 * errno rather than -1 with errno set, and sends every such call through one replaceable object.
 * sys() hands out the syscalls object held in the seam, and set_syscalls puts another there.
 * recording_syscalls derives from syscalls and overrides each call the same way: take_fault
 * decides whether a queued fault replaces the real call, the base class makes the call otherwise,
 * and note logs the call kind, descriptor, offset, length, result and any name. fail, fail_on and
 * short_write queue faults; records, names and count read the log; clear empties all three lists.
 */
#include <platform/fs_syscalls.h>

#include <platform/fs.h>
#include <platform/unique_fd.h>

#include <kdbase/seam.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace platform::fs {

namespace {

// Must run straight after the call, before anything else can change errno. A failed openat with
// ENOENT gives -ENOENT, and a success such as descriptor 5 passes through unchanged.
long result_of(long r) {
    return r < 0 ? -errno : r;
}

// The seam whose current object sys() returns; every file call in fs_at goes through it.
kdbase::seam<syscalls> calls_in_use;

}  // namespace

// Flags pass through as given; open_into in fs_at is the one that adds O_CLOEXEC, and open_at adds
// O_NOFOLLOW.
int syscalls::openat(int dir_fd, const char* path, int flags, mode_t mode) {
    return static_cast<int>(result_of(::openat(dir_fd, path, flags, mode)));
}

int syscalls::close(int fd) {
    return static_cast<int>(result_of(::close(fd)));
}

long syscalls::pread(int fd, void* buffer, std::size_t n, std::int64_t offset) {
    return result_of(::pread(fd, buffer, n, offset));
}

// The result passes through file_size_guard::done, as in ftruncate and fallocate, the three calls
// here that can change a file's size.
long syscalls::pwrite(int fd, const void* buffer, std::size_t n, std::int64_t offset) {
    file_size_guard guard;
    return guard.done(result_of(::pwrite(fd, buffer, n, offset)));
}

int syscalls::fdatasync(int fd) {
    return static_cast<int>(result_of(::fdatasync(fd)));
}

int syscalls::sync_file_range(int fd, std::int64_t offset, std::int64_t length, unsigned flags) {
    return static_cast<int>(result_of(::sync_file_range(fd, offset, length, flags)));
}

int syscalls::fstat(int fd, struct stat& st) {
    return static_cast<int>(result_of(::fstat(fd, &st)));
}

int syscalls::ftruncate(int fd, std::int64_t length) {
    file_size_guard guard;
    return static_cast<int>(guard.done(result_of(::ftruncate(fd, length))));
}

int syscalls::fallocate(int fd, std::int64_t offset, std::int64_t length) {
    file_size_guard guard;
    // Mode 0 allocates the range and, if the range runs past the end, grows the file's size.
    return static_cast<int>(guard.done(result_of(::fallocate(fd, 0, offset, length))));
}

// A success of 0 stays 0, and an error such as EBADF becomes -EBADF, the same convention as
// result_of.
int syscalls::fadvise_dontneed(int fd, std::int64_t offset, std::int64_t length) {
    // posix_fadvise returns the error number instead of setting errno.
    return -::posix_fadvise(fd, offset, length, POSIX_FADV_DONTNEED);
}

// BLKGETSIZE64 writes a 64-bit byte count and only applies to block devices; any other file makes
// the ioctl fail.
int syscalls::block_device_size(int fd, std::uint64_t& bytes) {
    return static_cast<int>(result_of(::ioctl(fd, BLKGETSIZE64, &bytes)));
}

int syscalls::set_blocking(int fd) {
    // A read-modify-write, so the other status flags (O_APPEND, O_DIRECT) stay as they were. The
    // two fcntl calls are not one atomic step.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return -errno;
    return static_cast<int>(result_of(::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK)));
}

int syscalls::set_direct(int fd, bool on) {
    // Same read-modify-write as set_blocking; a file system that does not support O_DIRECT makes
    // the F_SETFL fail.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return -errno;
    return static_cast<int>(result_of(::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT)));
}

int syscalls::access_hint(int fd, bool random) {
    // Offset 0 with length 0 covers the whole file, including whatever is appended later.
    return -::posix_fadvise(fd, 0, 0, random ? POSIX_FADV_RANDOM : POSIX_FADV_SEQUENTIAL);
}

int syscalls::statx(int dir_fd, const char* name, unsigned mask, struct statx& out) {
    // An empty name means the descriptor itself, through AT_EMPTY_PATH. AT_SYMLINK_NOFOLLOW gives
    // a link's own status, and AT_NO_AUTOMOUNT keeps the look from mounting anything. The name
    // must not be null.
    const int self = name[0] == '\0' ? AT_EMPTY_PATH : 0;
    return static_cast<int>(
        result_of(::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | self, mask, &out)));
}

int syscalls::inode_generation(int fd, std::uint32_t& generation) {
    // The file systems write an int, whatever the request's encoded size says.
    int value = 0;
    const int r = static_cast<int>(result_of(::ioctl(fd, FS_IOC_GETVERSION, &value)));
    // Written even on failure, in which case it is 0 from the initial value.
    generation = static_cast<std::uint32_t>(value);
    return r;
}

int syscalls::file_handle(int dir_fd, const char* name, int& type, std::vector<std::uint8_t>& bytes) {
    type = 0;
    bytes.clear();
    // struct file_handle ends in its bytes; MAX_HANDLE_SZ is the most any file system makes.
    std::vector<std::uint64_t> buffer((sizeof(struct file_handle) + MAX_HANDLE_SZ) / 8 + 1);
    // The buffer is made of 8-byte words so the struct is aligned, with one extra word to cover
    // rounding down in the division.
    auto* handle = reinterpret_cast<struct file_handle*>(buffer.data());
    // Tells the kernel how much room follows the header; on success it holds the handle's real
    // length.
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount_id = 0;
    const int self = name[0] == '\0' ? AT_EMPTY_PATH : 0;
    // The only flag is AT_EMPTY_PATH, so a link named last is not followed. The mount id is
    // discarded.
    if (::name_to_handle_at(dir_fd, name, handle, &mount_id, self) != 0) return -errno;
    type = handle->handle_type;
    bytes.assign(handle->f_handle, handle->f_handle + handle->handle_bytes);
    return 0;
}

int syscalls::read_folder(int fd, std::vector<std::string>& names) {
    names.clear();
    // The descriptor may have been listed before: read from the start.
    if (::lseek(fd, 0, SEEK_SET) < 0) return -errno;
    alignas(struct dirent64) char buffer[32768];
    for (;;) {
        // Each call fills the buffer with whole records; a return of 0 marks the end of the
        // folder.
        const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (n == 0) return 0;
        // Each record's d_reclen leads to the next one. "." and ".." are dropped, which is why an
        // empty folder yields an empty list and is_empty_folder can test names.empty().
        for (ssize_t at = 0; at < n;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += d->d_reclen;
            if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.emplace_back(d->d_name);
        }
    }
}

int syscalls::renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    // Flags pass through; rename_at gives RENAME_NOREPLACE, so an existing target makes the call
    // fail with EEXIST.
    return static_cast<int>(result_of(::renameat2(from_dir, from, to_dir, to, flags)));
}

int syscalls::unlinkat(int dir_fd, const char* name, int flags) {
    return static_cast<int>(result_of(::unlinkat(dir_fd, name, flags)));
}

int syscalls::mkdirat(int dir_fd, const char* name, mode_t mode) {
    return static_cast<int>(result_of(::mkdirat(dir_fd, name, mode)));
}

int syscalls::fchmod(int fd, mode_t mode) {
    return static_cast<int>(result_of(::fchmod(fd, mode)));
}

int syscalls::fchmodat(int dir_fd, const char* name, mode_t mode) {
    // AT_SYMLINK_NOFOLLOW makes a final link the target of the change rather than the file it
    // points to, so the change never follows a link.
    return static_cast<int>(result_of(::fchmodat(dir_fd, name, mode, AT_SYMLINK_NOFOLLOW)));
}

int syscalls::fsync(int fd) {
    return static_cast<int>(result_of(::fsync(fd)));
}

int syscalls::fstatfs(int fd, struct statfs& out) {
    return static_cast<int>(result_of(::fstatfs(fd, &out)));
}

int syscalls::fstatvfs(int fd, struct statvfs& out) {
    return static_cast<int>(result_of(::fstatvfs(fd, &out)));
}

int syscalls::syncfs(int fd) {
    return static_cast<int>(result_of(::syncfs(fd)));
}

int syscalls::journal_checkpoint(int fd) {
    // From the kernel's ext4 interface (5.13 on); the installed headers may predate it.
    const unsigned long ext4_ioc_checkpoint = _IOW('f', 43, std::uint32_t);
    // A flags value of zero asks for a plain checkpoint with none of the optional flags.
    std::uint32_t flags = 0;
    return static_cast<int>(result_of(::ioctl(fd, ext4_ioc_checkpoint, &flags)));
}

int syscalls::flock(int fd, int operation) {
    return static_cast<int>(result_of(::flock(fd, operation)));
}

int syscalls::dup(int fd) {
    // F_DUPFD_CLOEXEC with a minimum of 0 takes the lowest free descriptor and sets close-on-exec,
    // like every open made by open_into.
    return static_cast<int>(result_of(::fcntl(fd, F_DUPFD_CLOEXEC, 0)));
}

long syscalls::seek_data(int fd, std::int64_t offset, bool hole) {
    // This moves the descriptor's file offset as a side effect. ENXIO means no data lies at or
    // after the offset, which data_ranges treats as a hole running to the end.
    return result_of(::lseek(fd, offset, hole ? SEEK_HOLE : SEEK_DATA));
}

int syscalls::inode_flags(int fd, unsigned& flags) {
    int value = 0;
    const int r = static_cast<int>(result_of(::ioctl(fd, FS_IOC_GETFLAGS, &value)));
    // Written even on failure, in which case it is 0 from the initial value.
    flags = static_cast<unsigned>(value);
    return r;
}

namespace {

// XFS's own interface (xfs_fs.h is not installed with the kernel's headers).
struct xfs_resblks {
    // The reserve pool's total size and the part of it still available, both in blocks.
    std::uint64_t resblks;
    std::uint64_t resblks_avail;
};
struct xfs_geometry_v1 {
    std::uint32_t blocksize, rtextsize, agblocks, agcount, logblocks, sectsize, inodesize, imaxpct;
    std::uint64_t datablocks, rtblocks, rtextents, logstart;
    unsigned char uuid[16];
    std::uint32_t sunit, swidth;
    std::int32_t version;
    std::uint32_t flags, logsectsize, rtsectsize, dirblocksize;
};
// _IOR folds the struct's size into the request number, so a layout of any other size would make a
// different request, one the kernel would not recognize.
static_assert(sizeof(xfs_geometry_v1) == 112);

}  // namespace

int syscalls::reserve_pool(int fd, std::uint64_t& blocks) {
    xfs_resblks r{};
    const int result = static_cast<int>(result_of(::ioctl(fd, _IOR('X', 115, xfs_resblks), &r)));
    // Only the available count is reported; it is 0 when the ioctl fails, for example on a file
    // system other than XFS.
    blocks = r.resblks_avail;
    return result;
}

int syscalls::xfs_geometry(int fd, std::uint32_t& block_size, std::uint64_t& data_blocks) {
    xfs_geometry_v1 g{};
    const int result = static_cast<int>(result_of(::ioctl(fd, _IOR('X', 100, xfs_geometry_v1), &g)));
    // On failure both outputs are the zeroes that g started with.
    block_size = g.blocksize;
    data_blocks = g.datablocks;
    return result;
}

int syscalls::set_lease(int fd, int type) {
    if (type != F_UNLCK) {
        // SIGURG's default is to be ignored: a break in the moment before
        // the owner is cleared below neither ends the process (as SIGIO's
        // default would) nor interrupts a call.
        if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return -errno;
    }
    // F_UNLCK releases the lease. A write lease is granted only when no other descriptor has the
    // file open, so F_WRLCK fails while any other open exists.
    if (::fcntl(fd, F_SETLEASE, type) != 0) return -errno;
    // Taking a lease makes this process the one to tell of a break; no one
    // is. (Should that fail, the break comes as SIGURG, which is ignored.)
    if (type != F_UNLCK) ::fcntl(fd, F_SETOWN, 0);
    return 0;
}

int syscalls::lease_type(int fd) {
    // The result is F_RDLCK, F_WRLCK or F_UNLCK; still_held counts only F_WRLCK as still held.
    return static_cast<int>(result_of(::fcntl(fd, F_GETLEASE)));
}

int syscalls::file_extents(int fd, std::uint64_t offset, std::uint64_t length, std::size_t room,
                           std::vector<file_extent>& out) {
    out.clear();
    // struct fiemap ends in its array of extents.
    std::vector<std::uint64_t> buffer((sizeof(struct fiemap) + room * sizeof(struct fiemap_extent)) / 8 + 1);
    auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
    map->fm_start = offset;
    map->fm_length = length;
    // No FIEMAP_FLAG_SYNC, so extents still waiting for blocks come back flagged as delayed
    // instead of being written out first.
    map->fm_flags = 0;
    map->fm_extent_count = static_cast<std::uint32_t>(room);
    const int r = static_cast<int>(result_of(::ioctl(fd, FS_IOC_FIEMAP, map)));
    if (r < 0) return r;
    // Capped at room as well as at fm_mapped_extents. When fewer than room extents come back,
    // allocated_ranges takes the map as complete. With room 512 and 600 extents, 512 come back and
    // the caller asks again from the end of the last one.
    for (std::uint32_t i = 0; i < map->fm_mapped_extents && i < room; ++i) {
        const struct fiemap_extent& e = map->fm_extents[i];
        out.push_back({e.fe_logical, e.fe_length, e.fe_flags});
    }
    return 0;
}

int syscalls::list_attributes(int fd, std::vector<std::string>& names) {
    names.clear();
    std::vector<char> buffer;
    for (;;) {
        // Asks for the size of the list. A size of 0 means there are no attributes: the result is
        // 0 and names stays empty.
        const long size = result_of(::flistxattr(fd, nullptr, 0));
        if (size <= 0) return static_cast<int>(size);
        buffer.resize(static_cast<std::size_t>(size));
        const long got = result_of(::flistxattr(fd, buffer.data(), buffer.size()));
        // Another one came between the two calls: ask again.
        if (got == -ERANGE) continue;
        if (got < 0) return static_cast<int>(got);
        // The list is a run of NUL-terminated names. For "user.a\0user.bc\0" with got 15, the loop
        // takes "user.a" (at becomes 7), then "user.bc" (at becomes 15), then stops. strnlen stops
        // at got, so an unterminated last name cannot be read past the buffer, and empty entries
        // are skipped.
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const std::size_t length = ::strnlen(buffer.data() + at, static_cast<std::size_t>(got) - at);
            if (length > 0) names.emplace_back(buffer.data() + at, length);
            at += length + 1;
        }
        return 0;
    }
}

long syscalls::attribute_size(int fd, const char* name) {
    // With a null buffer and size 0, the call returns the value's current length without reading
    // it.
    return result_of(::fgetxattr(fd, name, nullptr, 0));
}

int syscalls::replace_attribute(int fd, const char* name, const void* value, std::size_t n) {
    // XATTR_REPLACE makes the call fail when the attribute does not exist, instead of creating it.
    return static_cast<int>(result_of(::fsetxattr(fd, name, value, n, XATTR_REPLACE)));
}

int syscalls::remove_attribute(int fd, const char* name) {
    return static_cast<int>(result_of(::fremovexattr(fd, name)));
}

long syscalls::readlinkat(int dir_fd, const char* name, char* buffer, std::size_t size) {
    // No NUL is added and the result is the byte count. open_folder_path passes an empty name with
    // an O_PATH descriptor of the link, which reads that link itself.
    return result_of(::readlinkat(dir_fd, name, buffer, size));
}

long syscalls::read_attribute(int fd, const char* name, void* buffer, std::size_t n) {
    return result_of(::fgetxattr(fd, name, buffer, n));
}

int syscalls::set_attribute(int fd, const char* name, const void* value, std::size_t n) {
    // Flags of 0 create the attribute or overwrite it, whichever applies.
    return static_cast<int>(result_of(::fsetxattr(fd, name, value, n, 0)));
}

syscalls& sys() {
    return calls_in_use.current();
}

syscalls* set_syscalls(syscalls* calls) {
    return calls_in_use.install(calls);
}

// ---- recording_syscalls

void recording_syscalls::fail(call what, int err, int skip, int times) {
    // No name is stored, so the fault matches every call of this kind. times counts down on each
    // firing; a negative count never reaches 0 in take_fault, so such a fault never runs out.
    std::lock_guard lock(mutex_);
    faults_.push_back({what, err, 0, skip, times, {}});
}

void recording_syscalls::fail_on(call what, const std::string& name, int err, int skip, int times) {
    // The name limits the fault to calls whose own name argument is equal to it.
    std::lock_guard lock(mutex_);
    faults_.push_back({what, err, 0, skip, times, name});
}

std::vector<std::string> recording_syscalls::names(call what) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // Names are kept apart from records_ and hold only the calls that carried a name, in call
    // order.
    for (const auto& [kind, name] : names_)
        if (kind == what) out.push_back(name);
    return out;
}

void recording_syscalls::short_write(std::size_t limit, int skip, int times) {
    std::lock_guard lock(mutex_);
    // err 0 with a limit marks a short write: pwrite still writes, but at most limit bytes.
    faults_.push_back({call::pwrite, 0, limit, skip, times, {}});
}

void recording_syscalls::clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
    records_.clear();
    names_.clear();
}

std::vector<call_record> recording_syscalls::records() const {
    // Returns a copy made under the lock, so the caller can read it while other threads go on
    // making calls.
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<call_record> recording_syscalls::records(call what) const {
    std::lock_guard lock(mutex_);
    std::vector<call_record> out;
    for (const auto& r : records_)
        if (r.what == what) out.push_back(r);
    return out;
}

std::size_t recording_syscalls::count(call what) const {
    // Builds the filtered copy only to count it.
    return records(what).size();
}

bool recording_syscalls::take_fault(call what, fault& out, const char* name) {
    std::lock_guard lock(mutex_);
    bool found = false;
    // Every fault of this kind sees every call, so several can be queued.
    for (auto& f : faults_) {
        // Faults of another kind, and faults whose count has reached 0, are passed over.
        if (f.what != what || f.times == 0) continue;
        // A named fault applies only to calls that carry a name, and only when that name is equal
        // to its own.
        if (!f.name.empty() && (!name || f.name != name)) continue;
        // skip counts matching calls down before the fault fires. Every matching fault counts down
        // on each call, even when an earlier fault is the one that fires. fail(openat, EIO, 1, 1)
        // lets the first openat through, fails the second and ignores the third.
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        // The first eligible fault wins; later ones that are also eligible keep their times
        // unchanged.
        if (!found) {
            out = f;
            found = true;
            if (f.times > 0) --f.times;
        }
    }
    return found;
}

long recording_syscalls::note(call what, int fd, std::int64_t offset, std::int64_t length, long result,
                              const char* name) {
    std::lock_guard lock(mutex_);
    // Logs the call kind, descriptor, offset, length and result. The result is returned so each
    // wrapper can pass it straight on.
    records_.push_back({what, fd, offset, length, result});
    if (name) names_.emplace_back(what, name);
    return result;
}

int recording_syscalls::openat(int dir_fd, const char* path, int flags, mode_t mode) {
    fault f;
    // The fault is checked before the call, so an injected error means no real open and no
    // descriptor to leak.
    long r = take_fault(call::openat, f, path) ? -f.err : syscalls::openat(dir_fd, path, flags, mode);
    return static_cast<int>(note(call::openat, dir_fd, 0, 0, r, path));
}

int recording_syscalls::close(int fd) {
    fault f;
    // A descriptor is released even when the close "fails", as the kernel does.
    long r = syscalls::close(fd);
    // Only the reported result changes; the real close has already released the descriptor.
    if (take_fault(call::close, f)) r = -f.err;
    return static_cast<int>(note(call::close, fd, 0, 0, r));
}

long recording_syscalls::pread(int fd, void* buffer, std::size_t n, std::int64_t offset) {
    fault f;
    long r = take_fault(call::pread, f) ? -f.err : syscalls::pread(fd, buffer, n, offset);
    return note(call::pread, fd, offset, static_cast<std::int64_t>(n), r);
}

long recording_syscalls::pwrite(int fd, const void* buffer, std::size_t n, std::int64_t offset) {
    fault f;
    long r;
    // Three cases: with no fault the write is real; a fault with an error fails the call without
    // writing; a fault with err 0 writes min(n, limit). With limit 4096 and n 10000, 4096 bytes
    // are written and returned.
    if (!take_fault(call::pwrite, f))
        r = syscalls::pwrite(fd, buffer, n, offset);
    else if (f.err != 0)
        r = -f.err;
    else
        r = syscalls::pwrite(fd, buffer, n < f.limit ? n : f.limit, offset);
    // Logs the requested n, not the limited length, so a test can compare what was asked with what
    // was done.
    return note(call::pwrite, fd, offset, static_cast<std::int64_t>(n), r);
}

int recording_syscalls::fdatasync(int fd) {
    fault f;
    long r = take_fault(call::fdatasync, f) ? -f.err : syscalls::fdatasync(fd);
    return static_cast<int>(note(call::fdatasync, fd, 0, 0, r));
}

int recording_syscalls::sync_file_range(int fd, std::int64_t offset, std::int64_t length, unsigned flags) {
    fault f;
    long r = take_fault(call::sync_range, f) ? -f.err : syscalls::sync_file_range(fd, offset, length, flags);
    return static_cast<int>(note(call::sync_range, fd, offset, length, r));
}

int recording_syscalls::fstat(int fd, struct stat& st) {
    fault f;
    long r = take_fault(call::fstat, f) ? -f.err : syscalls::fstat(fd, st);
    return static_cast<int>(note(call::fstat, fd, 0, 0, r));
}

int recording_syscalls::ftruncate(int fd, std::int64_t length) {
    fault f;
    long r = take_fault(call::ftruncate, f) ? -f.err : syscalls::ftruncate(fd, length);
    return static_cast<int>(note(call::ftruncate, fd, 0, length, r));
}

int recording_syscalls::fallocate(int fd, std::int64_t offset, std::int64_t length) {
    fault f;
    long r = take_fault(call::fallocate, f) ? -f.err : syscalls::fallocate(fd, offset, length);
    return static_cast<int>(note(call::fallocate, fd, offset, length, r));
}

int recording_syscalls::fadvise_dontneed(int fd, std::int64_t offset, std::int64_t length) {
    fault f;
    long r = take_fault(call::fadvise, f) ? -f.err : syscalls::fadvise_dontneed(fd, offset, length);
    return static_cast<int>(note(call::fadvise, fd, offset, length, r));
}

int recording_syscalls::block_device_size(int fd, std::uint64_t& bytes) {
    fault f;
    long r = take_fault(call::block_size, f) ? -f.err : syscalls::block_device_size(fd, bytes);
    return static_cast<int>(note(call::block_size, fd, 0, 0, r));
}

int recording_syscalls::set_blocking(int fd) {
    fault f;
    long r = take_fault(call::set_blocking, f) ? -f.err : syscalls::set_blocking(fd);
    return static_cast<int>(note(call::set_blocking, fd, 0, 0, r));
}

int recording_syscalls::set_direct(int fd, bool on) {
    fault f;
    long r = take_fault(call::set_direct, f) ? -f.err : syscalls::set_direct(fd, on);
    // The on flag is logged in the length field as 1 or 0.
    return static_cast<int>(note(call::set_direct, fd, 0, on ? 1 : 0, r));
}

int recording_syscalls::access_hint(int fd, bool random) {
    fault f;
    long r = take_fault(call::access_hint, f) ? -f.err : syscalls::access_hint(fd, random);
    return static_cast<int>(note(call::access_hint, fd, 0, 0, r));
}

int recording_syscalls::statx(int dir_fd, const char* name, unsigned mask, struct statx& out) {
    fault f;
    long r = take_fault(call::statx, f, name) ? -f.err : syscalls::statx(dir_fd, name, mask, out);
    return static_cast<int>(note(call::statx, dir_fd, 0, 0, r, name));
}

int recording_syscalls::inode_generation(int fd, std::uint32_t& generation) {
    fault f;
    long r = take_fault(call::inode_generation, f) ? -f.err : syscalls::inode_generation(fd, generation);
    return static_cast<int>(note(call::inode_generation, fd, 0, 0, r));
}

int recording_syscalls::file_handle(int dir_fd, const char* name, int& type, std::vector<std::uint8_t>& bytes) {
    fault f;
    long r = take_fault(call::file_handle, f, name) ? -f.err : syscalls::file_handle(dir_fd, name, type, bytes);
    return static_cast<int>(note(call::file_handle, dir_fd, 0, 0, r, name));
}

int recording_syscalls::read_folder(int fd, std::vector<std::string>& names) {
    fault f;
    long r = take_fault(call::read_folder, f) ? -f.err : syscalls::read_folder(fd, names);
    return static_cast<int>(note(call::read_folder, fd, 0, 0, r));
}

int recording_syscalls::renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    fault f;
    long r = take_fault(call::renameat2, f, from) ? -f.err : syscalls::renameat2(from_dir, from, to_dir, to, flags);
    return static_cast<int>(note(call::renameat2, from_dir, 0, 0, r, from));
}

int recording_syscalls::unlinkat(int dir_fd, const char* name, int flags) {
    fault f;
    long r = take_fault(call::unlinkat, f, name) ? -f.err : syscalls::unlinkat(dir_fd, name, flags);
    return static_cast<int>(note(call::unlinkat, dir_fd, 0, 0, r, name));
}

int recording_syscalls::mkdirat(int dir_fd, const char* name, mode_t mode) {
    fault f;
    long r = take_fault(call::mkdirat, f, name) ? -f.err : syscalls::mkdirat(dir_fd, name, mode);
    return static_cast<int>(note(call::mkdirat, dir_fd, 0, 0, r, name));
}

int recording_syscalls::fchmod(int fd, mode_t mode) {
    fault f;
    long r = take_fault(call::fchmod, f) ? -f.err : syscalls::fchmod(fd, mode);
    return static_cast<int>(note(call::fchmod, fd, 0, 0, r));
}

int recording_syscalls::fchmodat(int dir_fd, const char* name, mode_t mode) {
    fault f;
    long r = take_fault(call::fchmodat, f, name) ? -f.err : syscalls::fchmodat(dir_fd, name, mode);
    return static_cast<int>(note(call::fchmodat, dir_fd, 0, 0, r, name));
}

int recording_syscalls::fsync(int fd) {
    fault f;
    long r = take_fault(call::fsync, f) ? -f.err : syscalls::fsync(fd);
    return static_cast<int>(note(call::fsync, fd, 0, 0, r));
}

int recording_syscalls::fstatfs(int fd, struct statfs& out) {
    fault f;
    long r = take_fault(call::fstatfs, f) ? -f.err : syscalls::fstatfs(fd, out);
    return static_cast<int>(note(call::fstatfs, fd, 0, 0, r));
}

int recording_syscalls::fstatvfs(int fd, struct statvfs& out) {
    fault f;
    long r = take_fault(call::fstatvfs, f) ? -f.err : syscalls::fstatvfs(fd, out);
    return static_cast<int>(note(call::fstatvfs, fd, 0, 0, r));
}

int recording_syscalls::syncfs(int fd) {
    fault f;
    long r = take_fault(call::syncfs, f) ? -f.err : syscalls::syncfs(fd);
    return static_cast<int>(note(call::syncfs, fd, 0, 0, r));
}

int recording_syscalls::journal_checkpoint(int fd) {
    fault f;
    long r = take_fault(call::journal_checkpoint, f) ? -f.err : syscalls::journal_checkpoint(fd);
    return static_cast<int>(note(call::journal_checkpoint, fd, 0, 0, r));
}

int recording_syscalls::flock(int fd, int operation) {
    fault f;
    long r = take_fault(call::flock, f) ? -f.err : syscalls::flock(fd, operation);
    return static_cast<int>(note(call::flock, fd, 0, 0, r));
}

int recording_syscalls::dup(int fd) {
    fault f;
    long r = take_fault(call::dup, f) ? -f.err : syscalls::dup(fd);
    return static_cast<int>(note(call::dup, fd, 0, 0, r));
}

long recording_syscalls::seek_data(int fd, std::int64_t offset, bool hole) {
    fault f;
    long r = take_fault(call::seek_data, f) ? -f.err : syscalls::seek_data(fd, offset, hole);
    return note(call::seek_data, fd, offset, 0, r);
}

int recording_syscalls::inode_flags(int fd, unsigned& flags) {
    fault f;
    long r = take_fault(call::inode_flags, f) ? -f.err : syscalls::inode_flags(fd, flags);
    return static_cast<int>(note(call::inode_flags, fd, 0, 0, r));
}

int recording_syscalls::reserve_pool(int fd, std::uint64_t& blocks) {
    fault f;
    long r = take_fault(call::reserve_pool, f) ? -f.err : syscalls::reserve_pool(fd, blocks);
    return static_cast<int>(note(call::reserve_pool, fd, 0, 0, r));
}

int recording_syscalls::xfs_geometry(int fd, std::uint32_t& block_size, std::uint64_t& data_blocks) {
    fault f;
    long r = take_fault(call::xfs_geometry, f) ? -f.err : syscalls::xfs_geometry(fd, block_size, data_blocks);
    return static_cast<int>(note(call::xfs_geometry, fd, 0, 0, r));
}

int recording_syscalls::set_lease(int fd, int type) {
    fault f;
    long r = take_fault(call::set_lease, f) ? -f.err : syscalls::set_lease(fd, type);
    // The lease type is logged in the length field.
    return static_cast<int>(note(call::set_lease, fd, 0, type, r));
}

int recording_syscalls::lease_type(int fd) {
    fault f;
    long r = take_fault(call::lease_type, f) ? -f.err : syscalls::lease_type(fd);
    return static_cast<int>(note(call::lease_type, fd, 0, 0, r));
}

int recording_syscalls::file_extents(int fd, std::uint64_t offset, std::uint64_t length, std::size_t room,
                                     std::vector<file_extent>& out) {
    fault f;
    // Cleared first so that an injected failure leaves no extents from an earlier call.
    out.clear();
    long r = take_fault(call::file_extents, f) ? -f.err : syscalls::file_extents(fd, offset, length, room, out);
    return static_cast<int>(
        note(call::file_extents, fd, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length), r));
}

int recording_syscalls::list_attributes(int fd, std::vector<std::string>& names) {
    fault f;
    long r = take_fault(call::list_attributes, f) ? -f.err : syscalls::list_attributes(fd, names);
    return static_cast<int>(note(call::list_attributes, fd, 0, 0, r));
}

long recording_syscalls::attribute_size(int fd, const char* name) {
    fault f;
    long r = take_fault(call::attribute_size, f, name) ? -f.err : syscalls::attribute_size(fd, name);
    return note(call::attribute_size, fd, 0, 0, r, name);
}

int recording_syscalls::replace_attribute(int fd, const char* name, const void* value, std::size_t n) {
    fault f;
    long r = take_fault(call::replace_attribute, f, name) ? -f.err : syscalls::replace_attribute(fd, name, value, n);
    return static_cast<int>(note(call::replace_attribute, fd, 0, static_cast<std::int64_t>(n), r, name));
}

int recording_syscalls::remove_attribute(int fd, const char* name) {
    fault f;
    long r = take_fault(call::remove_attribute, f, name) ? -f.err : syscalls::remove_attribute(fd, name);
    return static_cast<int>(note(call::remove_attribute, fd, 0, 0, r, name));
}

long recording_syscalls::readlinkat(int dir_fd, const char* name, char* buffer, std::size_t size) {
    fault f;
    long r = take_fault(call::readlinkat, f, name) ? -f.err : syscalls::readlinkat(dir_fd, name, buffer, size);
    return note(call::readlinkat, dir_fd, 0, static_cast<std::int64_t>(size), r, name);
}

long recording_syscalls::read_attribute(int fd, const char* name, void* buffer, std::size_t n) {
    fault f;
    long r = take_fault(call::read_attribute, f, name) ? -f.err : syscalls::read_attribute(fd, name, buffer, n);
    return note(call::read_attribute, fd, 0, 0, r, name);
}

int recording_syscalls::set_attribute(int fd, const char* name, const void* value, std::size_t n) {
    fault f;
    long r = take_fault(call::set_attribute, f, name) ? -f.err : syscalls::set_attribute(fd, name, value, n);
    return static_cast<int>(note(call::set_attribute, fd, 0, static_cast<std::int64_t>(n), r, name));
}

}  // namespace platform::fs

namespace platform {

// Out of line, so that the close is the platform layer's call, made through
// the seam like every other.
void unique_fd::reset(int fd) {
    // The old descriptor is closed only when the new one differs, so reset(same) keeps it open.
    // The close goes through sys() so a recording object sees it, and its result is ignored.
    if (fd_ >= 0 && fd_ != fd) fs::sys().close(fd_);
    fd_ = fd;
}

}  // namespace platform
