#include <engine/writer.h>

#include "patterns.h"

#include <corvo/special_folders.h>
#include <corvo/strings.h>

#include <platform/fs_at.h>
#include <platform/process.h>
#include <platform/volume.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>

namespace kdura {

namespace {

namespace pfs = platform::fs;

std::uint32_t stream_flags(writer_open_mode mode) {
    switch (mode) {
        case open_existing:
            return corvo::open_read_write;  // never truncated
        case open_preallocated:
        case open_until_full:
            // A new file: an existing name (a planted file or hard link) is
            // never truncated and overwritten.
            return corvo::open_create_read_write | corvo::open_exclusive;
        default:
            return corvo::open_read_write | 0x10 | corvo::open_device;
    }
}

// A file system that offers no rename that refuses to replace, or (an
// overlay, for a folder of its lower layer) no rename of this item within its
// folder: the names cannot be changed there, so the item is removed under its
// own.
bool renames_unavailable(int r) {
    return r == -EINVAL || r == -EOPNOTSUPP || r == -ENOSYS || r == -EXDEV;
}

// A file system (or file) that cannot start or wait for a write-back of a
// range: full flushes do the job there.
bool write_behind_unavailable(int r) {
    return r == -EINVAL || r == -ESPIPE || r == -EOPNOTSUPP || r == -ENOSYS;
}

constexpr std::size_t direct_alignment = 4096;

// A code from a system error number (either sign), with it as the reason.
wipe_result os_failure(int err) {
    return {error_of_os(err), err < 0 ? -err : err};
}

// A write-back that failed: the data did not reach the medium.
struct writeback_failed : std::runtime_error {
    explicit writeback_failed(int e) : std::runtime_error("write-back failed"), err(e) {}
    int err;
};

}  // namespace

platform::fs::link_owners chosen_path_link_owners() {
    if (platform::process::effective_uid() != 0) return {};
    return platform::fs::link_owners::root_and(corvo::acting_user_uid());
}

kdwriter_base::kdwriter_base() = default;

kdwriter_base::~kdwriter_base() {
    stream_.close();
}

void kdwriter_base::aligned_free::operator()(std::uint8_t* p) const {
    std::free(p);
}

void kdwriter_base::lay_direct_pattern() {
    if (!direct_ || verifying_ || !pattern_) return;
    std::uint8_t* to = direct_buffer_.get();
    for (std::size_t at = 0; at < direct_block_; at += block_size) std::memcpy(to + at, pattern_, block_size);
}

std::size_t kdwriter_base::step_length() const {
    return direct_ ? direct_block_ : block_size;
}

std::uint8_t* kdwriter_base::data_buffer() {
    if (!data_buffer_) data_buffer_ = std::make_unique<std::uint8_t[]>(block_size);
    return data_buffer_.get();
}

bool kdwriter_base::select_pass(int pass) {
    pass_pattern p;
    if (!pattern_of_pass(scheme_, pass, p)) return false;
    // A pattern covers the first L bytes of every block: the file's size when
    // it is smaller than a block, else a whole block.
    const std::uint64_t size = stream_.is_open() ? stream_.size() : 0;
    const std::size_t length = size >= 1 && size < block_size ? static_cast<std::size_t>(size) : block_size;
    verifying_ = false;
    switch (p.kind) {
        case pattern_kind::zero:
            pattern_ = zero_block();
            break;
        case pattern_kind::ones:
            pattern_ = ones_block();
            break;
        case pattern_kind::random:
            pattern_ = static_cast<const std::uint8_t*>(generator_.fill(data_buffer(), length));
            break;
        case pattern_kind::fixed3:
            lay_pattern(data_buffer(), length, p.bytes);
            pattern_ = data_buffer();
            break;
        case pattern_kind::verify:
            // Reads back and compares with the random data of the pass before.
            verifying_ = true;
            break;
    }
    current_pass_ = pass;
    lay_direct_pattern();
    return true;
}

void kdwriter_base::fail(wipe_error code) {
    state_ = poller_done;
    result_ = {code, stream_.last_error()};
    stream_.close();
}

wipe_result kdwriter_base::open(const std::string& path, wipe_scheme scheme, writer_open_mode mode, std::uint64_t size,
                                const corvo::file_identity* expected) {
    return open_target(-1, {}, path, scheme, mode, size, expected);
}

wipe_result kdwriter_base::open_at(int dir_fd, const std::string& name, wipe_scheme scheme, writer_open_mode mode,
                                   std::uint64_t size, const corvo::file_identity* expected) {
    if (dir_fd < 0 || name.empty() || name.find('/') != std::string::npos || mode == open_volume)
        return err_invalid_param;
    return open_target(dir_fd, name, name, scheme, mode, size, expected);
}

wipe_result kdwriter_base::open_target(int dir_fd, const std::string& name, const std::string& path, wipe_scheme scheme,
                                       writer_open_mode mode, std::uint64_t size,
                                       const corvo::file_identity* expected) {
    if (state_ != poller_idle) return err_invalid_state;
    reset();
    // A scheme without passes would "succeed" without writing anything.
    if (scheme_pass_count(scheme) <= 0 || mode < open_existing || mode > open_volume) return err_invalid_param;
    try {
        scheme_ = scheme;
        mode_ = mode;
        select_pass(0);

        const std::uint32_t flags = stream_flags(mode);
        if (mode == open_volume) {
            if (path.empty()) return err_invalid_param;
            if (!stream_.open(path, flags))
                return stream_.last_error() != 0 ? os_failure(stream_.last_error()) : err_access_denied;
        } else {
            // The file is opened by its name in its folder, never through a
            // link; the folder stays open for the renames and the removal.
            std::string leaf = name;
            if (dir_fd >= 0) {
                if (const int r = pfs::duplicate(dir_fd, folder_)) return os_failure(r);
            } else {
                std::string folder;
                pfs::split_path(path, folder, leaf);
                if (path.empty() || path.back() == '/' || leaf == "." || leaf == "..") return err_invalid_param;
                bool foreign_link = false;
                if (const int r = pfs::open_folder_path(folder, folder_, chosen_path_link_owners(), &foreign_link))
                    return foreign_link ? wipe_result(err_access_denied) : os_failure(r);
            }
            if (!stream_.open_at(folder_.get(), leaf, flags)) {
                folder_.reset();
                const int e = stream_.last_error() < 0 ? -stream_.last_error() : stream_.last_error();
                // Another program holds the file against every other open.
                if (e == EAGAIN) {
                    open_elsewhere_ = true;
                    return err_access_denied;
                }
                if (e == 0) return err_access_denied;
                // A file that cannot be opened is refused access, with the
                // system's reason (a program being run from it, say).
                const wipe_result failed = os_failure(e);
                return failed.code == err_busy ? wipe_result(err_access_denied, e) : failed;
            }
            name_ = leaf;
        }

        // Only a regular file (or, for a volume, its device) is ever written;
        // a file the caller has seen must still be that very file.
        corvo::file_identity id;
        bool fits = stream_.identity(id);
        if (fits && mode == open_volume)
            fits = S_ISBLK(id.mode) || S_ISREG(id.mode);
        else if (fits)
            fits = S_ISREG(id.mode);
        if (fits && expected) fits = pfs::same_file(id.id(), expected->id());
        identity_ = id;
        if (!fits) {
            stream_.close();
            folder_.reset();
            name_.clear();
            return err_access_denied;
        }

        // A block device is written past the page cache, in large aligned
        // writes: copying every byte into the cache first costs more time
        // than the device's own writing. Where the device refuses, the
        // cache it is, as ever.
        if (mode == open_volume && S_ISBLK(id.mode) && stream_.size() >= direct_block_ && stream_.set_direct()) {
            auto* pattern = static_cast<std::uint8_t*>(std::aligned_alloc(direct_alignment, direct_block_));
            auto* verify = static_cast<std::uint8_t*>(std::aligned_alloc(direct_alignment, direct_block_));
            direct_buffer_.reset(pattern);
            direct_verify_.reset(verify);
            if (!pattern || !verify) throw std::bad_alloc();
            direct_ = true;
            lay_direct_pattern();
        }

        switch (mode) {
            case open_preallocated:
                stream_.set_size(static_cast<std::int64_t>(size));
                bytes_per_pass_ = size;
                break;
            case open_until_full:
                bytes_per_pass_ = 0;
                break;
            case open_existing: {
                // Every range that has blocks, also those that read as
                // zeros (a preallocation, a zeroed range) and may keep the
                // file's old data: only a hole has no blocks to overwrite,
                // and writing it would take new ones (or fail on a volume
                // smaller than the file).
                std::vector<pfs::byte_range> data;
                if (const int r = pfs::allocated_ranges(stream_.handle(), stream_.size(), data)) {
                    stream_.close();
                    folder_.reset();
                    name_.clear();
                    return os_failure(r);
                }
                set_ranges(std::move(data));
                covered_ = ranges_;
                watch_growth_ = true;
                break;
            }
            default:
                bytes_per_pass_ = stream_.size();
                break;
        }
        if (mode != open_existing) ranges_.assign(1, {0, bytes_per_pass_});
        stream_.seek(static_cast<std::int64_t>(ranges_.front().first), 0);
        batch_mark_ = stream_.position();
        total_bytes_ = bytes_per_pass_ * static_cast<std::uint64_t>(scheme_pass_count(scheme_));
        path_ = path;
        state_ = poller_running;
        result_ = err_busy;
        return err_ok;
    } catch (const std::exception&) {
        const int reason = stream_.last_error();
        stream_.close();
        folder_.reset();
        name_.clear();
        bytes_per_pass_ = total_bytes_ = 0;
        return {err_failed, reason};
    }
}

void kdwriter_base::forget_batches() {
    batch_mark_ = stream_.is_open() ? stream_.position() : 0;
    pending_from_ = pending_to_ = queued_from_ = queued_to_ = 0;
}

void kdwriter_base::start_pending_batch() {
    if (pending_to_ <= pending_from_) return;
    const int r = pfs::start_writeback(stream_.handle(), static_cast<std::int64_t>(pending_from_),
                                       static_cast<std::int64_t>(pending_to_ - pending_from_));
    if (r != 0 && !write_behind_unavailable(r)) throw writeback_failed(r);
    if (r != 0) {
        no_write_behind_ = true;  // the next flush is a full one and takes this batch too
    } else {
        queued_from_ = pending_from_;
        queued_to_ = pending_to_;
    }
    pending_from_ = pending_to_ = 0;
}

void kdwriter_base::finish_batch() {
    if (verifying_) return;
    if (no_write_behind_) {
        if (!stream_.flush()) throw std::runtime_error("flush failed");
        forget_batches();
        return;
    }
    if (queued_to_ > queued_from_) {
        const int r = pfs::wait_writeback(stream_.handle(), static_cast<std::int64_t>(queued_from_),
                                          static_cast<std::int64_t>(queued_to_ - queued_from_));
        if (r != 0 && !write_behind_unavailable(r)) throw writeback_failed(r);
        if (r != 0) no_write_behind_ = true;
        queued_from_ = queued_to_ = 0;
    }
    // Queued when the next step begins: a caller that pauses between steps
    // pauses with the medium idle, so that the time a batch takes is its own.
    pending_from_ = batch_mark_;
    pending_to_ = stream_.position();
    batch_mark_ = pending_to_;
}

bool kdwriter_base::step(bool flush) {
    return step_with(flush ? step_flush::full : step_flush::none);
}

bool kdwriter_base::step_with(step_flush how) {
    if (state_ != poller_running) return false;
    const std::uint64_t start = stream_.position();
    const auto flush_now = [this, how] {
        if (how == step_flush::full) {
            if (!stream_.flush()) throw std::runtime_error("flush failed");
            forget_batches();
        } else if (how == step_flush::write_behind) {
            finish_batch();
        }
    };
    try {
        start_pending_batch();
        if (mode_ == open_until_full) {
            if (!fill_tail_) {
                // Whole blocks while the volume takes them.
                try {
                    stream_.write(pattern_, block_size);
                    bytes_done_ += block_size;
                } catch (const std::length_error&) {
                    // A file system near full may refuse a large write that
                    // smaller ones still fit into: go on in small pieces.
                    bytes_done_ += stream_.position() - start;
                    fill_tail_ = true;
                }
            } else {
                // 15 bytes at a time, so that the last free bytes are taken too.
                for (int i = 0; i < 4369; ++i) {
                    const std::uint64_t before = stream_.position();
                    try {
                        stream_.write(pattern_, 15);
                    } catch (const std::length_error&) {
                        bytes_done_ += stream_.position() - before;
                        throw;
                    }
                    bytes_done_ += 15;
                }
            }
            flush_now();
            return true;
        }
        const std::size_t chunk = step_length();
        const pfs::byte_range range = range_ < ranges_.size() ? ranges_[range_] : pfs::byte_range{};
        const std::uint64_t rest = range.second > start ? range.second - start : 0;
        const bool range_end = rest <= chunk;
        const bool last = range_end && range_ + 1 >= ranges_.size();
        const std::size_t length = range_end ? static_cast<std::size_t>(rest) : chunk;
        if (verifying_) {
            if (!verify_buffer_) verify_buffer_ = std::make_unique<std::uint8_t[]>(block_size);
            std::uint8_t* into = direct_ ? direct_verify_.get() : verify_buffer_.get();
            const std::uint8_t* expected = direct_ ? direct_buffer_.get() : pattern_;
            const std::size_t got = stream_.read(into, length);
            bytes_done_ += got;
            if (got != length || std::memcmp(into, expected, length) != 0) {
                state_ = poller_done;
                result_ = err_verify_failed;
                return false;
            }
        } else {
            stream_.write(direct_ ? direct_buffer_.get() : pattern_, length);
            bytes_done_ += length;
            // The last block of a pass is flushed by the end of the pass.
            if (!last) flush_now();
        }
        if (last) {
            end_pass();
        } else if (range_end) {
            stream_.seek(static_cast<std::int64_t>(ranges_[++range_].first), 0);
        }
    } catch (const std::length_error&) {
        // A full disk ends pass 0 of a fill file: that pass is as long as
        // what landed, and later passes rewrite exactly that. Anywhere else
        // it is a failure.
        if (current_pass_ == 0 && (mode_ == open_until_full || mode_ == open_preallocated) && stream_.is_open()) {
            if (mode_ != open_until_full) bytes_done_ += stream_.position() - start;
            bytes_per_pass_ = bytes_done_;
            total_bytes_ = bytes_per_pass_ * static_cast<std::uint64_t>(scheme_pass_count(scheme_));
            ranges_.assign(1, {0, bytes_per_pass_});
            mode_ = open_existing;
            disk_full_ = true;
            try {
                end_pass();
            } catch (const std::exception&) {
                fail(err_failed);
            }
        } else {
            fail(err_failed);
        }
    } catch (const std::exception&) {
        fail_in_handler();
    }
    return state_ == poller_running;
}

bool kdwriter_base::end_pass() {
    pass_pattern next;
    if (defer_last_flush_ && !verifying_ && !pattern_of_pass(scheme_, current_pass_ + 1, next)) {
        // The last pass: queued for the medium, which the caller waits for.
        const std::uint64_t end = stream_.position();
        if (end > batch_mark_) {
            const int r = pfs::start_writeback(stream_.handle(), static_cast<std::int64_t>(batch_mark_),
                                               static_cast<std::int64_t>(end - batch_mark_));
            if (r != 0 && !write_behind_unavailable(r)) throw writeback_failed(r);
        }
    } else if (!verifying_ && !stream_.flush()) {
        // Every pass reaches the medium before the next one starts.
        throw std::runtime_error("flush failed");
    }
    // That flush took every batch with it.
    forget_batches();
    if (!select_pass(current_pass_ + 1)) {
        if (!grew_while_written()) {
            state_ = poller_done;
            result_ = err_ok;
            return false;
        }
        if (!select_pass(0)) return false;
    }
    // A verify pass must read the medium, not the page cache. (Dropping the
    // cache after every pass would cost about a tenth of the speed.)
    if (verifying_ && !stream_.drop_cache(0, 0)) throw std::runtime_error("cache drop failed");
    range_ = 0;
    stream_.seek(static_cast<std::int64_t>(ranges_.front().first), 0);
    batch_mark_ = 0;
    return true;
}

void kdwriter_base::set_ranges(std::vector<pfs::byte_range> ranges) {
    ranges_ = std::move(ranges);
    // A file without data still takes its (empty) passes.
    if (ranges_.empty()) ranges_.assign(1, {0, 0});
    range_ = 0;
    bytes_per_pass_ = 0;
    for (const auto& r : ranges_) bytes_per_pass_ += r.second - r.first;
}

bool kdwriter_base::grew_while_written() {
    if (!watch_growth_ || !stream_.is_open()) return false;
    // Another process that wrote to the file meanwhile (appended, or filled
    // a hole) gave it data that no pass reached: another round of passes
    // takes what is new. A file that is still growing after that is being
    // written to, and its new data would stay.
    std::vector<pfs::byte_range> now;
    if (!stream_.refresh_size()) throw std::runtime_error("size unknown");
    // (The exception carries the reason of the look that failed.)
    if (const int r = pfs::allocated_ranges(stream_.handle(), stream_.size(), now)) throw writeback_failed(r);
    std::vector<pfs::byte_range> fresh;
    for (const auto& n : now) {
        // n less every range covered so far (both are in order).
        std::uint64_t from = n.first;
        for (const auto& c : covered_) {
            if (c.second <= from || c.first >= n.second) continue;
            if (c.first > from) fresh.push_back({from, c.first});
            from = std::max(from, c.second);
        }
        if (from < n.second) fresh.push_back({from, n.second});
    }
    if (fresh.empty()) return false;
    if (++growth_rounds_ > max_growth_rounds) {
        written_meanwhile_ = true;
        throw std::runtime_error("being written to");
    }
    covered_.insert(covered_.end(), fresh.begin(), fresh.end());
    std::sort(covered_.begin(), covered_.end(),
              [](const pfs::byte_range& a, const pfs::byte_range& b) { return a.first < b.first; });
    set_ranges(std::move(fresh));
    total_bytes_ += bytes_per_pass_ * static_cast<std::uint64_t>(scheme_pass_count(scheme_));
    return true;
}

wipe_result kdwriter_base::hold() {
    if (state_ != poller_running || mode_ != open_existing || !stream_.is_open() || held_) return err_invalid_state;
    const int r = pfs::hold_file(stream_.handle());
    if (r == 0) {
        held_ = true;
        return err_ok;
    }
    // Not the caller's own file, or a file system without the hold: it is
    // overwritten as it was before there was a hold, and the caller says so.
    if (r == -EACCES || r == -EPERM || r == -EINVAL || r == -ENOSYS || r == -EOPNOTSUPP) {
        not_held_reason_ = -r;
        return err_ok;
    }
    // A network file system's client refuses a hold that its server does
    // not back with the same answer: there it tells only that the file
    // cannot be held, not that another program has it open.
    if (r == -EAGAIN) {
        bool network = false;
        if (pfs::on_network_file_system(stream_.handle(), network) == 0 && network) {
            not_held_reason_ = EAGAIN;
            return err_ok;
        }
    }
    reset();
    // Open elsewhere: that is the reason itself.
    if (r == -EAGAIN) {
        open_elsewhere_ = true;
        return err_access_denied;
    }
    return os_failure(r);
}

void kdwriter_base::note_break(int fd) {
    if (!held_ || opened_meanwhile_) return;
    bool still = false;
    if (pfs::still_held(fd, still) != 0 || !still) opened_meanwhile_ = true;
}

bool kdwriter_base::look_again() {
    if (state_ != poller_done || !result_.ok() || !stream_.is_open()) return false;
    note_break(stream_.handle());
    try {
        if (!grew_while_written() || !select_pass(0)) return false;
        range_ = 0;
        stream_.seek(static_cast<std::int64_t>(ranges_.front().first), 0);
        forget_batches();
        state_ = poller_running;
        result_ = err_busy;
        return true;
    } catch (const std::exception&) {
        fail_in_handler();
    }
    return false;
}

void kdwriter_base::fail_in_handler() {
    try {
        throw;
    } catch (const writeback_failed& e) {
        fail(err_failed);
        result_.os_error = e.err < 0 ? -e.err : e.err;
    } catch (const std::exception&) {
        fail(err_failed);
        // Being written to is the reason itself, not a failed call's.
        if (written_meanwhile_) result_.os_error = 0;
    }
}

std::string kdwriter_base::path() const {
    return path_;
}

wipe_result kdwriter_base::close() {
    if (state_ == poller_done && stream_.is_open()) {
        // A failed close may mean written data did not get to its place.
        const bool closed = stream_.close();
        folder_.reset();
        state_ = poller_idle;
        if (!closed) return stream_.last_error() != 0 ? os_failure(stream_.last_error()) : wipe_result(err_failed);
        return err_ok;
    }
    return err_invalid_state;
}

void kdwriter_base::reset() {
    stream_.close();
    folder_.reset();
    name_.clear();
    path_.clear();
    bytes_per_pass_ = bytes_done_ = total_bytes_ = 0;
    state_ = poller_idle;
    mode_ = open_existing;
    result_ = err_invalid_state;
    scheme_ = scheme_default;
    // The random block of pass 0 is drawn when a target is opened.
    pattern_ = nullptr;
    verifying_ = false;
    disk_full_ = false;
    fill_tail_ = false;
    current_pass_ = 0;
    batch_mark_ = pending_from_ = pending_to_ = queued_from_ = queued_to_ = 0;
    no_write_behind_ = false;
    direct_ = false;
    direct_buffer_.reset();
    direct_verify_.reset();
    ranges_.clear();
    covered_.clear();
    range_ = 0;
    growth_rounds_ = 0;
    written_meanwhile_ = false;
    watch_growth_ = false;
    held_ = false;
    not_held_reason_ = 0;
    open_elsewhere_ = false;
    opened_meanwhile_ = false;
    replaced_ = false;
    left_under_.clear();
    identity_ = {};
    attributes_left_.clear();
}

wipe_result kdwriter_base::finish(std::int32_t rename_count) {
    if (state_ != poller_done || !stream_.is_open()) return err_invalid_state;
    // A failed overwrite (a verify mismatch) keeps the file as it is.
    const bool wiped = result_.ok();
    if (wiped) {
        try {
            stream_.set_size(0);
        } catch (const std::exception&) {
        }
        if (rename_count >= 0) scrub_attributes(stream_.handle(), attributes_left_);
    }
    // The folder and the name outlive the stream for the renames, and so
    // does the hold, on a descriptor of the same open file. (Without one,
    // the hold is looked at while it is still there.)
    platform::unique_fd folder = std::move(folder_);
    const std::string name = name_;
    const corvo::file_identity identity = identity_;
    platform::unique_fd kept;
    if (held_ && pfs::duplicate(stream_.handle(), kept) != 0) note_break(stream_.handle());
    const wipe_result r = kdwriter_base::close();
    if (r.ok() && wiped && rename_count >= 0 && folder.valid()) {
        const wipe_result removal = remove_file_at(folder.get(), name, rename_count, identity);
        if (result_.ok()) result_ = removal;
    }
    if (kept.valid()) note_break(kept.get());
    return r;
}

wipe_result kdwriter_base::finish_kept(platform::unique_fd& kept) {
    kept.reset();
    if (state_ != poller_done || !stream_.is_open()) return err_invalid_state;
    if (result_.ok()) {
        try {
            stream_.set_size(0);
        } catch (const std::exception&) {
        }
    }
    // Kept whether held or not: the caller acts on this file, not on a name.
    if (const int d = pfs::duplicate(stream_.handle(), kept)) {
        note_break(stream_.handle());
        stream_.close();
        folder_.reset();
        state_ = poller_idle;
        return os_failure(d);
    }
    return kdwriter_base::close();
}

std::string kdwriter_base::random_name(int length) {
    std::string name;
    for (int i = 0; i < length; ++i) name.push_back(static_cast<char>('a' + generator_.next31() % 26));
    return name;
}

wipe_result kdwriter_base::rename_and_remove(const std::string& path, std::int32_t count, bool is_file) {
    std::string folder, name;
    pfs::split_path(path, folder, name);
    // "/" (or anything that strips to nothing), "." and ".." name no item of their own.
    if (path.empty() || name == "." || name == "..") return err_invalid_param;
    platform::unique_fd dir;
    bool foreign_link = false;
    if (const int r = pfs::open_folder_path(folder, dir, chosen_path_link_owners(), &foreign_link)) {
        if (r == -ENOENT) return is_file ? err_path_not_found : err_ok;
        return foreign_link ? wipe_result(err_access_denied) : os_failure(r);
    }
    return rename_and_remove_at(dir.get(), name, count, is_file);
}

wipe_result kdwriter_base::rename_and_remove_at(int dir_fd, const std::string& name, std::int32_t count, bool is_file) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return err_invalid_param;
    pfs::node_status st;
    if (const int r = pfs::status_at(dir_fd, name, st)) {
        if (r == -ENOENT) return is_file ? err_path_not_found : err_ok;
        return os_failure(r);
    }
    const bool folder = st.kind == pfs::node_kind::directory;
    // A folder that cannot be removed keeps its name: it must not stay
    // behind under a random one.
    bool renamable = !folder;
    if (folder) {
        if (const int r = pfs::is_empty_folder(dir_fd, name, renamable)) return os_failure(r);
    }
    std::string current = name;
    if (renamable) {
        if (const wipe_result renamed = rename_at_random(dir_fd, name, count, current); !renamed.ok()) return renamed;
    }
    const int r = pfs::remove_at(dir_fd, current, folder);
    if (r == 0 || r == -ENOENT) return err_ok;
    return os_failure(r);
}

