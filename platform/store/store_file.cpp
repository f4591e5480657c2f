#include <platform/fs.h>
#include <platform/store_file.h>
#include <platform/unique_fd.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <mutex>

namespace platform::store_file {

namespace {

constexpr char temp_infix[] = ".save-";
constexpr std::size_t temp_suffix_length = 6;
constexpr char temp_letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

int error_of(int r) {
    return r < 0 ? -errno : 0;
}

// The folder and the name of path; false for a path that names no file.
bool split(const std::string& path, std::string& folder, std::string& name) {
    const std::string::size_type cut = path.rfind('/');
    name = cut == std::string::npos ? path : path.substr(cut + 1);
    folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    return !name.empty() && name != "." && name != "..";
}

bool is_temp_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string random_suffix() {
    unsigned char bytes[temp_suffix_length];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet (early boot): names only need to differ, not to be secret.
        static std::atomic<unsigned long> counter{0};
        struct timespec ts {};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        unsigned long v = static_cast<unsigned long>(ts.tv_nsec) ^ (static_cast<unsigned long>(::getpid()) << 20) ^
                          (counter.fetch_add(1) * 2654435761ul);
        for (auto& b : bytes) {
            b = static_cast<unsigned char>(v);
            v = v * 6364136223846793005ul + 1442695040888963407ul;
        }
    }
    std::string s;
    for (unsigned char b : bytes) s.push_back(temp_letters[b % (sizeof temp_letters - 1)]);
    return s;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct dir_closer {
    void operator()(DIR* d) const { ::closedir(d); }
};

// A temporary file is stale when nobody holds its lock: the save that made it
// ended without renaming it.
int remove_stale_at(int dirfd, const std::string& target, int& removed) {
    removed = 0;
    platform::unique_fd copy(::fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
    if (copy.get() < 0) return -errno;
    std::unique_ptr<DIR, dir_closer> dir(::fdopendir(copy.get()));
    if (!dir) return -errno;
    copy.release();  // the listing owns it now
    // The owner of the files this thread makes (its fsuid: a process elevated
    // for a user saves that user's files as the user).
    const uid_t me = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        if (!is_temporary_name(name, target)) continue;
        platform::unique_fd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() < 0) continue;
        struct stat held {
        }, named{};
        if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != me) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a save in progress
        // Only the file that was looked at, not one put under its name since.
        if (::fstatat(dirfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(held, named)) continue;
        if (::unlinkat(dirfd, name.c_str(), 0) == 0) ++removed;
    }
    return errno != 0 ? -errno : 0;
}

// Makes a new temporary file for target in the folder and locks it, so that
// no other save takes it for stale; the file is checked to be still the one
// under its name once the lock is held.
int make_temporary(int dirfd, const std::string& target, std::string& name, std::unique_ptr<platform::unique_fd>& out) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        name = "." + target + temp_infix + random_suffix();
        auto fd = std::make_unique<platform::unique_fd>(
            ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd->get() < 0) {
            if (errno == EEXIST) continue;
            return -errno;
        }
        if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) continue;  // another save's clean-up holds it and removes it
            const int e = errno;
            ::unlinkat(dirfd, name.c_str(), 0);
            return -e;
        }
        struct stat held {
        }, named{};
        if (::fstat(fd->get(), &held) != 0) {
            const int e = errno;
            ::unlinkat(dirfd, name.c_str(), 0);
            return -e;
        }
        if (::fstatat(dirfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(held, named)) continue;
        out = std::move(fd);
        return 0;
    }
    return -EEXIST;
}

}  // namespace

bool is_temporary_name(const std::string& name, const std::string& target) {
    const std::string prefix = "." + target + temp_infix;
    if (target.empty() || name.size() != prefix.size() + temp_suffix_length) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (!is_temp_letter(name[i])) return false;
    return true;
}

int read(const std::string& path, std::size_t max_size, std::vector<std::uint8_t>& out) {
    out.clear();
    if (path.empty()) return -ENOENT;
    // O_NONBLOCK: a FIFO put in the file's place must not hang the caller.
    platform::unique_fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return -errno;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -errno;
    if (!S_ISREG(st.st_mode)) return -EINVAL;
    if (static_cast<std::uint64_t>(st.st_size) > max_size) return -EFBIG;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    for (;;) {
        if (done == out.size()) {
            // Grown since fstat: keep reading, within the limit.
            if (out.size() >= max_size + 1) return -EFBIG;
            out.resize(std::min<std::size_t>(out.size() + 4096, max_size + 1));
        }
        const ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            out.clear();
            return -e;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done > max_size) {
        out.clear();
        return -EFBIG;
    }
    out.resize(done);
    return 0;
}

int remove_stale_temporaries(const std::string& path, int* removed) {
    if (removed) *removed = 0;
    std::string folder, name;
    if (!split(path, folder, name)) return -EINVAL;
    platform::unique_fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return -errno;
    int count = 0;
    const int rc = remove_stale_at(dir.get(), name, count);
    if (removed) *removed = count;
    return rc;
}

int replace(const std::string& path, const void* data, std::size_t size, mode_t mode, bool keep_existing) {
    std::string folder, name;
    if (path.empty()) return -ENOENT;
    if (!split(path, folder, name)) return -EINVAL;
    // The folder may well be reached through a link (a linked ~/.config); the
    // file itself never is.
    platform::unique_fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return -errno;
    if (keep_existing) {
        struct stat st {};
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(st.st_mode)) return -EEXIST;
            mode = st.st_mode;
        }
    }
    int stale = 0;
    remove_stale_at(dir.get(), name, stale);  // best effort: a folder that cannot be listed still takes the save

    std::string temp;
    std::unique_ptr<platform::unique_fd> fd;  // holds the lock until the file has its name
    if (const int rc = make_temporary(dir.get(), name, temp, fd)) return rc;
    int rc = error_of(::fchmod(fd->get(), mode & 07777));
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t done = 0; rc == 0 && done < size;) {
        platform::fs::file_size_guard guard;
        const ssize_t w = ::write(fd->get(), p + done, size - done);
        const long n = guard.done(w < 0 ? -errno : w);
        if (n == -EINTR) continue;
        if (n < 0)
            rc = static_cast<int>(n);
        else
            done += static_cast<std::size_t>(n);
    }
    if (rc == 0) rc = error_of(::fsync(fd->get()));
    if (rc == 0) rc = error_of(::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()));
    if (rc != 0) {
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return rc;
    }
    return error_of(::fsync(dir.get()));
}

}  // namespace platform::store_file
