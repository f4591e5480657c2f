#include <engine/cleaner.h>

#include "patterns.h"

#include <platform/fs.h>
#include <platform/fs_at.h>
#include <platform/volume.h>

#include <algorithm>
#include <cerrno>
#include <exception>

namespace kdura {

namespace pfs = platform::fs;

namespace {

constexpr std::size_t name_letters = 8;
const std::string folder_prefix = "kdura_";

bool letters_only(const std::string& s, std::size_t from) {
    return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from), s.end(),
                       [](char c) { return c >= 'a' && c <= 'z'; });
}

// The names a clean gives its folder and its fill files.
bool is_fill_folder_name(const std::string& name) {
    return name.size() == folder_prefix.size() + name_letters &&
           name.compare(0, folder_prefix.size(), folder_prefix) == 0 && letters_only(name, folder_prefix.size());
}

bool is_fill_file_name(const std::string& name) {
    return name.size() == name_letters && letters_only(name, 0);
}

// A call of the fill (making the folder or a file, extending or writing
// one) that found no room: the volume is full, whichever call it was (XFS
// refuses a new file while blocks are still free for existing ones).
bool is_full(const wipe_result& r) {
    return r.os_error == ENOSPC || r.os_error == EDQUOT || r.os_error == EFBIG;
}

}  // namespace

kdcleaner::kdcleaner() {
    // Every fill file's last pass goes to the medium with all of the volume
    // at the end of the fill (one sync), not file by file.
    writer_.defer_last_flush(true);
}

kdcleaner::~kdcleaner() {
    try {
        // Nobody is left to tell: a clean whose outcome matters is closed
        // first, and this is the last resort of one that was not.
        (void)cleanup();
    } catch (const std::exception&) {
    }
}

std::uint64_t kdcleaner::largest_file(int folder_fd) {
    return platform::max_file_size_of(folder_fd);
}

wipe_result kdcleaner::begin(const std::string& volume_path, wipe_scheme scheme,
                             const platform::fs::link_owners& owners) {
    if (state_ != poller_idle) return err_invalid_state;
    try {
        if (volume_path.empty()) return err_invalid_state;
        const std::string root = volume_path.back() == '/' ? volume_path : volume_path + "/";
        platform::unique_fd root_fd;
        bool foreign_link = false;
        if (pfs::open_folder_path(root, root_fd, owners, &foreign_link) != 0)
            return foreign_link ? err_access_denied : err_invalid_state;
        reset();
        leftovers_.clear();
        if (scheme_pass_count(scheme) <= 0) return err_invalid_param;
        root_fd_ = std::move(root_fd);
        // Fill files of a clean that never got to its clean-up hold space
        // that this clean could not reach. They go first: a clean killed at
        // the full point leaves no room even for this clean's folder (and
        // ext4's reserve lowered, which its record puts back).
        remove_leftovers(root);
        if (const wipe_result made = make_folder(root); !made.ok()) {
            if (is_full(made)) {
                // Full already: what is still free is only measured and told.
                scheme_ = scheme;
                finish_full();
                return err_ok;
            }
            // The failure that stopped the begin is the one to report; the
            // tidy-up removes at most what make_folder got to make.
            (void)cleanup();
            root_fd_.reset();
            return made;
        }
        // As root on ext4, the clusters that the file system keeps back from
        // every writer are given to the fill (restored when it ends).
        // What it was is kept in the folder until it is back, so that a
        // clean killed meanwhile leaves it for the next one.
        reserve_.lift(folder_fd_.get(), folder_fd_.get());

        scheme_ = scheme;
        pfs::space_facts space;
        start_free_ = pfs::space_of(folder_fd_.get(), space) == 0 ? space.free_bytes() : 0;
        total_bytes_ = start_free_ * static_cast<std::uint64_t>(scheme_pass_count(scheme));
        const wipe_result first = create_next_file();
        if (!first.ok() && is_full(first)) {
            finish_full();
            return err_ok;
        }
        if (!first.ok()) {
            // As above: the first fill file's failure is the reason.
            (void)cleanup();
            folder_.clear();
            start_free_ = total_bytes_ = 0;
            scheme_ = scheme_default;
            return first;
        }
        state_ = poller_running;
        result_ = err_busy;
        return err_ok;
    } catch (const std::exception&) {
        return err_failed;
    }
}