wipe_result kdwriter_base::rename_at_random(int dir_fd, const std::string& name, std::int32_t count,
                                            std::string& current) {
    current = name;
    const int length = name.size() < 8 ? 8 : static_cast<int>(name.size());
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string target = random_name(length);
        const int r = pfs::rename_at(dir_fd, current, target);
        if (r == -EEXIST) continue;  // the name is taken: another one next time
        if (renames_unavailable(r)) break;
        if (r != 0) return os_failure(r);
        current = target;
        // The new name reaches the medium before the next one replaces it.
        if (const int s = pfs::sync(dir_fd)) return os_failure(s);
    }
    return err_ok;
}

namespace {

// Whether name in dir_fd is the file expected: 0 (same set to the answer),
// or the look's -errno.
int is_file_at(int dir_fd, const std::string& name, const corvo::file_identity& expected, bool& same) {
    pfs::node_status st;
    if (const int r = pfs::status_at(dir_fd, name, st)) return r;
    same = st.kind == pfs::node_kind::regular && pfs::same_file(st.id(), expected.id());
    return 0;
}

// The look at a wiped file right before one of its renames or its removal:
// 0 while current in dir_fd still names the file expected, the look's
// -errno, or 1 when another file stands there (saved or renamed over it).
// That one goes back to name, the wiped file's own, when name is free;
// else it stays, and left_under says under which name.
int look_before_step(int dir_fd, const std::string& current, const std::string& name,
                     const corvo::file_identity& expected, std::string& left_under) {
    bool same = false;
    if (const int c = is_file_at(dir_fd, current, expected, same)) return c;
    if (same) return 0;
    if (current != name) {
        const int r = pfs::rename_at(dir_fd, current, name);
        if (r != 0 && r != -ENOENT) left_under = current;
    }
    return 1;
}

}  // namespace

