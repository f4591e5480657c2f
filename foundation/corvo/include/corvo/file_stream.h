#pragma once
// A seekable stream over one file descriptor: a file, or (device mode) a block
// device opened exclusively. Every read and write moves the whole block or
// fails loudly; size and position are kept in the object. The system calls go
// through platform::fs::syscalls, which tests can record and make fail.
//
// A system error number that corvo hands on (last_error here and in
// settings_file, temp_folder_check) is positive, as errno holds it, and 0
// means none; only platform/ below gives -errno.
#include <cstdint>
#include <string>

#include <corvo/stream.h>
#include <kdbase/wstring.h>
#include <platform/fs.h>
#include <platform/unique_fd.h>

namespace corvo {

// Open flags: a mode in the low four bits, plus option bits.
inline constexpr std::uint32_t open_read = 0;               // existing file, read
inline constexpr std::uint32_t open_read_write = 1;         // existing file, read and write
inline constexpr std::uint32_t open_create = 2;             // new or truncated file, write
inline constexpr std::uint32_t open_create_read_write = 3;  // new or truncated file, read and write
inline constexpr std::uint32_t open_append = 4;             // created when missing, write, at the end
inline constexpr std::uint32_t open_append_read_write = 5;  // created when missing, read and write, at the end
inline constexpr std::uint32_t open_mode_mask = 0xF;
// Sharing (0x10, 0x20, 0x30) is accepted and has no effect: files are not locked against others.
inline constexpr std::uint32_t open_device = 0x100;  // a block device (or a regular file standing in)
// With a creating mode: only a new file will do; an existing name (a planted
// file or link included) makes the open fail.
inline constexpr std::uint32_t open_exclusive = 0x200;
inline constexpr std::uint32_t open_attr_read_only = 0x800000;  // created without write bits
inline constexpr std::uint32_t open_hint_random = 0x10000000;
inline constexpr std::uint32_t open_hint_sequential = 0x20000000;
inline constexpr std::uint32_t open_write_through = 0x40000000;  // O_DSYNC

// Identity of an open file, to compare with what an earlier look saw
// (platform::fs::same_file of the ids).
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t mode = 0;  // st_mode
    // What tells it from a later file given its inode number.
    platform::fs::file_stamp stamp;
    platform::fs::file_id id() const { return {device, inode, stamp}; }
};

class file_stream : public seekable_stream {
public:
    file_stream();
    // Opens a narrow (file-system bytes) path; the result shows in is_open().
    // A path with an embedded NUL opens nothing.
    file_stream(const std::string& path, std::uint32_t flags, int encoding = encoding_raw);
    ~file_stream() override;  // closes without flushing

    // Opens path; never follows a symbolic link in the last component (except
    // in device mode, where device names are often links), never blocks on a
    // FIFO, and refuses anything but a regular file or a character device
    // (device mode: a block device or a regular file). An empty path returns
    // false and leaves an open file open. A mode above 5 throws
    // std::invalid_argument "invalid argument".
    bool open(const wstring& path, std::uint32_t flags, int encoding = encoding_raw);
    // The same for a path in file-system bytes; a path with an embedded NUL
    // opens nothing.
    bool open(const std::string& path, std::uint32_t flags, int encoding = encoding_raw);
    // Opens name relative to the folder descriptor dir_fd with O_NOFOLLOW and
    // O_NONBLOCK; device mode and a name with an embedded NUL are refused here.
    bool open_at(int dir_fd, const std::string& name, std::uint32_t flags, int encoding = encoding_raw);
    bool close();

    bool can_read() const override;
    bool can_write() const override;
    // Reads until n bytes (cut to what remains) arrived or the file ended; a
    // failing read throws std::runtime_error "read failed" (never end of data).
    std::size_t read(void* buffer, std::size_t n) override;
    // Writes all n bytes. A full disk (ENOSPC, EDQUOT, EFBIG) throws
    // std::length_error "disk full", any other failure std::runtime_error
    // "write failed"; the position and size count the bytes that did land.
    std::size_t write(const void* buffer, std::size_t n) override;
    std::uint64_t size() const override;
    std::uint64_t max_size() const override;
    std::uint64_t position() const override;
    std::uint64_t seek(std::int64_t offset, int origin) override;

    // fdatasync (devices too). Throws std::logic_error "file is not open for
    // writing" and, when the data did not reach the medium,
    // std::runtime_error "flush failed".
    bool flush();
    // Grows (fallocate, else ftruncate) or truncates; the position is clamped.
    // Throws "file is not open for writing", std::runtime_error "failed"
    // (negative size, device mode, a refused call) or std::length_error "disk full".
    void set_size(std::int64_t n);
    // Drops [offset, offset + length) (length 0: to the end) from the page
    // cache so that a later read comes from the medium; flush first.
    bool drop_cache(std::int64_t offset, std::int64_t length);

    // Device mode: reads and writes bypass the page cache (O_DIRECT) and go
    // straight to the medium. Buffers must then be aligned to 4096 bytes, and
    // offsets and lengths to the device's sector size. False, and the stream
    // as it was, where the device refuses it. A read or write that the device
    // refuses for its alignment goes through the page cache instead, from
    // then on.
    bool set_direct();
    bool is_direct() const { return direct_; }

    int handle() const { return fd_.get(); }  // -1 when closed
    wstring path() const { return path_; }
    bool is_device() const { return (flags_ & open_device) != 0; }
    // Takes the size the file has now (another process may have written to
    // it since it was opened); false when closed, a device or the look fails.
    bool refresh_size();
    // Device, inode, mode and stamp of the open file; false when closed or
    // when the look fails.
    bool identity(file_identity& id) const;
    // The error number of the last system call that failed (an open, a read,
    // a write, a flush, a size change, a close), 0 when none did: the system's reason
    // behind a failure, for the caller to report.
    int last_error() const { return last_error_; }

private:
    bool open_native(int dir_fd, const std::string& path, std::uint32_t flags, int encoding);
    void clear();
    // Remembers the reason of a failed call (its -errno result).
    void failed(long result);
    // A direct transfer refused (EINVAL): back to the page cache; true when
    // the call is worth another try that way.
    bool leave_direct(long result);

    wstring path_;
    bool readable_ = false;
    bool writable_ = false;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
    std::uint32_t flags_ = 0;
    int last_error_ = 0;
    bool direct_ = false;
    platform::unique_fd fd_;
};

}  // namespace corvo
