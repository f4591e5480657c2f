#include <corvo/file_stream.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <stdexcept>

#include <corvo/path.h>
#include <platform/fs.h>
#include <platform/fs_at.h>
#include <platform/fs_syscalls.h>

namespace corvo {

namespace {

constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

bool is_disk_full(long err) {
    return err == -ENOSPC || err == -EDQUOT || err == -EFBIG;
}

[[noreturn]] void not_open_for_writing() {
    throw std::logic_error("file is not open for writing");
}

}  // namespace

file_stream::file_stream() = default;

file_stream::file_stream(const std::string& path, std::uint32_t flags, int encoding) {
    // Through the wide form: bytes the file-name codec refuses (an embedded
    // NUL, which the system would take as the end of a shorter name) open nothing.
    if (!path.empty()) this->open(to_wide_default(path), flags, encoding);
}

file_stream::~file_stream() {
    close();
}

void file_stream::clear() {
    readable_ = writable_ = false;
    direct_ = false;
    size_ = position_ = 0;
    flags_ = 0;
}

void file_stream::failed(long result) {
    last_error_ = result < 0 ? static_cast<int>(-result) : 0;
}

bool file_stream::close() {
    if (!fd_.valid()) {
        clear();
        return false;
    }
    // Closed here rather than by the owner, so that a failed close is seen.
    const int r = platform::fs::sys().close(fd_.release());
    clear();
    if (r != 0) failed(r);
    return r == 0;
}

bool file_stream::open(const wstring& path, std::uint32_t flags, int encoding) {
    if (path.empty()) return false;
    const std::string native = to_narrow_default(path);
    if (native.empty()) {
        close();
        return false;
    }
    if (!open_native(AT_FDCWD, native, flags, encoding)) return false;
    path_ = path;
    return true;
}

bool file_stream::open(const std::string& path, std::uint32_t flags, int encoding) {
    if (path.empty()) return false;
    if (path.find('\0') != std::string::npos) {
        close();
        return false;
    }
    if (!open_native(AT_FDCWD, path, flags, encoding)) return false;
    path_ = to_wide_default(path);
    return true;
}

bool file_stream::open_at(int dir_fd, const std::string& name, std::uint32_t flags, int encoding) {
    if (name.empty()) return false;
    // An embedded NUL would make the system open a shorter name.
    if ((flags & open_device) || name.find('\0') != std::string::npos) {
        close();
        return false;
    }
    if (!open_native(dir_fd, name, flags, encoding)) return false;
    path_ = to_wide_default(name);
    return true;
}

bool file_stream::open_native(int dir_fd, const std::string& path, std::uint32_t flags, int encoding) {
    close();
    last_error_ = 0;
    const std::uint32_t mode = flags & open_mode_mask;
    if (mode > open_append_read_write) throw std::invalid_argument("invalid argument");
    const bool device = (flags & open_device) != 0;

    static constexpr int access[] = {O_RDONLY, O_RDWR, O_WRONLY, O_RDWR, O_WRONLY, O_RDWR};
    int oflags = access[mode] | O_CLOEXEC | O_NONBLOCK;  // O_NONBLOCK: a FIFO must not hang the open
    if (device) {
        // Exclusive: a mounted or otherwise claimed device is refused. A volume
        // is never created or truncated.
        oflags |= O_EXCL;
    } else {
        oflags |= O_NOFOLLOW;
        if (mode >= open_create) oflags |= O_CREAT;
        if (mode == open_create || mode == open_create_read_write) oflags |= O_TRUNC;
        if (mode >= open_create && (flags & open_exclusive)) oflags |= O_EXCL;
        if (flags & open_write_through) oflags |= O_DSYNC;
    }
    const mode_t create_mode = (!device && (flags & open_attr_read_only)) ? 0444 : 0666;

    auto& sys = platform::fs::sys();
    const int fd = sys.openat(dir_fd, path.c_str(), oflags, create_mode);
    if (fd < 0) {
        failed(fd);
        return false;
    }
    fd_.reset(fd);

    struct stat st {};
    std::uint64_t length = 0;
    int r = sys.fstat(fd, st);
    bool usable = r == 0;
    if (usable) {
        if (device && S_ISBLK(st.st_mode)) {
            r = sys.block_device_size(fd, length);
            usable = r == 0;
        } else if (S_ISREG(st.st_mode) || (!device && S_ISCHR(st.st_mode))) {
            length = static_cast<std::uint64_t>(st.st_size);
        } else {
            usable = false;  // FIFOs, sockets, folders: no stream of bytes with a size
        }
    }
    if (r == 0) r = sys.set_blocking(fd);
    if (!usable || r != 0 || length > static_cast<std::uint64_t>(largest)) {
        close();
        failed(r);
        return false;
    }
    if (!device && (flags & (open_hint_random | open_hint_sequential)))
        sys.access_hint(fd, (flags & open_hint_random) != 0);  // only a hint: its failure changes nothing

    readable_ = mode != open_create && mode != open_append;
    writable_ = mode != open_read;
    size_ = static_cast<std::int64_t>(length);
    position_ = (mode == open_append || mode == open_append_read_write) ? size_ : 0;
    flags_ = flags;
    set_text_encoding(encoding);
    return true;
}

bool file_stream::can_read() const {
    return fd_.valid() && readable_;
}

bool file_stream::can_write() const {
    return fd_.valid() && writable_;
}

std::uint64_t file_stream::size() const {
    return static_cast<std::uint64_t>(size_);
}

std::uint64_t file_stream::max_size() const {
    return static_cast<std::uint64_t>(largest);
}

std::uint64_t file_stream::position() const {
    return static_cast<std::uint64_t>(position_);
}

std::size_t file_stream::read(void* buffer, std::size_t n) {
    if (!can_read()) throw std::logic_error("invalid read/write state");
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, static_cast<std::uint64_t>(remaining())));
    if (buffer == nullptr) {
        if (n == 0) return 0;
        throw std::invalid_argument("invalid pointer");
    }
    auto& sys = platform::fs::sys();
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        const long r = sys.pread(fd_.get(), out + done, n - done, position_ + static_cast<std::int64_t>(done));
        if (r == -EINTR || leave_direct(r)) continue;
        if (r < 0) {
            failed(r);
            position_ += static_cast<std::int64_t>(done);
            throw std::runtime_error("read failed");
        }
        if (r == 0) break;  // the file became shorter under us
        done += static_cast<std::size_t>(r);
    }
    position_ += static_cast<std::int64_t>(done);
    return done;
}

