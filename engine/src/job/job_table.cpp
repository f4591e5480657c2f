#include "job.h"

#include <corvo/charset.h>

#include <platform/fs_at.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

namespace kdura {

namespace {

namespace pfs = platform::fs;

// The chain of open folders keeps at most this many descriptors, and at most
// half of what the process may still open less a reserve for the file being
// wiped (its folder's copy, the file, the read-only lift, an emptiness check).
constexpr std::size_t max_chain = 64;
constexpr std::size_t min_chain = 2;
constexpr std::size_t reserved_descriptors = 8;

bool out_of_descriptors(int r) {
    return r == -EMFILE || r == -ENFILE;
}

// A folder that is not the one the analysis saw (moved, or swapped).
int check_identity(int fd, const job_item& item) {
    pfs::node_status st;
    if (const int r = pfs::status_of(fd, st)) return r;
    if (item.known && !pfs::same_file(st.id(), item.id())) return -ESTALE;
    return 0;
}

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
    item.stamp = st.stamp;
    item.links = st.links;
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

wipe_error job_item::init_from_path(const std::string& name, const std::string& parent_path, std::int32_t parent_index,
                                    const pfs::link_owners& owners) {
    const std::string path = parent_path + name;
    parent = parent_index;
    flags = 0;
    size = 0;
    known = false;
    mount_point = false;
    special = false;
    not_in_place = false;
    foreign_link = false;
    os_error = 0;
    std::string folder, leaf;
    pfs::split_path(path, folder, leaf);
    // The path's own last component is looked at in its folder, never what
    // a link there points to; trailing separators do not turn a link into a
    // folder.
    platform::unique_fd dir;
    pfs::node_status st;
    int r = path.empty() ? -ENOENT : pfs::open_folder_path(folder, dir, owners, &foreign_link);
    if (r == 0) r = pfs::status_at(dir.get(), leaf, st);
    if (r != 0) {
        name_bytes = name;
        status = error_of_os(r);
        // "Path not found" says it all; a refused link is the job's own finding.
        os_error = r == -ENOENT || foreign_link ? 0 : -r;
        return status;
    }
    fill_from_status(*this, st);
    if (st.kind == pfs::node_kind::regular) {
        bool in_place = false;
        if (pfs::overwrites_in_place(dir.get(), in_place) == 0) not_in_place = !in_place;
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
    chain_.clear();
    chain_limit_ = 0;
}

std::size_t job::chain_limit() {
    if (chain_limit_ == 0) {
        std::size_t room = 0;
        if (pfs::descriptor_room(room) != 0) room = 2 * min_chain + reserved_descriptors;
        const std::size_t half = room > reserved_descriptors ? (room - reserved_descriptors) / 2 : 0;
        chain_limit_ = std::clamp(half, min_chain, max_chain);
    }
    return chain_limit_;
}

std::int32_t job::depth_of(std::int64_t key) const {
    return key >= 0 ? items[static_cast<std::size_t>(key)].depth : -1;
}

std::int64_t job::parent_of(std::int64_t key) const {
    const job_item& item = items[static_cast<std::size_t>(key)];
    return item.parent >= 0 ? item.parent : -1 - key;
}

std::string job::leaf_name(std::size_t index) const {
    const job_item& item = items[index];
    if (!item.disk_name.empty()) return item.disk_name;
    if (item.parent >= 0) return item.native_name();
    std::string folder, leaf;
    pfs::split_path(item.name_bytes, folder, leaf);
    return leaf;
}

int job::open_link(std::int64_t key, platform::unique_fd& out) {
    if (key < 0) {
        // The folders above a job path are the user's own choice and may be
        // links, of the owners the job follows.
        job_item& top = items[static_cast<std::size_t>(-1 - key)];
        std::string folder, leaf;
        pfs::split_path(top.name_bytes, folder, leaf);
        bool foreign = false;
        const int r = pfs::open_folder_path(folder, out, link_owners, &foreign);
        if (foreign) top.foreign_link = true;
        return r;
    }
    const auto index = static_cast<std::size_t>(key);
    for (;;) {
        const int r = pfs::open_folder(chain_.back().fd.get(), leaf_name(index), out);
        // Short of descriptors: the shallowest folders of the chain go first.
        if (out_of_descriptors(r) && chain_.size() > 1) {
            chain_.pop_front();
            continue;
        }
        if (r != 0) return r;
        return check_identity(out.get(), items[index]);
    }
}

int job::climb(chain_link& link) {
    const std::int64_t up = parent_of(link.key);
    platform::unique_fd fd;
    if (const int r = pfs::open_folder(link.fd.get(), "..", fd)) return r;
    if (const int r = check_identity(fd.get(), items[static_cast<std::size_t>(up)])) return r;
    link.key = up;
    link.depth -= 1;
    link.fd = std::move(fd);
    return 0;
}

int job::chain_to(std::int64_t key) {
    if (!chain_.empty() && chain_.back().key == key) return chain_.back().fd.get();
    // Up from the folder asked for and back along the chain until both meet;
    // the folders passed on the way up are opened on the way down.
    std::vector<std::int64_t> down;
    std::int64_t at = key;
    while (!chain_.empty()) {
        chain_link& last = chain_.back();
        const std::int32_t depth = depth_of(at);
        if (depth > last.depth) {
            down.push_back(at);
            at = parent_of(at);
            continue;
        }
        if (depth == last.depth && last.key == at) break;
        // The last link is off the way. When it is the only one left, its
        // parent is reached through ".." rather than from the top again.
        if (chain_.size() == 1 && last.depth >= 1) {
            if (climb(last) == 0) continue;
            chain_.clear();  // moved or swapped: from the top, by name
            break;
        }
        chain_.pop_back();
    }
    if (chain_.empty()) {
        while (at >= 0) {
            down.push_back(at);
            at = parent_of(at);
        }
        platform::unique_fd fd;
        if (const int r = open_link(at, fd)) return r;
        chain_.push_back({at, -1, std::move(fd)});
    }
    for (auto it = down.rbegin(); it != down.rend(); ++it) {
        platform::unique_fd fd;
        if (const int r = open_link(*it, fd)) return r;
        chain_.push_back({*it, depth_of(*it), std::move(fd)});
        if (chain_.size() > chain_limit()) chain_.pop_front();
    }
    return chain_.back().fd.get();
}

int job::parent_fd(std::size_t index) {
    if (index >= items.size()) return -EINVAL;
    const job_item& item = items[index];
    if (item.parent >= 0) return dir_fd(static_cast<std::size_t>(item.parent));
    return chain_to(-1 - static_cast<std::int64_t>(index));
}

int job::dir_fd(std::size_t index) {
    if (index >= items.size()) return -EINVAL;
    const job_item& item = items[index];
    if (!(item.flags & item_directory) || (item.flags & item_reparse)) return -ENOTDIR;
    return chain_to(static_cast<std::int64_t>(index));
}

int job::list_directory(std::int32_t parent_index) {
    if (parent_index < 0) return -EINVAL;
    const int fd = dir_fd(static_cast<std::size_t>(parent_index));
    if (fd < 0) return fd;
    std::vector<std::string> names;
    if (const int r = pfs::list_folder(fd, names)) return r;
    const std::uint64_t parent_device = items[static_cast<std::size_t>(parent_index)].device;
    const std::int32_t depth = items[static_cast<std::size_t>(parent_index)].depth + 1;
    int in_place = -1;  // decided once per folder, for its regular files
    for (auto& bytes : names) {
        job_item child;
        child.parent = parent_index;
        child.depth = depth;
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
            bool yes = false;
            if (in_place < 0) in_place = pfs::overwrites_in_place(fd, yes) == 0 && yes ? 1 : 0;
            child.not_in_place = in_place == 0;
        }
        items.push_back(std::move(child));
    }
    return 0;
}

std::string job::full_path_bytes(std::size_t index) const {
    if (index >= items.size()) return {};
    // The chain is bounded by the table size: a parent always stands earlier.
    std::vector<std::size_t> chain{index};
    std::size_t length = items[index].name_bytes.size();
    for (std::int32_t p = items[index].parent; p >= 0 && static_cast<std::size_t>(p) < chain.back();
         p = items[static_cast<std::size_t>(p)].parent) {
        chain.push_back(static_cast<std::size_t>(p));
        length += items[static_cast<std::size_t>(p)].name_bytes.size();
    }
    std::string out;
    out.reserve(length);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) out += items[*it].name_bytes;
    return out;
}

std::size_t job::top_index(std::size_t index) const {
    while (index < items.size() && items[index].parent >= 0 && static_cast<std::size_t>(items[index].parent) < index)
        index = static_cast<std::size_t>(items[index].parent);
    return index;
}

corvo::wstring job::full_path(std::size_t index) const {
    if (index >= items.size()) return {};
    const std::size_t top = top_index(index);
    const auto text = top_texts.find(top);
    if (text == top_texts.end()) return text_of(full_path_bytes(index));
    if (top == index) return text->second;
    // The user's text of the job path, then the names below it.
    const std::string all = full_path_bytes(index);
    return text->second + text_of(all.substr(items[top].name_bytes.size()));
}

corvo::wstring job::top_path(std::size_t index) const {
    if (index >= items.size()) return {};
    return full_path(top_index(index));
}

void job::set_status(std::size_t index, const wipe_result& failure) {
    const wipe_error code = failure.code;
    if (code == err_ok || index >= items.size()) return;
    if (items[index].status == err_ok) {
        items[index].status = code;
        items[index].os_error = failure.os_error;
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
