// The analysis: the job paths become the item table, folder by folder.
#include <engine/kdengine.h>

#include "engine_body.h"

#include <engine/writer.h>

#include <platform/fs.h>
#include <platform/fs_at.h>

#include <cerrno>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kdura {

namespace {

namespace pfs = platform::fs;

const char16_t* const text_dir_link = u"The following directory is a symbolic link. Only the link will be removed.";
const char16_t* const text_file_link = u"The following file is a symbolic link. Only the link will be removed.";
const char16_t* const text_special =
    u"The following item is not a regular file. It is removed by name and never opened.";
const char16_t* const text_mount = u"The following path is a mount point. It is left alone.";
const char16_t* const text_read_only = u"The following read-only file will be removed.";
const char16_t* const text_not_in_place =
    u"The following file is on a file system that may write the new data elsewhere (copy-on-write, "
    u"log-structured or layered). Its old data may stay on the disk.";
const char16_t* const text_errors = u"There are errors. Not all items can be fully wiped.";

// The client's text of a job path as the item stores its name: a folder's
// with its separator, anything else's without.
corvo::wstring stored_text(corvo::wstring text, const job_item& item) {
    if ((item.flags & item_directory) && !(item.flags & item_reparse)) {
        if (text.empty() || text.back() != u'/') text.push_back(u'/');
    } else {
        while (text.size() > 1 && text.back() == u'/') text.pop_back();
    }
    return text;
}

struct identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const identity&) const = default;
};

// The folders whose walk comes down to the entries of a folder, as the walk
// sees them: the folder itself, then each folder above for as long as a walk
// from there would come down through the one below (the same file system,
// and not the root of a mount). Known chains are kept by their first folder.
class walk_chains {
public:
    explicit walk_chains(const pfs::link_owners& owners) : owners_(owners) {}

    // For the entry that path names; empty when its folder cannot be opened.
    const std::vector<identity>& holders_of(const std::string& path) {
        static const std::vector<identity> none;
        std::string folder, leaf;
        pfs::split_path(path, folder, leaf);
        platform::unique_fd fd;
        if (leaf == "." || leaf == "..") {
            // The entry is the folder the path ends in; its real parent holds it.
            platform::unique_fd self;
            if (pfs::open_folder_path(path, self, owners_) != 0 || pfs::open_folder(self.get(), "..", fd) != 0)
                return none;
        } else if (pfs::open_folder_path(folder, fd, owners_) != 0) {
            // Links above the entry are followed (those of the owners the
            // job follows): they are the user's own choice.
            return none;
        }
        pfs::node_status st;
        if (pfs::status_of(fd.get(), st) != 0) return none;
        const identity first{st.device, st.inode};
        if (const auto known = chains_.find(first); known != chains_.end()) return known->second;
        std::vector<identity> out;
        for (;;) {
            out.push_back({st.device, st.inode});
            pfs::node_status self;
            if (pfs::status_at(fd.get(), ".", self) != 0 || self.mount_root) break;
            platform::unique_fd up;
            pfs::node_status above;
            if (pfs::open_folder(fd.get(), "..", up) != 0 || pfs::status_of(up.get(), above) != 0) break;
            if (above.device != st.device || above.inode == st.inode) break;
            fd = std::move(up);
            st = above;
        }
        return chains_[first] = std::move(out);
    }

private:
    pfs::link_owners owners_;
    std::map<identity, std::vector<identity>> chains_;
};

// A job path of a files job, before the table takes it.
struct candidate {
    const job_path* path = nullptr;
    job_item item;
    bool real_folder() const {
        return item.status == err_ok && (item.flags & item_directory) && !(item.flags & item_reparse);
    }
};