wipe_result kdwriter_base::remove_file_at(int dir_fd, const std::string& name, std::int32_t count,
                                          const corvo::file_identity& expected) {
    replaced_ = false;
    left_under_.clear();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return err_invalid_param;
    const int length = name.size() < 8 ? 8 : static_cast<int>(name.size());
    std::string current = name;
    // What a look before a step found, as the removal's result; ok to go on.
    const auto look = [&]() -> wipe_result {
        const int c = look_before_step(dir_fd, current, name, expected, left_under_);
        if (c == 0) return err_ok;
        if (c > 0) {
            replaced_ = true;
            return err_access_denied;
        }
        // Gone under its own name: not found, as a file the wipe did not find.
        return c == -ENOENT && current == name ? wipe_result(err_path_not_found) : os_failure(c);
    };
    // One move at least, so that the file is looked at under a name of its
    // own before it goes. The file is looked at again right before each
    // later rename and before the removal: any of its names may be known
    // (a folder's watcher sees them), and a file renamed over one is never
    // carried on or removed.
    const std::int32_t moves = count > 0 ? count : 1;
    for (std::int32_t i = 0; i < moves; ++i) {
        if (current != name) {
            if (const wipe_result looked = look(); !looked.ok()) return looked;
        }
        const std::string target = random_name(length);
        const int r = pfs::rename_at(dir_fd, current, target);
        if (r == -EEXIST) continue;  // the name is taken: another one next time
        if (renames_unavailable(r)) break;
        if (r == -ENOENT && current == name) return err_path_not_found;
        if (r != 0) return os_failure(r);
        current = target;
        // The new name reaches the medium before the next one replaces it
        // (the move made only for the look is gone again at once).
        if (count > 0) {
            if (const int s = pfs::sync(dir_fd)) return os_failure(s);
        }
    }
    // By the name itself where no move was possible. What may still come
    // between this look and the removal, Linux gives no way to exclude.
    if (const wipe_result looked = look(); !looked.ok()) return looked;
    const int r = pfs::remove_at(dir_fd, current, false);
    if (r == 0 || r == -ENOENT) return err_ok;
    return os_failure(r);
}

