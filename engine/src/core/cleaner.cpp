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

kdcleaner::kdcleaner() = default;

kdcleaner::~kdcleaner()
{
    try {
        cleanup();
    } catch (const std::exception&) {
    }
}

namespace {

// The folder named without its trailing "/": the look is then at the entry itself.
std::string without_separator(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

std::optional<std::uint64_t> kdcleaner::free_space(const std::string& folder)
{
    pfs::volume_facts facts;
    if (pfs::volume(without_separator(folder), facts) != 0)
        return std::nullopt;
    return facts.free_bytes;
}

std::uint64_t kdcleaner::largest_file(const std::string& folder)
{
    return platform::max_file_size(without_separator(folder));
}

wipe_error kdcleaner::begin(const std::string& volume_path, wipe_scheme scheme)
{
    if (state_ != poller_idle)
        return err_invalid_state;
    try {
        if (volume_path.empty())
            return err_invalid_state;
        const std::string root = volume_path.back() == '/' ? volume_path : volume_path + "/";
        platform::unique_fd root_fd;
        if (pfs::open_folder_path(root, root_fd) != 0)
            return err_invalid_state;
        reset();
        if (scheme_pass_count(scheme) <= 0)
            return err_invalid_param;
        const std::string name = "kdura_" + writer_.random_name(8);
        if (const int r = pfs::make_folder_at(root_fd.get(), name, 0777)) {
            os_error_ = -r;
            return error_of_os(r);
        }
        root_fd_ = std::move(root_fd);
        folder_name_ = name;
        folder_ = root + name + "/";
        if (const int r = pfs::open_folder(root_fd_.get(), name, folder_fd_)) {
            os_error_ = -r;
            const wipe_error code = error_of_os(r);
            cleanup();
            folder_.clear();
            return code;
        }
        scheme_ = scheme;
        start_free_ = free_space(folder_).value_or(0);
        total_bytes_ = start_free_ * static_cast<std::uint64_t>(scheme_pass_count(scheme));
        const wipe_error code = create_next_file();
        if (code != err_ok) {
            os_error_ = writer_.os_error();
            cleanup();
            folder_.clear();
            start_free_ = total_bytes_ = 0;
            scheme_ = scheme_default;
            return code;
        }
        state_ = poller_running;
        result_ = err_busy;
        return err_ok;
    } catch (const std::exception&) {
        return err_failed;
    }
}

wipe_error kdcleaner::create_next_file()
{
    if (fill_files_.size() >= max_fill_files)
        return err_failed;
    // The folder is ours and new, but a fill file never replaces anything.
    std::string name;
    pfs::node_status st;
    do
        name = writer_.random_name(8);
    while (pfs::status_at(folder_fd_.get(), name, st) == 0);

    const std::uint64_t v = free_space(folder_).value_or(0);
    std::uint64_t cap = chunk_cap;
    const std::uint64_t largest = largest_file(folder_);
    if (largest > 0)
        cap = std::min(cap, largest);
    const std::uint64_t w = std::min(start_free_ * 2 / 100, cap);
    const std::uint64_t s = std::min(v * 20 / 100, cap);

    // Listed before it exists, so that a half-made file is removed too.
    fill_files_.push_back(name);
    wipe_error code = err_failed;
    bool opened = false;
    if (w > margin && s > margin) {
        if (v > margin && w < v - margin) {
            code = writer_.open_at(folder_fd_.get(), name, scheme_, open_preallocated, w);
            opened = code == err_ok;
        }
        if (!opened && s < w) {
            code = writer_.open_at(folder_fd_.get(), name, scheme_, open_preallocated, s);
            opened = code == err_ok;
        }
    }
    if (!opened)
        code = writer_.open_at(folder_fd_.get(), name, scheme_, open_until_full, 0);
    return code;
}

void kdcleaner::end(wipe_error code)
{
    writer_.reset();
    result_ = code;
    state_ = poller_done;
}

bool kdcleaner::step(bool flush)
{
    if (state_ != poller_running)
        return false;
    const bool more = writer_.step(flush);
    bytes_done_ = completed_ * static_cast<std::uint64_t>(scheme_pass_count(scheme_)) + writer_.bytes_done();
    if (more)
        return true;
    if (writer_.result() != err_ok) {
        // The clean stops short of a full volume: say how much stayed uncleaned.
        const wipe_error code = writer_.result();
        os_error_ = writer_.os_error();
        writer_.reset();
        bytes_left_ = free_space(folder_).value_or(0);
        end(code);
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
        end(err_ok);
        return false;
    }
    wipe_error code = create_next_file();
    if (code == err_ok)
        return true;
    // No further fill file: done when the volume is full, otherwise the
    // clean did not reach all of the free space and says so.
    // A volume that cannot be asked is never taken for a full one.
    const std::optional<std::uint64_t> left = free_space(folder_);
    if (left && *left < margin) {
        end(err_ok);
    } else {
        bytes_left_ = left.value_or(0);
        os_error_ = writer_.os_error();
        end(code == err_invalid_param || code == err_invalid_state ? err_failed : code);
    }
    return false;
}

wipe_error kdcleaner::cleanup()
{
    writer_.reset();
    bool failed = false;
    for (const auto& f : fill_files_)
        if (const int r = pfs::remove_at(folder_fd_.get(), f, false); r != 0 && r != -ENOENT)
            failed = true;
    fill_files_.clear();
    folder_fd_.reset();
    if (failed)
        return err_access_denied;
    if (folder_name_.empty())
        return err_ok;
    const std::string name = folder_name_;
    folder_name_.clear();
    folder_.clear();
    const platform::unique_fd root = std::move(root_fd_);
    return writer_.rename_and_remove_at(root.get(), name, 3, true);
}

wipe_error kdcleaner::close()
{
    if (state_ != poller_done)
        return err_invalid_state;
    const wipe_error code = cleanup();
    state_ = poller_idle;
    if (result_ == err_ok)
        result_ = code;
    return code;
}

void kdcleaner::reset()
{
    cleanup();
    os_error_ = 0;
    start_free_ = bytes_done_ = total_bytes_ = completed_ = bytes_left_ = 0;
    state_ = poller_idle;
    result_ = err_invalid_state;
    scheme_ = scheme_default;
}

wipe_error empty_recycle_bin(const std::string& root)
{
    if (root.empty())
        return err_failed;
    const long items = platform::trash_item_count(root);
    if (items < 0)
        return err_failed;
    if (items == 0)
        return err_ok;
    return platform::empty_trash(root) ? err_ok : err_failed;
}

}  // namespace kdura