// Drops every job path that another one covers: the same item named again
// (the first spelling stays), or an entry that the walk of a chosen folder
// really comes down to. A link inside a chosen folder leads elsewhere, and
// what it leads to stays a job path of its own; texts never decide, so
// "/t/./d/f" lies inside "/t/d" and "/t/d/link/f" need not.
std::vector<candidate> without_covered(std::vector<candidate> tops, const pfs::link_owners& owners) {
    std::set<identity> folders;
    for (const auto& c : tops)
        if (c.real_folder()) folders.insert({c.item.device, c.item.inode});
    walk_chains chains(owners);
    // A folder has one name: its identity is the item. Anything else is a
    // name in a folder.
    std::set<identity> seen_folders;
    std::set<std::pair<identity, std::string>> seen_names;
    std::set<std::string> seen_failed;
    std::vector<candidate> kept;
    for (auto& c : tops) {
        if (c.item.status != err_ok) {
            if (seen_failed.insert(c.path->bytes).second) kept.push_back(std::move(c));
            continue;
        }
        std::string folder, leaf;
        pfs::split_path(c.path->bytes, folder, leaf);
        const std::vector<identity>& holders = chains.holders_of(c.path->bytes);
        bool covered = false;
        for (const auto& h : holders) covered = covered || folders.count(h) > 0;
        if (c.item.flags & item_directory)
            covered = covered || !seen_folders.insert({c.item.device, c.item.inode}).second;
        else if (!holders.empty())
            covered = covered || !seen_names.insert({holders.front(), leaf}).second;
        if (!covered) kept.push_back(std::move(c));
    }
    return kept;
}

}  // namespace

bool kdengine::body::analyze_paths() {
    job& j = *record;
    append_log(u"ANALYZING PATHS...", false);
    j.items.clear();
    j.top_texts.clear();
    j.close_descriptors();
    j.link_owners = chosen_path_link_owners();

    const kdura::job_type type = options.type;
    if (type != job_wipe_files && type != job_wipe_drive && type != job_clean_space)
        throw std::runtime_error("Unexpected job item in analyze_paths()");

    std::vector<candidate> tops;
    for (const auto& path : paths) {
        if (path.text.empty()) continue;
        candidate c;
        c.path = &path;
        // The code is kept in the item's status too, which is what the
        // analysis goes by.
        (void)c.item.init_from_path(path.bytes, {}, -1, j.link_owners);
        tops.push_back(std::move(c));
    }
    if (type == job_wipe_files && tops.size() > 1) tops = without_covered(std::move(tops), j.link_owners);
    for (auto& c : tops) {
        job_item& item = c.item;
        if (type == job_wipe_files) {
            const bool dir = (item.flags & item_directory) != 0;
            append_log((dir ? u"Dir: " : u"File: ") + c.path->text, false);
        } else {
            append_log(u"Volume: " + c.path->text, false);
            if (type == job_wipe_drive) {
                item.status = err_ok;  // a volume is judged by its device below
                item.os_error = 0;
            }
        }
        j.top_texts[j.items.size()] = stored_text(c.path->text, item);
        j.items.push_back(std::move(item));
    }

    // Every job path is looked at, then the folders are listed depth-first:
    // a folder's entries are looked at as soon as it is listed, and its own
    // folders are listed before those listed beside it.
    std::vector<std::size_t> to_list;
    for (std::size_t i = 0; i < j.items.size(); ++i)
        if (!look_at_item(i, to_list)) return false;
    std::vector<std::size_t> stack(to_list.rbegin(), to_list.rend());
    while (!stack.empty()) {
        const std::size_t folder = stack.back();
        stack.pop_back();
        const std::size_t first = j.items.size();
        if (!list_folder_item(folder)) return false;
        std::vector<std::size_t> found;
        for (std::size_t i = first; i < j.items.size(); ++i)
            if (!look_at_item(i, found)) return false;
        stack.insert(stack.end(), found.rbegin(), found.rend());
    }

    const job_state verdict = final_state(false);
    job_status& live = j.live;
    log_analysis_summary(live);
    if (live.failed > 0 || verdict == state_failed) {
        live.warnings |= warn_errors;
        log_warning(text_errors, {});
    }
    publish_status();
    return verdict != state_failed;
}

bool kdengine::body::list_folder_item(std::size_t index) {
    job& j = *record;
    checkpoint();
    const int r = j.list_directory(static_cast<std::int32_t>(index));
    if (r == 0) return true;
    // The system's reason, beside the closest code; a folder swapped since
    // its look is refused. It was counted as a folder to remove: no more.
    job_item& listed = j.items[index];
    listed.status = r == -ENOENT ? err_path_not_found : error_of_os(r);
    listed.os_error = r == -ESTALE || r == -ENOENT || listed.foreign_link ? 0 : -r;
    --j.live.directories;
    --j.live.to_remove;
    const wipe_result failure{listed.status, listed.os_error};
    log_error(failure, j.full_path(index),
              listed.foreign_link ? text_foreign_link : u"Failed to get directory listing.");
    j.set_status(index, failure);
    return !options.abort_on_first_error;
}