namespace {

// The system's own attributes (access control lists, security labels) hold
// nothing of the item: they are neither replaced nor removed. XFS shows root
// a file's access control lists a second time, under names of its own.
bool is_system_attribute(const std::string& name) {
    return name.rfind("system.", 0) == 0 || name.rfind("security.", 0) == 0 || name == "trusted.SGI_ACL_FILE" ||
           name == "trusted.SGI_ACL_DEFAULT";
}

}  // namespace

void kdwriter_base::scrub_attributes(int fd, std::vector<attribute_left>& left) {
    scrub_attributes(std::vector<attribute_owner>{{fd, &left}});
}

void kdwriter_base::scrub_attributes(const std::vector<attribute_owner>& items) {
    struct scrubbed {
        const attribute_owner* owner;
        std::vector<std::string> replaced;
    };
    std::vector<scrubbed> done;
    std::vector<std::uint8_t> value;
    for (const attribute_owner& item : items) {
        std::vector<std::string> listed;
        if (item.names) {
            listed = *item.names;
        } else if (const int r = pfs::attribute_names(item.fd, listed)) {
            // A file system without extended attributes keeps none.
            if (r != -EOPNOTSUPP) item.left->push_back({{}, -r});
            continue;
        }
        scrubbed s{&item, {}};
        for (const std::string& name : listed) {
            if (is_system_attribute(name)) continue;
            // The same length: a value in a block of its own is then
            // rewritten in that block, not moved to a new one.
            std::size_t length = 0;
            int r = pfs::attribute_length(item.fd, name, length);
            if (r == 0) {
                value.resize(length);
                if (length > 0) generator_.fill(value.data(), length);
                r = pfs::replace_attribute(item.fd, name, value);
            }
            if (r == -ENODATA) continue;  // gone meanwhile
            if (r != 0) {
                item.left->push_back({name, -r});
                continue;
            }
            s.replaced.push_back(name);
        }
        if (!s.replaced.empty()) done.push_back(std::move(s));
    }
    if (done.empty()) return;
    // The new values reach the medium together (the inodes' changes: a sync
    // of the file system), then their blocks' own places: a block freed
    // while its new contents are only in the journal keeps the old ones.
    // The checkpoint needs the administrator's right: without it, best
    // effort.
    const int any = done.front().owner->fd;
    const int synced = pfs::sync_volume(any);
    // Without a journal (-ENODEV) the sync wrote them home.
    int settled = synced == 0 ? platform::settle_journal(any) : 0;
    if (settled == -ENODEV) settled = 0;
    for (const scrubbed& s : done) {
        const int fd = s.owner->fd;
        std::vector<attribute_left>& left = *s.owner->left;
        // On ext4 (whose checkpoint needs the right) a value in the inode is
        // written over in the inode table, which is not freed; a block that
        // the removals free (the item then holds less) keeps the old values
        // unless the new ones were written home. A file system with no way
        // to write its journal home (XFS) writes a freed inode's attributes
        // from memory, not over the old ones: each value may stay.
        std::uint64_t units_before = 0;
        if (settled != 0 && pfs::allocated_units(fd, units_before) != 0) units_before = 0;
        const std::size_t before = left.size();
        for (const std::string& name : s.replaced) {
            const int r = pfs::remove_attribute(fd, name);
            if (r != 0 && r != -ENODATA) left.push_back({name, -r});
        }
        std::uint64_t units_after = 0;
        if (settled == -EOPNOTSUPP ||
            (settled != 0 && pfs::allocated_units(fd, units_after) == 0 && units_after < units_before))
            for (const std::string& name : s.replaced) left.push_back({name, -settled, true});
        if (synced == 0) continue;
        // Not on the medium: the old value may be all the disk has.
        for (const std::string& name : s.replaced) {
            const auto told = [&name](const attribute_left& a) { return a.name == name; };
            if (std::none_of(left.begin() + static_cast<std::ptrdiff_t>(before), left.end(), told))
                left.push_back({name, -synced});
        }
    }
}