wipe_result kdcleaner::make_folder(const std::string& root) {
    // Private: nobody else may put or swap anything among the fill files.
    // A name that is taken (another clean's, whose generator may have had
    // the same seed) gets another try.
    std::string name;
    int made = -EEXIST;
    for (int tries = 0; tries < 16 && made == -EEXIST; ++tries) {
        name = folder_prefix + writer_.random_name(name_letters);
        made = pfs::make_folder_at(root_fd_.get(), name, 0700);
    }
    if (made != 0) return {error_of_os(made), -made};
    // From here on the name is removed again, but only while it still holds
    // the folder made here.
    folder_name_ = name;
    pfs::node_status seen, opened, location;
    int r = pfs::status_at(root_fd_.get(), name, seen);
    if (r == 0) r = pfs::open_folder(root_fd_.get(), name, folder_fd_);
    if (r == 0) r = pfs::status_of(folder_fd_.get(), opened);
    if (r == 0) r = pfs::status_of(root_fd_.get(), location);
    std::vector<std::string> inside;
    if (r == 0) r = pfs::list_folder(folder_fd_.get(), inside);
    if (r != 0) {
        // A link or a file under the new name: not the folder made here.
        return {r == -ELOOP || r == -ENOTDIR ? err_access_denied : error_of_os(r), -r};
    }
    // Someone who can write the location may have put another folder under
    // the new name before it was opened: the fill never goes there.
    if (opened.kind != pfs::node_kind::directory || !pfs::same_file(opened.id(), seen.id()) ||
        opened.device != location.device || opened.uid != pfs::effective_user_id() || !inside.empty()) {
        folder_fd_.reset();
        folder_name_.clear();
        return err_access_denied;
    }
    folder_id_ = opened.id();
    folder_ = root + name + "/";
    // A new, empty folder starts with its entries in its inode where the
    // volume keeps small contents there (best effort: only a note depends on it).
    if (platform::holds_inline_data(folder_fd_.get(), inline_data_) != 0) inline_data_ = false;
    return err_ok;
}

void kdcleaner::remove_leftovers(const std::string& root) {
    std::vector<std::string> names;
    pfs::node_status location;
    if (pfs::list_folder(root_fd_.get(), names) != 0 || pfs::status_of(root_fd_.get(), location) != 0) return;
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (!is_fill_folder_name(name)) continue;
        // Only a real folder of this user on this volume: never a link,
        // another user's folder or a mount.
        pfs::node_status st;
        if (pfs::status_at(root_fd_.get(), name, st) != 0 || st.kind != pfs::node_kind::directory ||
            st.device != location.device || st.mount_root)
            continue;
        if (st.uid != pfs::effective_user_id()) {
            // Another user's (an administrator's clean that was killed): its
            // space stays out of reach, and the log names it.
            leftovers_.push_back({root + name, 0, 0, false, EACCES});
            continue;
        }
        platform::unique_fd dir;
        pfs::node_status opened;
        if (pfs::open_folder(root_fd_.get(), name, dir) != 0 || pfs::status_of(dir.get(), opened) != 0 ||
            !pfs::same_file(opened.id(), st.id()))
            continue;
        leftover found;
        found.path = root + name;
        // A folder that holds anything a clean never makes may not be a
        // clean's at all: it is left whole.
        std::vector<std::string> entries;
        bool kept = false;
        if (const int r = pfs::list_folder(dir.get(), entries)) {
            found.os_error = -r;
            kept = true;
        }
        std::vector<pfs::node_status> looks(entries.size());
        std::vector<bool> records(entries.size());
        for (std::size_t i = 0; i < entries.size() && !kept; ++i) {
            std::uint64_t value = 0;
            records[i] = platform::ext4_reserve_lift::record_value(entries[i], value);
            kept = !(is_fill_file_name(entries[i]) || records[i]) ||
                   pfs::status_at(dir.get(), entries[i], looks[i]) != 0 || looks[i].kind != pfs::node_kind::regular;
        }
        // A clean killed while ext4's reserve was lowered: it goes back first.
        for (std::size_t i = 0; i < entries.size() && !kept; ++i)
            if (records[i]) platform::ext4_reserve_lift::put_back(dir.get(), entries[i]);
        for (std::size_t i = 0; i < entries.size() && !kept; ++i) {
            const bool is_record = records[i];
            const int r = pfs::remove_at(dir.get(), entries[i], false);
            if (r == 0 && !is_record) {
                ++found.files;
                found.bytes += looks[i].size;
            } else if (r != 0 && r != -ENOENT) {
                found.os_error = -r;
                kept = true;
            }
        }
        if (!kept) {
            pfs::node_status now;
            if (pfs::status_at(root_fd_.get(), name, now) == 0 && pfs::same_file(now.id(), st.id())) {
                const wipe_result removal = writer_.rename_and_remove_at(root_fd_.get(), name, 3, false);
                found.removed = removal.ok();
                if (!found.removed) found.os_error = removal.os_error;
            }
        }
        leftovers_.push_back(found);
    }
}