bool kdengine::body::look_at_item(std::size_t i, std::vector<std::size_t>& folders) {
    job& j = *record;
    checkpoint();
    const kdura::job_type type = options.type;
    job_status& live = j.live;
    // Built only for the lines that name the item: deep trees have long paths.
    const auto path = [&j, i] { return j.full_path(i); };
    if (j.items[i].status != err_ok)
        log_error({j.items[i].status, j.items[i].os_error}, path(),
                  j.items[i].foreign_link ? text_foreign_link : u"Failed to retrieve path details.");
    else if (type == job_wipe_files) {
        job_item& item = j.items[i];
        if (item.mount_point) {
            // Never descended, written or removed; the folders above it
            // cannot go away either.
            item.flags |= item_counted;
            live.warnings |= warn_symlinks;
            log_warning(text_mount, path());
            for (std::int32_t p = item.parent; p >= 0; p = j.items[static_cast<std::size_t>(p)].parent)
                if (j.items[static_cast<std::size_t>(p)].status == err_ok)
                    j.items[static_cast<std::size_t>(p)].status = err_dir_not_empty;
        } else if (item.flags & item_directory) {
            item.flags |= item_remove;
            if (item.flags & item_reparse) {
                live.warnings |= warn_symlinks;
                log_warning(text_dir_link, path());
            } else {
                folders.push_back(i);
            }
        } else {
            if (item.flags & item_reparse) {
                item.flags |= item_remove;
                live.warnings |= warn_symlinks;
                log_warning(item.special ? text_special : text_file_link, path());
            } else {
                item.flags |= item_overwrite | item_remove;
                // A file with several chosen names is overwritten once.
                if (item.links < 2 || !item.known || j.sized.insert({item.device, item.inode}).second)
                    live.approximate_size += item.size;
                if (item.not_in_place) {
                    live.warnings |= warn_copy_on_write;
                    log_warning(text_not_in_place, path());
                }
            }
            if (item.flags & item_read_only) {
                live.warnings |= warn_read_only;
                log_warning(text_read_only, path());
            }
        }
    } else if (type == job_wipe_drive) {
        job_item& item = j.items[i];
        item.flags |= item_volume;
        const auto [size, os_error] = kddrive_writer::volume_size(j.full_path_bytes(i));
        if (size == 0) {
            item.status = err_access_denied;
            item.os_error = os_error;
            // A mounted or claimed device is refused, and the user told why.
            const corvo::wstring busy = os_error == EBUSY ? device_busy_text(j.full_path_bytes(i)) : corvo::wstring();
            log_error({err_access_denied, os_error}, path(),
                      busy.empty() ? u"Failed to access volume information." : busy);
        } else {
            live.approximate_size += size;
        }
    } else {
        job_item& item = j.items[i];
        item.flags |= item_clean_space;
        platform::fs::volume_facts info;
        if (!(item.flags & item_directory) || (item.flags & item_reparse)) {
            item.status = err_invalid_param;
            log_error(err_invalid_param, path(), u"Invalid volume path.");
        } else if (const int r = platform::fs::volume(j.full_path_bytes(i), info)) {
            item.status = error_of_os(r);
            item.os_error = r == -ENOENT ? 0 : -r;
            log_error({item.status, item.os_error}, path(), u"Failed to access volume information.");
        } else {
            live.approximate_size += info.free_bytes;
        }
    }

    ++live.total_paths;
    job_item& item = j.items[i];
    if (item.status != err_ok) {
        j.set_status(i, {item.status, item.os_error});
        return !options.abort_on_first_error;
    }
    if (type == job_wipe_files) {
        if (item.flags & item_directory)
            ++live.directories;
        else
            ++live.files;
    } else {
        ++live.volumes;
    }
    if (item.flags & item_remove) ++live.to_remove;
    return true;
}

}  // namespace kdura
