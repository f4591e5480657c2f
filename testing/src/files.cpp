/*
 * Helpers that tests use to read, write, list and remove files through raw descriptors, and to
 * read a file's physical extent map. make_folder_chain and remove_tree move one level at a time
 * with openat, so the depth they reach is not limited by the longest path the system accepts. The
 * reads share one loop and the writes share another. Failures to create or write throw, while
 * reads, listings and removals report failure with an empty result or false.
 */
#include <kdtest/files.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kdtest {

namespace fs = std::filesystem;

namespace {

// Creates or truncates path with mode 0644, then loops because write may accept only part of the
// buffer. A zero or negative return closes the descriptor and throws. With sync set, fsync is
// requested before close.
void write_all(const std::string& path, const void* data, std::size_t size, bool sync) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    const auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    if (sync) ::fsync(fd);
    ::close(fd);
}

// Removes the entries of the open folder fd, depth first, then closes it.
bool empty_folder(int fd) {
    // fdopendir hands fd to the DIR stream, and closedir at the end closes it. On failure fd is
    // closed here, so the caller never closes fd either way.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    // Names are collected first and removed only after reading ends, so the stream is not read
    // while its entries are unlinked. fstatat does not follow links, so a symlink to a folder is
    // unlinked as a link and its target is left alone.
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* d = ::readdir(dir)) {
        const std::string n = d->d_name;
        if (n == "." || n == "..") continue;
        struct stat st {};
        if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) entries.emplace_back(n, S_ISDIR(st.st_mode));
    }
    bool ok = true;
    for (const auto& [n, folder] : entries) {
        if (folder) {
            ::fchmodat(fd, n.c_str(), 0700, 0);
            const int sub = ::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // ok stays on the right of &&, so one failure does not stop the removal of later
            // entries, and the result stays false once any step has failed.
            ok = sub >= 0 && empty_folder(sub) && ok;
        }
        ok = ::unlinkat(fd, n.c_str(), folder ? AT_REMOVEDIR : 0) == 0 && ok;
    }
    ::closedir(dir);
    return ok;
}

}  // namespace

// Builds root/name/name/... to depth levels by holding only the current level's descriptor, and
// reuses a level that already exists. With file_every positive, every file_every-th level gets
// file_size bytes of 'c'. For example, depth 10 with file_every 3 puts files at levels 3, 6 and 9.
void make_folder_chain(const std::string& root, int depth, const std::string& name, int file_every,
                       const std::string& file_name, std::size_t file_size) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + root);
    const std::string content(file_size, 'c');
    for (int level = 1; level <= depth; ++level) {
        if (::mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
            ::close(fd);
            throw std::runtime_error("cannot make level " + std::to_string(level) + " below " + root);
        }
        // The parent is closed once the child is open, so one folder descriptor is held at any
        // depth. O_NOFOLLOW stops a symlink from redirecting the chain.
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        if (next < 0) throw std::runtime_error("cannot open level " + std::to_string(level) + " below " + root);
        fd = next;
        if (file_every > 0 && level % file_every == 0) {
            const int f = ::openat(fd, file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const bool ok =
                f >= 0 && ::write(f, content.data(), content.size()) == static_cast<ssize_t>(content.size());
            if (f >= 0) ::close(f);
            if (!ok) {
                ::close(fd);
                throw std::runtime_error("cannot write a file at level " + std::to_string(level) + " below " + root);
            }
        }
    }
    ::close(fd);
}

// A missing root counts as success and a non-folder is unlinked. A folder is given owner rwx,
// emptied through descriptors and then removed. rmdir is attempted even after a failed emptying,
// and true needs both steps to succeed.
bool remove_tree(const std::string& root) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(root.c_str()) == 0;
    ::chmod(root.c_str(), 0700);
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = empty_folder(fd);
    return ::rmdir(root.c_str()) == 0 && ok;
}

namespace {

// The whole file in large reads (byte by byte, a disk image of a few hundred
// MiB took most of its test's time); empty when it cannot be opened.
template <typename Bytes>
Bytes read_whole(const std::string& path) {
    Bytes out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    struct stat st {};
    // Room for the whole file and the read that finds its end.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.resize(static_cast<std::size_t>(st.st_size) + 4096);
    std::size_t size = 0;
    for (;;) {
        // Grows by 1 MiB whenever fewer than 4096 bytes are free, so inputs with no stat size are
        // still read fully. A 10000-byte regular file gets 14096 bytes, and its final zero-byte
        // read still finds 4096 free, so no resize happens.
        if (out.size() - size < 4096) out.resize(size + (std::size_t{1} << 20));
        const ssize_t n = ::read(fd, out.data() + size, out.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(size);
    return out;
}

}  // namespace

std::vector<std::uint8_t> read_file(const std::string& path) {
    return read_whole<std::vector<std::uint8_t>>(path);
}

std::string read_text(const std::string& path) {
    return read_whole<std::string>(path);
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes, bool sync) {
    write_all(path, bytes.data(), bytes.size(), sync);
}

void write_text(const std::string& path, const std::string& text) {
    write_all(path, text.data(), text.size(), false);
}

// The text is written fully to path.swap in the same folder and then renamed over path, so readers
// see either the whole old content or the whole new content.
void replace_file(const std::string& path, const std::string& text) {
    write_text(path + ".swap", text);
    fs::rename(path + ".swap", path);
}

std::vector<std::uint8_t> marker_bytes(std::size_t size, const std::string& marker) {
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(marker[i % marker.size()]);
    return out;
}

bool contains(const std::vector<std::uint8_t>& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

bool exists_nofollow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The result covers the path itself rather than a link's target. It includes the set-id and sticky
// bits, and ~0u, which the 07777 mask cannot produce, means lstat failed.
unsigned mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : ~0u;
}

std::vector<std::string> list_names(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    return names;
}

std::vector<std::string> list_tree(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(it->path().string());
    return out;
}

// Queries FIEMAP from offset 0 to the end. FIEMAP_FLAG_SYNC flushes dirty data first so that it
// has physical addresses. The buffer holds 256 extents, and each one gives logical offset,
// physical offset and length in bytes.
bool physical_extents(const std::string& path, std::vector<extent>& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    constexpr unsigned max_extents = 256;
    std::vector<std::uint8_t> buf(sizeof(fiemap) + max_extents * sizeof(fiemap_extent));
    auto* fm = reinterpret_cast<fiemap*>(buf.data());
    fm->fm_start = 0;
    fm->fm_length = FIEMAP_MAX_OFFSET;
    fm->fm_flags = FIEMAP_FLAG_SYNC;
    fm->fm_extent_count = max_extents;
    const int r = ::ioctl(fd, FS_IOC_FIEMAP, fm);
    ::close(fd);
    if (r != 0) return false;
    for (unsigned i = 0; i < fm->fm_mapped_extents; ++i)
        out.push_back({fm->fm_extents[i].fe_logical, fm->fm_extents[i].fe_physical, fm->fm_extents[i].fe_length});
    return true;
}

}  // namespace kdtest