wipe_result kdcleaner::create_next_file() {
    if (fill_files_.size() >= max_fill_files) return err_failed;
    // The folder is ours and new, but a fill file never replaces anything.
    std::string name;
    pfs::node_status st;
    do name = writer_.random_name(name_letters);
    while (pfs::status_at(folder_fd_.get(), name, st) == 0);

    // Chunks are cut from what a file may still take.
    pfs::space_facts space;
    const std::uint64_t v = pfs::space_of(folder_fd_.get(), space) == 0 ? space.available_bytes() : 0;
    std::uint64_t cap = chunk_cap;
    const std::uint64_t largest = largest_file(folder_fd_.get());
    if (largest > 0) cap = std::min(cap, largest);
    // Whole blocks: a chunk's last block is then the pattern's up to its end,
    // and the progress counts every byte the fill takes.
    const std::uint64_t block = space.block_size > 0 ? space.block_size : 1;
    const std::uint64_t w = std::min(start_free_ * 2 / 100, cap) / block * block;
    const std::uint64_t s = std::min(v * 20 / 100, cap) / block * block;

    // Listed before it exists, so that a half-made file is removed too.
    fill_files_.push_back(name);
    if (w > margin && s > margin) {
        if (v > margin && w < v - margin) {
            if (const wipe_result opened = writer_.open_at(folder_fd_.get(), name, scheme_, open_preallocated, w);
                opened.ok())
                return opened;
        }
        if (s < w) {
            if (const wipe_result opened = writer_.open_at(folder_fd_.get(), name, scheme_, open_preallocated, s);
                opened.ok())
                return opened;
        }
    }
    return writer_.open_at(folder_fd_.get(), name, scheme_, open_until_full, 0);
}

void kdcleaner::end(wipe_result outcome) {
    writer_.reset();
    // The fill is on the medium before it counts as done (and before the
    // reserve it was given goes back).
    if (folder_fd_.valid()) {
        if (const int r = pfs::sync_volume(folder_fd_.get()); r != 0 && outcome.ok()) outcome = {err_failed, -r};
    }
    reserve_.restore();
    result_ = outcome;
    state_ = poller_done;
}

std::uint64_t kdcleaner::free_left(pfs::space_facts& space, std::uint64_t& pool) {
    pool = 0;
    // The folder, or the location when there was no room for the folder.
    const int fd = folder_fd_.valid() ? folder_fd_.get() : root_fd_.get();
    if (pfs::space_of(fd, space) != 0) return 0;
    // Free blocks that no file gets and statvfs does not count (XFS's
    // reserve pool) may hold old data too.
    if (platform::reserve_pool_bytes(fd, pool) != 0) pool = 0;
    return space.free_bytes() + pool;
}

void kdcleaner::finish_full() {
    // Full for a fill file is not yet full: whatever free blocks the file
    // system kept back stay uncleaned, and the user is told.
    pfs::space_facts space;
    std::uint64_t pool = 0;
    if (const std::uint64_t left = free_left(space, pool); left > 0) {
        bytes_left_ = left;
        why_left_ = space.available_blocks < space.free_blocks && pfs::effective_user_id() != 0
                        ? left_reason::kept_for_admin
                    : pool > 0 ? left_reason::reserve_pool
                               : left_reason::kept_back;
    }
    end(err_ok);
}

void kdcleaner::finish_short(const wipe_result& failure, left_reason why) {
    pfs::space_facts space;
    std::uint64_t pool = 0;
    bytes_left_ = free_left(space, pool);
    why_left_ = why;
    end(failure);
}

bool kdcleaner::step(bool flush) {
    return step_with(flush ? step_flush::full : step_flush::none);
}