std::size_t file_stream::write(const void* buffer, std::size_t n) {
    if (!can_write()) throw std::logic_error("invalid read/write state");
    if (buffer == nullptr) {
        if (n == 0) return 0;
        throw std::invalid_argument("invalid pointer");
    }
    if (n == 0) return 0;
    if (n == std::numeric_limits<std::size_t>::max()) throw std::length_error("invalid size");
    if (n > static_cast<std::uint64_t>(largest - position_)) {
        close();
        throw std::length_error("size error");
    }
    auto& sys = platform::fs::sys();
    const auto* in = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    long failure = 0;
    while (done < n) {
        const long r = sys.pwrite(fd_.get(), in + done, n - done, position_ + static_cast<std::int64_t>(done));
        if (r == -EINTR || leave_direct(r)) continue;
        if (r <= 0) {
            failure = r == 0 ? -EIO : r;
            break;
        }
        done += static_cast<std::size_t>(r);
    }
    position_ += static_cast<std::int64_t>(done);
    size_ = std::max(size_, position_);
    if (failure != 0) {
        failed(failure);
        if (is_disk_full(failure)) throw std::length_error("disk full");
        throw std::runtime_error("write failed");
    }
    return done;
}

std::uint64_t file_stream::seek(std::int64_t offset, int origin) {
    if (!is_open()) throw std::logic_error("invalid read/write state");
    std::int64_t base = 0;
    if (origin == seek_current)
        base = position_;
    else if (origin == seek_end)
        base = size_;
    std::int64_t target;
    if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : size_;
    position_ = std::clamp<std::int64_t>(target, 0, size_);
    return static_cast<std::uint64_t>(position_);
}

bool file_stream::flush() {
    if (!can_write()) not_open_for_writing();
    int r;
    do {
        r = platform::fs::sys().fdatasync(fd_.get());
    } while (r == -EINTR);
    if (r != 0) {
        failed(r);
        throw std::runtime_error("flush failed");
    }
    return true;
}

void file_stream::set_size(std::int64_t n) {
    if (!can_write()) not_open_for_writing();
    if (n < 0 || is_device()) throw std::runtime_error("failed");
    if (n != size_) {
        auto& sys = platform::fs::sys();
        int r;
        if (n > size_) {
            // Allocated, not sparse: a full disk shows here, not in a later pass.
            r = sys.fallocate(fd_.get(), size_, n - size_);
            if (r == -EOPNOTSUPP || r == -ENOSYS) r = sys.ftruncate(fd_.get(), n);
        } else {
            r = sys.ftruncate(fd_.get(), n);
        }
        if (r != 0) {
            failed(r);
            // The file's length is no longer known.
            close();
            if (is_disk_full(r)) throw std::length_error("disk full");
            throw std::runtime_error("failed");
        }
    }
    size_ = n;
    position_ = std::min(position_, n);
}

bool file_stream::set_direct() {
    if (!fd_.valid() || !is_device()) return false;
    if (direct_) return true;
    const int r = platform::fs::sys().set_direct(fd_.get(), true);
    direct_ = r == 0;
    return direct_;
}

bool file_stream::leave_direct(long result) {
    if (!direct_ || result != -EINVAL) return false;
    direct_ = false;
    return platform::fs::sys().set_direct(fd_.get(), false) == 0;
}

bool file_stream::drop_cache(std::int64_t offset, std::int64_t length) {
    if (!fd_.valid() || offset < 0 || length < 0) return false;
    const int r = platform::fs::sys().fadvise_dontneed(fd_.get(), offset, length);
    if (r != 0) failed(r);
    return r == 0;
}

bool file_stream::refresh_size() {
    if (!fd_.valid() || is_device()) return false;
    struct stat st {};
    if (const int r = platform::fs::sys().fstat(fd_.get(), st)) {
        failed(r);
        return false;
    }
    size_ = static_cast<std::int64_t>(st.st_size);
    position_ = std::min(position_, size_);
    return true;
}

bool file_stream::identity(file_identity& id) const {
    if (!fd_.valid()) return false;
    platform::fs::node_status st;
    if (platform::fs::status_of(fd_.get(), st) != 0) return false;
    id.device = st.device;
    id.inode = st.inode;
    id.mode = st.mode;
    id.stamp = st.stamp;
    return true;
}

}  // namespace corvo