void kdwriter_base::read_attributes(int fd, std::vector<attribute_value>& values, std::vector<attribute_left>& left) {
    values.clear();
    std::vector<std::string> names;
    if (const int r = pfs::attribute_names(fd, names)) {
        // A file system without extended attributes keeps none.
        if (r != -EOPNOTSUPP) left.push_back({{}, -r});
        return;
    }
    for (std::string& name : names) {
        if (is_system_attribute(name)) continue;
        std::vector<std::uint8_t> value;
        const int r = pfs::attribute_value(fd, name, value);
        if (r == -ENODATA) continue;  // gone meanwhile
        if (r != 0)
            left.push_back({std::move(name), -r});
        else
            values.push_back({std::move(name), std::move(value)});
    }
}

void kdwriter_base::put_back_attributes(int fd, const std::vector<attribute_value>& values,
                                        std::vector<attribute_left>& left) {
    std::vector<std::uint8_t> now;
    for (const attribute_value& v : values) {
        // One that kept its value (its replacement was refused) is not
        // written again.
        if (pfs::attribute_value(fd, v.name, now) == 0 && now == v.value) continue;
        if (const int r = pfs::set_attribute(fd, v.name, v.value)) left.push_back({v.name, -r});
    }
}

void kdwriter_base::rename_and_remove_files_at(int dir_fd, std::vector<folder_file>& files, std::int32_t count) {
    // Empty: not (or no longer) renamed, removed or looked at again.
    std::vector<std::string> current(files.size());
    std::vector<bool> renaming(files.size(), false);
    std::vector<attribute_owner> owners;
    for (std::size_t k = 0; k < files.size(); ++k) {
        folder_file& f = files[k];
        f.result = err_ok;
        f.replaced = false;
        f.left_under.clear();
        // The file itself, emptied, whatever became of its name (a further
        // name of a wiped file has nothing more of its own).
        if (f.file.valid()) owners.push_back({f.file.get(), &f.attributes_left});
        if (f.name.empty() || f.name == "." || f.name == ".." || f.name.find('/') != std::string::npos) {
            f.result = err_invalid_param;
            continue;
        }
        bool same = false;
        if (const int r = is_file_at(dir_fd, f.name, f.expected, same)) {
            f.result = r == -ENOENT ? wipe_result(err_path_not_found) : os_failure(r);
            continue;
        }
        // Another file under the name already: left as it is.
        if (!same) {
            f.result = err_access_denied;
            f.replaced = true;
            continue;
        }
        current[k] = f.name;
        renaming[k] = true;
    }
    // Their new values reach the medium in one sync for all.
    scrub_attributes(owners);
    // A look right before a step of file k (as remove_file_at's): false, the
    // result set and the file out of the renames, when it no longer names it.
    const auto look = [&](std::size_t k) {
        folder_file& f = files[k];
        const int c = look_before_step(dir_fd, current[k], f.name, f.expected, f.left_under);
        if (c == 0) return true;
        f.replaced = c > 0;
        f.result = c > 0                                 ? wipe_result(err_access_denied)
                   : c == -ENOENT && current[k] == f.name ? wipe_result(err_path_not_found)
                                                          : os_failure(c);
        renaming[k] = false;
        current[k].clear();
        return false;
    };
    // One move at least: each file is looked at under a name of its own,
    // and again right before each later rename and before its removal.
    const std::int32_t rounds = count > 0 ? count : 1;
    for (std::int32_t round = 0; round < rounds; ++round) {
        std::vector<std::size_t> renamed;
        for (std::size_t k = 0; k < files.size(); ++k) {
            if (!renaming[k]) continue;
            if (current[k] != files[k].name && !look(k)) continue;
            const std::size_t length = files[k].name.size() < 8 ? 8 : files[k].name.size();
            const std::string target = random_name(static_cast<int>(length));
            const int r = pfs::rename_at(dir_fd, current[k], target);
            if (r == -EEXIST) continue;  // the name is taken: another one next round
            if (renames_unavailable(r)) {
                renaming[k] = false;
                continue;
            }
            if (r != 0) {
                files[k].result =
                    r == -ENOENT && current[k] == files[k].name ? wipe_result(err_path_not_found) : os_failure(r);
                renaming[k] = false;
                current[k].clear();
                continue;
            }
            current[k] = target;
            renamed.push_back(k);
        }
        // The moves made only for the look are gone again at once.
        if (renamed.empty() || count <= 0) continue;
        // The round's new names reach the medium before the next ones replace them.
        if (const int s = pfs::sync(dir_fd)) {
            for (const std::size_t k : renamed) {
                files[k].result = os_failure(s);
                renaming[k] = false;
                current[k].clear();
            }
        }
    }
    for (std::size_t k = 0; k < files.size(); ++k) {
        folder_file& f = files[k];
        // By the name itself where no move was possible.
        if (!current[k].empty() && look(k)) {
            const int r = pfs::remove_at(dir_fd, current[k], false);
            if (r != 0 && r != -ENOENT) f.result = os_failure(r);
        }
        // The hold lasts until here (a look that fails counts as broken).
        bool still = true;
        if (f.held && f.file.valid() && (pfs::still_held(f.file.get(), still) != 0 || !still))
            f.opened_meanwhile = true;
        f.file.reset();
    }
}