bool kdcleaner::step_with(step_flush how) {
    if (state_ != poller_running) return false;
    const bool more = writer_.step_with(how);
    bytes_done_ = completed_ * static_cast<std::uint64_t>(scheme_pass_count(scheme_)) + writer_.bytes_done();
    if (more) return true;
    if (const wipe_result written = writer_.result(); !written.ok()) {
        // The clean stops short of a full volume: say how much stayed uncleaned.
        writer_.reset();
        finish_short(written, left_reason::failure);
        return false;
    }
    // The fill file is done and stays on the volume, closed.
    completed_ += writer_.bytes_per_pass();
    const bool hit_full = writer_.reached_disk_full();
    const std::uint64_t file_size = writer_.bytes_per_pass();
    writer_.reset();
    // A full disk ends the clean once a fill file gets nothing at all: a
    // file that still got some bytes may have left room that the file
    // system frees once its pending allocations are settled (or it only
    // reached the largest size one file may have).
    if (hit_full && file_size == 0) {
        finish_full();
        return false;
    }
    const wipe_result next = create_next_file();
    if (next.ok()) return true;
    // No further fill file: done when no file can take more, otherwise the
    // clean did not reach all of the free space and says so. A volume that
    // cannot be asked is never taken for a full one.
    pfs::space_facts space;
    const bool known = pfs::space_of(folder_fd_.get(), space) == 0;
    if (is_full(next) || (known && space.available_bytes() < margin)) {
        finish_full();
    } else {
        const bool at_limit = fill_files_.size() >= max_fill_files;
        const bool refused = next.code == err_invalid_param || next.code == err_invalid_state;
        finish_short({refused ? err_failed : next.code, next.os_error},
                     at_limit ? left_reason::fill_file_limit : left_reason::failure);
    }
    return false;
}

wipe_result kdcleaner::cleanup() {
    not_removed_.clear();
    writer_.reset();
    reserve_.restore();
    // The folder's and the fill files' own bookkeeping took free blocks too;
    // they get it written in place before the files give them back, or they
    // would keep what they held before (best effort: it needs root on ext4).
    if (!fill_files_.empty() && folder_fd_.valid()) platform::settle_journal(folder_fd_.get());
    wipe_result first_failure;
    for (const auto& f : fill_files_) {
        if (const int r = pfs::remove_at(folder_fd_.get(), f, false); r != 0 && r != -ENOENT) {
            if (first_failure.ok()) first_failure = {error_of_os(r), -r};
            not_removed_.push_back({folder_ + f, -r});
        }
    }
    fill_files_.clear();
    folder_fd_.reset();
    // The folder still holds what could not go: it keeps its name, and the
    // files are named by it.
    if (!first_failure.ok()) return first_failure;
    if (folder_name_.empty()) return err_ok;
    const std::string name = folder_name_;
    const std::string folder_path = folder_.empty() ? name : folder_.substr(0, folder_.size() - 1);
    folder_name_.clear();
    folder_.clear();
    const platform::unique_fd root = std::move(root_fd_);
    // Whatever holds the name now, if it is not this clean's folder (a link
    // or another folder put there while the clean ran), is never touched.
    pfs::node_status st;
    const int r = pfs::status_at(root.get(), name, st);
    if (r == -ENOENT) return err_ok;
    if (r != 0 || st.kind != pfs::node_kind::directory || !pfs::same_file(st.id(), folder_id_)) {
        const wipe_result failure = r != 0 ? wipe_result(error_of_os(r), -r) : wipe_result(err_access_denied);
        not_removed_.push_back({folder_path, failure.os_error});
        return failure;
    }
    const wipe_result removed = writer_.rename_and_remove_at(root.get(), name, 3, true);
    if (!removed.ok()) not_removed_.push_back({folder_path, removed.os_error});
    return removed;
}

wipe_result kdcleaner::close() {
    if (state_ != poller_done) return err_invalid_state;
    const wipe_result tidied = cleanup();
    state_ = poller_idle;
    if (result_.ok()) result_ = tidied;
    return tidied;
}

void kdcleaner::reset() {
    // reset forgets the clean; a caller that needs the tidy-up's outcome
    // closes it first.
    (void)cleanup();
    start_free_ = bytes_done_ = total_bytes_ = completed_ = bytes_left_ = 0;
    why_left_ = left_reason::none;
    inline_data_ = false;
    folder_id_ = {};
    state_ = poller_idle;
    result_ = err_invalid_state;
    scheme_ = scheme_default;
}

wipe_error empty_recycle_bin(const std::string& root, std::vector<platform::trash_leftover>* left, long* found) {
    if (found) *found = 0;
    if (root.empty()) return err_failed;
    // The count and the removal on one look at the folders, as their user.
    platform::volume_trash trash;
    if (trash.open(root) != 0) return err_failed;
    const long items = trash.item_count();
    if (items < 0) return err_failed;
    if (found) *found = items;
    if (items == 0) return err_ok;
    return trash.empty(left) ? err_ok : err_failed;
}

}  // namespace kdura
