#include "job.h"

#include <corvo/charset.h>

#include <platform/fs_at.h>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

namespace kdura {

namespace {

namespace pfs = platform::fs;

// More cached descriptors than this are dropped before a new lookup; they are
// reopened (and checked again) on demand.
constexpr std::size_t max_cached_fds = 64;

bool ends_with_separator(const std::string& s) {
    return !s.empty() && s.back() == '/';
}

corvo::wstring text_of(const std::string& bytes) {
    try {
        return corvo::file_name_to_wide(bytes);
    } catch (const std::invalid_argument&) {
        return {};  // a name read from the system has no NUL
    }
}

// What the analysis takes from a look at one entry.
void fill_from_status(job_item& item, const pfs::node_status& st) {
    const mode_t mode = static_cast<mode_t>(st.mode);
    const bool link = S_ISLNK(mode);
    const bool special = S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode);
    item.known = true;
    item.device = st.device;
    item.inode = st.inode;
    item.size = S_ISREG(mode) ? st.size : 0;
    if (S_ISDIR(mode)) item.flags |= item_directory;
    if (link || special) item.flags |= item_reparse;
    item.special = special;
    if (S_ISREG(mode) && (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) item.flags |= item_read_only;
}

}  // namespace

void job_item::set_name(const corvo::wstring& name) {
    name_bytes = corvo::file_name_to_bytes(name);
}

corvo::wstring job_item::name() const {
    return text_of(name_bytes);
}

std::string job_item::native_name() const {
    std::string n = name_bytes;
    while (n.size() > 1 && ends_with_separator(n)) n.pop_back();
    return n;
}

wipe_error job_item::init_from_path(const std::string& name, const std::string& parent_path,
                                    std::int32_t parent_index) {
    const std::string path = parent_path + name;
    parent = parent_index;
    flags = 0;
    size = 0;
    known = false;
    mount_point = false;
    special = false;
    copy_on_write = false;
    os_error = 0;
    std::string folder, leaf;
    pfs::split_path(path, folder, leaf);
    // The path's own last component is looked at, never what a link there
    // points to; trailing separators do not turn a link into a folder.
    pfs::node_status st;
    const int r = path.empty() ? -ENOENT : pfs::status_at(AT_FDCWD, folder == "." ? leaf : folder + "/" + leaf, st);
    if (r != 0) {
        name_bytes = name;
        status = error_of_os(r);
        os_error = r == -ENOENT ? 0 : -r;  // "Path not found" says it all
        return status;
    }
    fill_from_status(*this, st);
    if (st.kind == pfs::node_kind::regular) {
        platform::unique_fd dir;
        bool cow = false;
        if (pfs::open_folder_path(folder, dir) == 0 && pfs::is_copy_on_write(dir.get(), cow) == 0) copy_on_write = cow;
    }
    std::string stored = name;
    if (st.kind == pfs::node_kind::directory) {
        if (!ends_with_separator(stored)) stored.push_back('/');
    } else {
        while (stored.size() > 1 && ends_with_separator(stored)) stored.pop_back();
    }
    name_bytes = std::move(stored);
    status = err_ok;
    return status;
}

job::job() = default;

job::~job() = default;

void job::close_descriptors() {
    fds_.clear();
}

int job::cache_fd(std::int64_t key, platform::unique_fd fd) {
    const int raw = fd.get();
    fds_[key] = std::move(fd);
    return raw;
}

std::string job::leaf_name(std::size_t index) const {
    const job_item& item = items[index];
    if (item.parent >= 0) return item.native_name();
    std::string folder, leaf;
    pfs::split_path(item.name_bytes, folder, leaf);
    return leaf;
}

int job::parent_fd(std::size_t index) {
    if (index >= items.size()) return -EINVAL;
    if (fds_.size() > max_cached_fds) close_descriptors();
    const job_item& item = items[index];
    if (item.parent >= 0) return dir_fd(static_cast<std::size_t>(item.parent));
    const std::int64_t key = -1 - static_cast<std::int64_t>(index);
    if (auto it = fds_.find(key); it != fds_.end()) return it->second.get();
    std::string folder, leaf;
    pfs::split_path(item.name_bytes, folder, leaf);
    // The folders above a job path are the user's own choice and may be links.
    platform::unique_fd fd;
    if (const int r = pfs::open_folder_path(folder, fd)) return r;
    return cache_fd(key, std::move(fd));
}

int job::dir_fd(std::size_t index) {
    if (index >= items.size()) return -EINVAL;
    if (fds_.size() > max_cached_fds) close_descriptors();
    const std::int64_t key = static_cast<std::int64_t>(index);
    if (auto it = fds_.find(key); it != fds_.end()) return it->second.get();
    const job_item& item = items[index];
    if (!(item.flags & item_directory) || (item.flags & item_reparse)) return -ENOTDIR;
    const int pfd = parent_fd(index);
    if (pfd < 0) return pfd;
    platform::unique_fd fd;
    if (const int r = pfs::open_folder(pfd, leaf_name(index), fd)) return r;
    // A folder swapped for another one (or for a link) since the analysis is
    // not the folder the user chose.
    pfs::node_status st;
    if (const int r = pfs::status_of(fd.get(), st)) return r;
    if (item.known && (st.device != item.device || st.inode != item.inode)) return -ESTALE;
    return cache_fd(key, std::move(fd));
}

int job::list_directory(std::int32_t parent_index) {
    if (parent_index < 0) return -EINVAL;
    const int fd = dir_fd(static_cast<std::size_t>(parent_index));
    if (fd < 0) return fd;
    std::vector<std::string> names;
    if (const int r = pfs::list_folder(fd, names)) return r;
    const std::uint64_t parent_device = items[static_cast<std::size_t>(parent_index)].device;
    int cow = -1;  // decided once per folder, for its regular files
    for (auto& bytes : names) {
        job_item child;
        child.parent = parent_index;
        pfs::node_status st;
        if (const int r = pfs::status_at(fd, bytes, st)) {
            child.name_bytes = std::move(bytes);
            child.status = error_of_os(r);
            child.os_error = r == -ENOENT ? 0 : -r;
            items.push_back(std::move(child));
            continue;
        }
        fill_from_status(child, st);
        const bool directory = st.kind == pfs::node_kind::directory;
        // A mount point (a folder, or a file bound over a name) belongs to
        // another file system or another place: never entered or written.
        if (st.mount_root || (directory && st.device != parent_device)) {
            child.mount_point = true;
            child.flags |= item_reparse;
        }
        if (directory) bytes.push_back('/');
        child.name_bytes = std::move(bytes);
        if (st.kind == pfs::node_kind::regular) {
            bool is_cow = false;
            if (cow < 0) cow = pfs::is_copy_on_write(fd, is_cow) == 0 && is_cow ? 1 : 0;
            child.copy_on_write = cow == 1;
        }
        items.push_back(std::move(child));
    }
    return 0;
}

std::string job::full_path_bytes(std::size_t index) const {
    if (index >= items.size()) return {};
    std::string out = items[index].name_bytes;
    std::int32_t p = items[index].parent;
    // The chain is bounded by the table size: a parent always stands earlier.
    while (p >= 0 && static_cast<std::size_t>(p) < index) {
        out.insert(0, items[static_cast<std::size_t>(p)].name_bytes);
        index = static_cast<std::size_t>(p);
        p = items[index].parent;
    }
    return out;
}

corvo::wstring job::full_path(std::size_t index) const {
    if (index >= items.size()) return {};
    std::size_t top = index;
    while (items[top].parent >= 0 && static_cast<std::size_t>(items[top].parent) < top)
        top = static_cast<std::size_t>(items[top].parent);
    const auto text = top_texts.find(top);
    if (text == top_texts.end()) return text_of(full_path_bytes(index));
    if (top == index) return text->second;
    // The user's text of the job path, then the names below it.
    const std::string all = full_path_bytes(index);
    return text->second + text_of(all.substr(items[top].name_bytes.size()));
}

corvo::wstring job::top_path(std::size_t index) const {
    if (index >= items.size()) return {};
    while (items[index].parent >= 0 && static_cast<std::size_t>(items[index].parent) < index)
        index = static_cast<std::size_t>(items[index].parent);
    return full_path(index);
}

void job::set_status(std::size_t index, wipe_error code, int os_error) {
    if (code == err_ok || index >= items.size()) return;
    if (items[index].status == err_ok) {
        items[index].status = code;
        items[index].os_error = os_error;
    }
    if (code == err_path_not_found) return;
    std::int32_t p = items[index].parent;
    while (p >= 0 && static_cast<std::size_t>(p) < index) {
        index = static_cast<std::size_t>(p);
        if (items[index].status == err_ok) items[index].status = err_dir_not_empty;
        p = items[index].parent;
    }
}

}  // namespace kdura