wipe_result kdfile_writer::close() {
    return finish(3);
}

std::string kddrive_writer::volume_device_path(const std::string& volume) {
    std::size_t from = 0, to = volume.size();
    while (from < to && static_cast<unsigned char>(volume[from]) < 33) ++from;
    while (to > from && static_cast<unsigned char>(volume[to - 1]) < 33) --to;
    std::string text = volume.substr(from, to - from);
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text.empty() || text.find('\0') != std::string::npos) return {};
    return platform::resolve_volume_device(text);
}

wipe_result kddrive_writer::open(const std::string& volume, wipe_scheme scheme) {
    const std::string device = volume_device_path(volume);
    if (device.empty()) return err_invalid_param;
    // The device is opened exclusively: a mounted or otherwise claimed volume
    // is refused (access denied, with the system's reason) and nothing is
    // unmounted for the user.
    wipe_result opened = kdwriter_base::open(device, scheme, open_volume, 0);
    if (opened.code == err_busy) opened.code = err_access_denied;
    return opened;
}

kddrive_writer::size_result kddrive_writer::volume_size(const std::string& volume) {
    const std::string device = volume_device_path(volume);
    if (device.empty()) return {};
    try {
        corvo::file_stream s;
        if (!s.open(device, corvo::open_read | 0x10 | corvo::open_device))
            return {0, s.last_error() < 0 ? -s.last_error() : s.last_error()};
        return {s.size(), 0};
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace kdura
