#include <engine/kdengine.h>

#include "engine_body.h"

#include <engine/cleaner.h>
#include <engine/writer.h>

#include <corvo/charset.h>
#include <corvo/clock.h>
#include <corvo/number_text.h>

#include <platform/disks.h>
#include <platform/fs_at.h>
#include <platform/volume.h>

#include <boost/thread/locks.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <map>
#include <set>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace kdura {

namespace {

namespace pfs = platform::fs;

constexpr std::uint64_t publish_unit_ms = 100;
constexpr std::uint64_t slow_step_ms = 3000;
constexpr std::uint64_t fast_batch_ms = 1000;
constexpr std::uint64_t calibration_batch_bytes = 8u << 20;
constexpr std::uint64_t calibration_batch_ms = 100;
// A throttled job works this long between two rests, each after a full
// flush: long enough that the flush's own latency and the medium's idle
// start after a rest are a small part of it.
constexpr std::uint64_t paced_work_unit_ms = 1000;
// The first stretch of work before a rest, before the medium's speed is
// known: a cache that takes data at once must not gather more than a few
// seconds of the medium's work.
constexpr std::uint64_t first_paced_bytes = 64u << 20;
// Files of one folder whose renames share a sync: enough that the syncs are
// a small part of each file's cost, few enough that little waits for its
// removal.
constexpr std::size_t max_batched_files = 1024;
// A batch of chosen files holds back the log lines of its files until their
// removal: it takes no more files once it is this old, so that the log keeps
// up with the wipe.
constexpr std::uint64_t held_lines_ms = 1000;

const char16_t* const text_journal =
    u"Note. This file system keeps a journal, which may still hold recent copies of folder and file details "
    u"(such as names); no overwrite reaches it.";
const char16_t* const text_journal_contents =
    u"Note. This file system keeps a journal, which may still hold recent copies of file contents and of folder "
    u"and file details (such as names); no overwrite reaches it.";
const char16_t* const text_removed_names =
    u"Note. This file system may keep removed names in the blocks of its folders; no overwrite reaches them.";
const char16_t* const text_inline_data =
    u"Note. This file system keeps the contents of small files in their inodes: those of removed small files may "
    u"stay in the inode table, which no clean reaches.";
const char16_t* const text_name_left = u"The data was overwritten, but the name could not be removed.";
const char16_t* const text_written_meanwhile =
    u"The file was being written to by another program during its wipe. What it wrote last may stay on the disk.";
const char16_t* const text_open_elsewhere = u"The file is open in another program.";
const char16_t* const text_opened_meanwhile = u"Another program opened the file during its wipe.";
const char16_t* const text_replaced = u"The file was replaced during its wipe.";

// Why a file was wiped without its hold, with the system's reason.
corvo::wstring not_held_text(int os_error) {
    return u"The file could not be held against other programs during its wipe (" +
           corvo::file_name_to_wide(platform::fs::error_text(os_error)) +
           u"); what one of them wrote into it meanwhile may stay on the disk.";
}

corvo::wstring without_trailing_separator(const corvo::wstring& path) {
    return path.size() > 1 && path.back() == u'/' ? path.substr(0, path.size() - 1) : path;
}

// The code of a failed system call, its reason kept; -ESTALE is the engine's
// own finding that a name no longer holds the analysed item: no reason.
wipe_result failure_of(int r) {
    return {error_of_os(r), r == -ESTALE || r == -ENOENT ? 0 : -r};
}

// A path of the system as log text.
corvo::wstring text_of_bytes(const std::string& bytes) {
    try {
        return corvo::file_name_to_wide(bytes);
    } catch (const std::invalid_argument&) {
        return {};  // a name from the system has no NUL
    }
}

corvo::wstring left_reason_text(kdcleaner::left_reason why) {
    switch (why) {
        case kdcleaner::left_reason::kept_back:
            return u"the file system keeps this space for itself";
        case kdcleaner::left_reason::reserve_pool:
            return u"the file system keeps this space for itself, its reserve pool among it";
        case kdcleaner::left_reason::kept_for_admin:
            return u"the file system keeps this space for the administrator and for itself; a clean run as "
                   u"administrator reaches more of it";
        case kdcleaner::left_reason::fill_file_limit:
            return u"the limit of " + corvo::format_integer_w(static_cast<std::int64_t>(kdcleaner::max_fill_files), 0) +
                   u" fill files was reached";
        case kdcleaner::left_reason::failure:
            return u"the clean stopped at an error";
        case kdcleaner::left_reason::none:
            break;
    }
    return u"unknown";
}

}  // namespace

void kdengine::body::run() {
    job& j = *record;
    try {
        append_log(log_separator(), false);
        append_log(u"JOB TYPE: " + job_type_name(options.type), false);
        append_log(u"LOCATION: " + location, false);
        append_log(log_separator(), true);

        j.live.type = options.type;
        j.live.serial = serial;
        j.live.state = state_analysing;
        publish_status();

        if (analyze_paths()) {
            bool announced = false;
            for (;;) {
                {
                    boost::shared_lock<boost::shared_mutex> guard(lock);
                    if (!wait_for_start) break;
                }
                if (!announced) {
                    // The lines go in first: the panel stops polling while waiting.
                    append_log({}, false);
                    append_log(u"Waiting for user start...", true);
                    j.live.state = state_waiting;
                    publish_status();
                    announced = true;
                }
                sleep_ms(100);
            }
            wipe_scheme scheme;
            bool empty_trash;
            {
                boost::shared_lock<boost::shared_mutex> guard(lock);
                scheme = live_scheme;
                empty_trash = live_empty_trash;
            }
            append_log(u"STARTING WIPE...", false);
            append_log(u"Overwrite Scheme: " + scheme_name(scheme), false);
            j.live.start_time = corvo::now_ms();
            append_log(u"Start Time: " + log_time_text(j.live.start_time), true);
            j.live.state = state_wiping;
            j.wipe_started = true;
            publish_status();

            wipe_items(scheme, empty_trash);

            if (options.type == job_wipe_files && !j.stopped_by_error) {
                final_state(false);
                j.live.state = state_removing;
                publish_status();
                append_log({}, false);
                j.modified = true;
                remove_paths();
            }
            if (options.type != job_wipe_drive && j.modified) write_notes();
        }
        j.live.state = final_state(true);
    } catch (const boost::thread_interrupted&) {
        // What was done so far is counted for the totals.
        if (j.wipe_started) final_state(true);
        j.live.errors |= err_aborted;
        j.live.state = state_aborted;
        // What it changed leaves the same traces as a finished job's.
        if (options.type != job_wipe_drive && j.modified) {
            boost::this_thread::disable_interruption quiet;
            try {
                write_notes();
            } catch (...) {
            }
        }
    } catch (...) {
        j.live.errors |= err_failed;
        j.live.state = state_failed;
    }
    finish_job();
}

corvo::wstring device_busy_text(const std::string& volume) {
    const std::string device = kddrive_writer::volume_device_path(volume);
    const std::vector<std::string> mounts = platform::mount_points_on(device);
    if (mounts.empty()) return u"The volume is in use by another program. It is not wiped while in use.";
    corvo::wstring where;
    for (const auto& m : mounts) where += (where.empty() ? u"" : u", ") + text_of_bytes(m);
    return u"The volume is mounted at " + where + u". It is not wiped while mounted, and nothing is unmounted.";
}

kdengine::body::kept_traces kdengine::body::traces_on_file_systems() {
    job& j = *record;
    kept_traces found;
    // Each file system once: files chosen one by one are many job paths of a few.
    std::set<std::uint64_t> asked;
    for (std::size_t i = 0; i < j.items.size() && j.items[i].parent < 0; ++i) {
        const job_item& item = j.items[i];
        if (!item.known || item.status == err_path_not_found) continue;
        // The folder that holds a chosen item; a clean's location itself.
        platform::unique_fd own;
        int fd = -1;
        if (options.type == job_clean_space)
            fd = pfs::open_folder_path(j.full_path_bytes(i), own, j.link_owners) == 0 ? own.get() : -1;
        else
            fd = j.parent_fd(i);
        pfs::node_status folder;
        if (fd < 0 || pfs::status_of(fd, folder) != 0 || !asked.insert(folder.device).second) continue;
        // Each is a note of its own, best effort: a file system that cannot
        // be asked gets none.
        bool yes = false;
        if (platform::keeps_journal(fd, yes) == 0 && yes) {
            found.journal = true;
            if (platform::journals_file_contents(fd, yes) == 0 && yes) found.journal_contents = true;
        }
        if (platform::keeps_removed_names(fd, yes) == 0 && yes) found.removed_names = true;
    }
    return found;
}

void kdengine::body::write_notes() {
    job& j = *record;
    std::vector<corvo::wstring> notes;
    // A wiped file with further names outside the selection: those stay,
    // naming the emptied file. The names inside are the items of the file.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> inside;
    for (const job_item& item : j.items)
        if (item.known && item.links > 1) ++inside[{item.device, item.inode}];
    for (std::size_t i = 0; i < j.items.size(); ++i) {
        const job_item& item = j.items[i];
        if (!item.done || !(item.flags & item_overwrite) || item.links < 2) continue;
        const auto found = inside.find({item.device, item.inode});
        // One note per file, at its first wiped name.
        if (found == inside.end() || found->second == 0) continue;
        const std::uint64_t chosen = found->second;
        found->second = 0;
        if (item.links <= chosen) continue;
        const std::uint64_t others = item.links - chosen;
        notes.push_back(u"Note. The file " + j.full_path(i) + u" has " +
                        corvo::format_integer_w(static_cast<std::int64_t>(others), 0) +
                        (others == 1 ? u" other name outside the selection; it remains, and shows the file emptied."
                                     : u" other names outside the selection; they remain, and show the file "
                                       u"emptied."));
    }
    const kept_traces traces = traces_on_file_systems();
    // A clean removes names only when it empties the trash.
    if (traces.removed_names && (options.type == job_wipe_files || j.names_removed))
        notes.push_back(text_removed_names);
    if (traces.journal) notes.push_back(traces.journal_contents ? text_journal_contents : text_journal);
    if (j.inline_data) notes.push_back(text_inline_data);
    if (notes.empty()) return;
    append_log({}, false);
    for (std::size_t n = 0; n < notes.size(); ++n) append_log(notes[n], n + 1 == notes.size());
}

void kdengine::body::finish_job() {
    // Nothing below may be cut short by a late abort.
    boost::this_thread::disable_interruption quiet;
    job& j = *record;
    j.close_descriptors();
    // A pause asked for after the last checkpoint can no longer take effect.
    owner.work_ended();
    bool quiet_end;
    {
        boost::shared_lock<boost::shared_mutex> guard(lock);
        quiet_end = shutting_down;
    }
    if (!quiet_end) {
        j.live.end_time = corvo::now_ms();
        job_status published;
        bool observed;
        {
            // The verdict and the final state go out in one hold of the
            // lock: whoever sees the final state finds every line of the job
            // in the log, and an abort asked before it (the state shows
            // "aborting") is answered there, since the job ended anyway.
            boost::unique_lock<boost::shared_mutex> guard(lock);
            const bool abort_came_late = snapshot.state == state_aborting && j.live.state != state_aborted;
            try {
                write_totals(j.live, j.modified, abort_came_late);
            } catch (...) {
            }
            published = publish_locked();
            observed = static_cast<bool>(publish_observer);
        }
        if (observed) publish_observer(published);
    }
    record = std::make_unique<job>();
    publish_watch = yrt::stopwatch{};
    step_watch = yrt::stopwatch{};
}

bool kdengine::body::checkpoint() {
    boost::this_thread::interruption_point();
    yrt::stopwatch& w = publish_watch;
    if (!w.is_running()) w.start();
    if (w.take_units(publish_unit_ms, true) <= 0) return false;
    publish_status();
    if (owner.is_paused()) {
        // A pause is neither the job's work nor the throttle's rest.
        const std::uint64_t before = corvo::monotonic_ms();
        while (owner.is_paused()) sleep_ms(100);
        record->paused_ms += corvo::monotonic_ms() - before;
    }
    return true;
}

void kdengine::body::publish_status() {
    job_status published;
    bool observed;
    {
        boost::unique_lock<boost::shared_mutex> guard(lock);
        published = publish_locked();
        // Looked at under the lock: a test sets its observer from its own
        // thread once it has seen a state that the worker published.
        observed = static_cast<bool>(publish_observer);
    }
    if (observed) publish_observer(published);
}

job_status kdengine::body::publish_locked() {
    const job_status& live = record->live;
    const bool grew = live.bytes_done > snapshot.bytes_done;
    const job_state shown = snapshot.state;
    snapshot = live;
    snapshot.progress = grew;
    // An abort's "aborting" stays until the worker reaches its final state;
    // so does a confirmed start that the worker has not seen yet.
    if (shown == state_aborting && !is_final_state(live.state))
        snapshot.state = state_aborting;
    else if (shown == state_wiping && live.state == state_waiting)
        snapshot.state = state_wiping;
    return snapshot;
}

wipe_result kdengine::body::drive_poller(kdpoller& poller) {
    job& j = *record;
    std::int32_t speed = current_throttle();
    const std::uint64_t base = j.live.bytes_done;
    const poller_kind kind = poller.kind();
    for (;;) {
        // While calibrating, the speed measured must be the medium's, not
        // the page cache's: data goes out in batches large enough that a
        // flush's own latency does not count, written behind the next batch.
        // A throttled job writes behind the same way and rests only with its
        // data on the medium: the medium is idle while the job sleeps, and
        // the time of the work before is all counted.
        step_flush how = step_flush::none;
        bool batch = false;
        const bool paced = speed >= 1 && speed <= 99;
        if (speed < 1) {
            how = step_flush::full;
        } else if (paced && rest_due()) {
            how = step_flush::full;
        } else if (paced || j.calibrating) {
            if (j.unflushed_bytes >= calibration_batch_bytes || j.unflushed_ms >= calibration_batch_ms)
                how = step_flush::write_behind;
        } else if (++j.flush_counter > j.batch_size) {
            how = step_flush::full;
            batch = true;
            j.flush_counter = 0;
        }

        const std::uint64_t done_before = poller.bytes_done();
        const std::uint64_t t0 = step_watch.elapsed_ms();
        if (!j.first_step_pending) step_watch.start();
        const bool more = poller.step_with(how);
        step_watch.stop();
        const std::uint64_t t1 = step_watch.elapsed_ms();
        j.first_step_pending = false;

        const std::uint64_t done_after = poller.bytes_done();
        j.live.bytes_done = base + done_after;

        const std::uint64_t d = t1 - t0;
        if (how == step_flush::none) {
            j.unflushed_bytes += done_after > done_before ? done_after - done_before : 0;
            j.unflushed_ms += d;
        } else {
            j.unflushed_bytes = 0;
            j.unflushed_ms = 0;
        }
        if (d > slow_step_ms)
            j.batch_size /= 2;
        else if (batch && d < fast_batch_ms && j.batch_size < 2147483647u)
            j.batch_size = j.batch_size * 2 > 2147483647u ? 2147483647u : j.batch_size * 2;

        if ((kind == poller_drive_writer || kind == poller_cleaner) && poller.total_bytes() > 0) {
            const std::uint64_t p = poller.bytes_done() * 100 / poller.total_bytes();
            const char16_t* line = nullptr;
            if (p >= 99 && !more)
                line = u"Progress: 100%";
            else if (p >= 75 && !j.milestones[2]) {
                line = u"Progress: 75%";
                j.milestones[2] = true;
            } else if (p >= 50 && !j.milestones[1] && !j.milestones[2]) {
                line = u"Progress: 50%";
                j.milestones[1] = true;
            } else if (p >= 25 && !j.milestones[0] && !j.milestones[1] && !j.milestones[2]) {
                line = u"Progress: 25%";
                j.milestones[0] = true;
            }
            if (line) append_log(line, false);
        }

        if (checkpoint()) {
            take_throttle(speed);
            if (j.calibrating && j.live.bytes_done > 0 && step_watch.elapsed_ms() > slow_step_ms) {
                j.calibration_bytes = j.live.bytes_done;
                j.calibration_time = step_watch.elapsed_ms();
                j.calibrating = false;
            }
        }

        // The rest comes after a full flush, and at the end of the poller
        // (its last step flushes), so that a whole job keeps its share.
        if ((how == step_flush::full || !more) && speed >= 1 && speed <= 99) pace(speed);
        if (!more) break;
    }
    return poller.result();
}

std::int32_t kdengine::body::current_throttle() {
    std::int32_t speed;
    {
        boost::shared_lock<boost::shared_mutex> guard(lock);
        speed = throttle;
    }
    // Work done at another throttle is not owed to this one.
    job& j = *record;
    if (speed != j.paced_throttle) {
        j.paced_throttle = speed;
        j.throttle_mark_ms = corvo::monotonic_ms();
        j.throttle_slept_ms = 0;
        j.throttle_rested_ms = 0;
        j.throttle_paused_ms = j.paused_ms;
        j.rest_work_ms = 0;
        j.rest_bytes = j.live.bytes_done;
    }
    return speed;
}

bool kdengine::body::take_throttle(std::int32_t& speed) {
    const std::int32_t now = current_throttle();
    const bool changed = now != speed;
    speed = now;
    return changed;
}

std::uint64_t kdengine::body::paced_work_ms() {
    const job& j = *record;
    const std::uint64_t clock = corvo::monotonic_ms() - j.throttle_mark_ms;
    const std::uint64_t idle = j.throttle_slept_ms + (j.paused_ms - j.throttle_paused_ms);
    return clock > idle ? clock - idle : 0;
}

bool kdengine::body::rest_due() {
    const job& j = *record;
    const std::uint64_t work = paced_work_ms();
    if (work >= j.rest_work_ms && work - j.rest_work_ms >= paced_work_unit_ms) return true;
    const std::uint64_t limit = j.rest_bytes_limit ? j.rest_bytes_limit : first_paced_bytes;
    return j.live.bytes_done >= j.rest_bytes && j.live.bytes_done - j.rest_bytes >= limit;
}

void kdengine::body::pace(std::int32_t& speed) {
    job& j = *record;
    // Everything since the mark that was neither a rest nor a pause is the
    // job's work, its flushes included: at the throttle's share that work
    // takes work * 100 / speed, so it is owed work * (100 - speed) / speed
    // of rest. A rest that lasted longer than asked (a loaded machine) is
    // counted as long as it was.
    const std::uint64_t work = paced_work_ms();
    const std::uint64_t phase_ms = work - std::min(work, j.rest_work_ms);
    const std::uint64_t phase_bytes = j.live.bytes_done >= j.rest_bytes ? j.live.bytes_done - j.rest_bytes : 0;
    // The medium's speed in the work just done sizes the next stretch of
    // work, so that a cache that takes data at once cannot make it long.
    if (phase_ms > 0 && phase_bytes > 0) {
        const auto wide = static_cast<unsigned __int128>(phase_bytes) * paced_work_unit_ms / phase_ms;
        const std::uint64_t floor = calibration_batch_bytes;
        j.rest_bytes_limit = wide < floor                      ? floor
                             : wide > (std::uint64_t{1} << 40) ? std::uint64_t{1} << 40
                                                               : static_cast<std::uint64_t>(wide);
    }
    j.rest_work_ms = work;
    j.rest_bytes = j.live.bytes_done;
    const auto owed =
        static_cast<std::uint64_t>(static_cast<unsigned __int128>(work) * static_cast<std::uint64_t>(100 - speed) /
                                   static_cast<std::uint64_t>(speed));
    // In slices, so that a new throttle, a pause or a publication is not
    // kept waiting for a long sleep.
    while (owed > j.throttle_rested_ms) {
        const std::uint64_t left = owed - j.throttle_rested_ms;
        const std::uint64_t slice = left < publish_unit_ms ? left : publish_unit_ms;
        const std::uint64_t before = corvo::monotonic_ms();
        sleep_ms(static_cast<std::uint32_t>(slice));
        const std::uint64_t took = corvo::monotonic_ms() - before;
        j.throttle_slept_ms += took;
        j.throttle_rested_ms += took > slice ? took : slice;
        if (checkpoint() && take_throttle(speed)) break;
    }
}

int kdengine::body::find_analysed(std::size_t index, int& dirfd, std::string& name) {
    job& j = *record;
    const job_item& item = j.items[index];
    dirfd = j.parent_fd(index);
    if (dirfd < 0) return dirfd;
    name = j.leaf_name(index);
    pfs::node_status now;
    if (const int r = pfs::status_at(dirfd, name, now)) return r;
    if (pfs::same_file(now.id(), item.id())) return 0;
    return now.kind == pfs::node_kind::regular ? 2 : 1;
}

wipe_result kdengine::body::wipe_file(std::size_t index, wipe_scheme scheme, bool remove, file_outcome& out,
                                      bool batched) {
    job& j = *record;
    j.modified = true;
    const job_item item = j.items[index];
    // A file that is gone is not found; another file under its name is not
    // the one that was analysed.
    int dirfd = -1;
    std::string name;
    if (const int r = find_analysed(index, dirfd, name)) {
        // Another file made or saved under its name: the same as when that
        // happens during the wipe.
        out.replaced = r == 2;
        return r > 0 ? err_access_denied : failure_of(r);
    }

    corvo::file_identity expected;
    expected.device = item.device;
    expected.inode = item.inode;
    expected.stamp = item.stamp;
    // A further name of a file whose data the job has overwritten already:
    // that file is not opened again (an open would break the job's own hold
    // on it, in the batch), its name only goes.
    if (j.overwritten.count(item.id())) {
        out.overwritten = true;
        if (batched || !remove) return err_ok;
        kdfile_writer remover;
        const wipe_result removed = remover.remove_file_at(dirfd, name, options.rename_count, expected);
        out.replaced = remover.replaced();
        out.left_under = remover.left_under();
        return removed;
    }

    kdfile_writer writer;
    // The writer's later renames and removal go through the same folder,
    // never through the folder's name.
    wipe_result opened = writer.open_at(dirfd, name, scheme, open_existing, 0, &expected);
    // A read-only file that its mode keeps us from opening has the mode
    // lifted only for as long as it takes to open it: the open descriptor
    // keeps its access, and the file is read-only again before a single
    // byte is written, so that a crash during the wipe never leaves it
    // writable. (Whoever may write it anyway, as root may, needs no lift.)
    if (opened.code == err_access_denied && opened.os_error == EACCES && (item.flags & item_read_only)) {
        pfs::read_only_lift lift;
        if (const int r = lift.lift(dirfd, name, item.id())) return failure_of(r);
        opened = writer.open_at(dirfd, name, scheme, open_existing, 0, &expected);
        if (const int r = lift.restore(); r != 0 && opened.ok()) {
            writer.reset();
            return failure_of(r);
        }
    }
    if (!opened.ok()) {
        out.open_elsewhere = writer.open_elsewhere();
        return opened;
    }
    // Held against other programs from before its first byte is written
    // until it is removed. (Only now: the lift's descriptor is closed, and
    // any other open of the file, our own too, keeps it from being held.)
    if (const wipe_result held = writer.hold(); !held.ok()) {
        out.open_elsewhere = writer.open_elsewhere();
        return held;
    }
    if (!writer.held()) {
        j.live.warnings |= warn_not_held;
        log_warning(not_held_text(writer.not_held_reason()), j.full_path(index));
    }
    for (;;) {
        if (const wipe_result written = drive_poller(writer); !written.ok()) {
            out.written_meanwhile = writer.written_meanwhile();
            out.opened_meanwhile = writer.opened_meanwhile();
            writer.reset();
            return written;
        }
        // The last moment before the file is emptied, after the throttle's
        // rest: what it got meanwhile takes further passes.
        if (!writer.look_again()) break;
    }
    out.opened_meanwhile = writer.opened_meanwhile();
    if (const wipe_result looked = writer.result(); !looked.ok()) {
        out.written_meanwhile = writer.written_meanwhile();
        writer.reset();
        return looked;
    }
    out.overwritten = true;
    // Only a file with further names can come up again.
    if (item.links > 1) j.overwritten.insert(item.id());
    // finish tells how the file was closed; the removal's outcome is in
    // result().
    // A batched file is emptied now and keeps its name, held, until its
    // folder's renames.
    if (batched) {
        const wipe_result closed = writer.finish_kept(out.file);
        out.held = writer.held();
        out.opened_meanwhile = writer.opened_meanwhile();
        return closed;
    }
    const wipe_result closed = writer.finish(remove ? options.rename_count : -1);
    out.opened_meanwhile = writer.opened_meanwhile();
    out.replaced = writer.replaced();
    out.left_under = writer.left_under();
    report_attributes(writer.attributes_left(), j.full_path(index));
    if (!closed.ok()) return closed;
    return writer.result();
}

wipe_result kdengine::body::clean_volume(const std::string& path, wipe_scheme scheme) {
    kdcleaner cleaner;
    wipe_result result = cleaner.begin(path, scheme, record->link_owners);
    report_leftovers(cleaner);
    if (cleaner.inline_data()) record->inline_data = true;
    const auto log_not_removed = [this, &cleaner] {
        for (const auto& left : cleaner.not_removed())
            log_error(left.os_error != 0 ? wipe_result(error_of_os(left.os_error), left.os_error)
                                         : wipe_result(err_access_denied),
                      text_of_bytes(left.path), u"The clean could not remove its fill.");
    };
    if (result.ok()) {
        try {
            result = drive_poller(cleaner);
        } catch (...) {
            // An aborted (or failed) clean removes its fill too, and names
            // what stayed, before the job ends.
            boost::this_thread::disable_interruption quiet;
            cleaner.reset();
            log_not_removed();
            throw;
        }
        // The fill goes before the job's result is told: a clean that leaves
        // the volume full has failed, whatever it overwrote.
        const wipe_result tidied = cleaner.close();
        log_not_removed();
        if (result.ok()) result = tidied;
    }
    // Free space that the clean could not reach is told, with the reason.
    if (cleaner.bytes_left() > 0) {
        append_log(u"Not Cleaned: " + corvo::format_bytes_w(cleaner.bytes_left()) + u" (" +
                       left_reason_text(cleaner.why_left()) + u")",
                   false);
        record->clean_incomplete = true;
    }
    return result;
}

void kdengine::body::report_attributes(const std::vector<attribute_left>& left, const corvo::wstring& path) {
    for (const attribute_left& a : left) {
        const corvo::wstring reason = text_of_bytes(pfs::error_text(a.os_error));
        if (a.replaced)
            log_warning(u"The extended attribute " + text_of_bytes(a.name) +
                            u" was replaced, but the file system could not be made to write its new value over the "
                            u"old one: " +
                            reason + u". The old value may stay on the disk.",
                        path);
        else if (a.name.empty())
            log_warning(
                u"The extended attributes could not be read: " + reason + u". Their values may stay on the disk.",
                path);
        else
            log_warning(u"The extended attribute " + text_of_bytes(a.name) + u" could not be replaced or removed: " +
                            reason + u". Its value may stay on the disk.",
                        path);
        record->live.warnings |= warn_attributes_kept;
    }
}

void kdengine::body::report_not_put_back(const std::vector<attribute_left>& left, const corvo::wstring& path) {
    for (const attribute_left& a : left) {
        log_warning(u"The extended attribute " + text_of_bytes(a.name) +
                        u" could not be put back on the folder, which stays: " +
                        text_of_bytes(pfs::error_text(a.os_error)) + u". The folder stays without its value.",
                    path);
        record->live.warnings |= warn_attributes_not_put_back;
    }
}

void kdengine::body::report_leftovers(const kdcleaner& cleaner) {
    for (const auto& l : cleaner.leftovers()) {
        const corvo::wstring where = text_of_bytes(l.path);
        if (l.removed) {
            const corvo::wstring files = corvo::format_integer_w(static_cast<std::int64_t>(l.files), 0);
            append_log(u"Leftover Fill Removed: " + where + u" (" + files + u" files, " +
                           corvo::format_bytes_w(l.bytes) + u")",
                       false);
            continue;
        }
        corvo::wstring text = u"A fill folder left by an earlier clean could not be removed";
        if (l.os_error != 0)
            text += u": " + text_of_bytes(pfs::error_text(l.os_error));
        else
            text += u": it holds files that no clean made";
        text += u".";
        log_warning(text, where);
        record->clean_incomplete = true;
    }
}

bool kdengine::body::check_job_path(std::size_t i) {
    job& j = *record;
    {
        const job_item& top = j.items[i];
        if (top.parent >= 0 || top.status != err_ok || !top.known) return true;
        // The job path's own entry, never a link's target: the same item, of
        // the same type, as the analysis saw.
        pfs::node_status now;
        const int dirfd = j.parent_fd(i);
        const int r = dirfd < 0 ? dirfd : pfs::status_at(dirfd, j.leaf_name(i), now);
        const bool was_link = (top.flags & item_reparse) && !top.mount_point && !top.special;
        const bool is_link = r == 0 && now.kind == pfs::node_kind::symlink;
        const bool was_folder = (top.flags & item_directory) && !(top.flags & item_reparse);
        const bool same = r == 0 && pfs::same_file(now.id(), top.id()) && was_link == is_link &&
                          was_folder == (now.kind == pfs::node_kind::directory);
        // One that is gone is not found, as the wipe or the removal says.
        if (same || r == -ENOENT) return true;
        corvo::wstring now_text = u"it cannot be looked at";
        if (r == 0) {
            switch (now.kind) {
                case pfs::node_kind::symlink:
                    now_text = u"it is now a symbolic link";
                    break;
                case pfs::node_kind::directory:
                    now_text = u"it is now another folder";
                    break;
                case pfs::node_kind::regular:
                    now_text = u"it is now another file";
                    break;
                default:
                    now_text = u"it is now another item";
                    break;
            }
        }
        const bool foreign = top.foreign_link;  // its folders lead through a link the job does not follow
        const wipe_result failed = r == 0 || foreign ? wipe_result(err_access_denied) : failure_of(r);
        // A chosen file that another file took the place of (one made again
        // under its name, say) is told as one replaced during its wipe.
        const bool was_file = (top.flags & (item_directory | item_reparse)) == 0;
        const bool file_replaced = !foreign && was_file && r == 0 && now.kind == pfs::node_kind::regular;
        // Nothing below it is touched: the item fails, and so does all it held.
        for (std::size_t k = i; k < j.items.size(); ++k) {
            if (k != i && j.top_index(k) != i) continue;
            j.items[k].status = failed.code;
            j.items[k].os_error = failed.os_error;
            if (k != i) j.items[k].flags |= item_counted;
        }
        log_error(failed, j.full_path(i),
                  foreign         ? corvo::wstring(text_foreign_link)
                  : file_replaced ? corvo::wstring(text_replaced)
                                  : u"The path was replaced after the analysis (" + now_text +
                                        u"). Nothing under it is touched.");
        return false;
    }
}

void kdengine::body::wipe_items(wipe_scheme scheme, bool empty_trash) {
    job& j = *record;
    const std::size_t count = j.items.size();
    // The files of one folder (a chosen folder's, or files chosen one by one
    // that stand together in the job) whose passes are on the medium and
    // whose names are still to go: their renames share the folder's syncs.
    std::vector<batched_file> batch;
    // Each file of a batch keeps the descriptor of its open file: a batch
    // leaves room for the job's chain of folders (at most 64) and for the
    // rest of the program.
    std::size_t room = 0;
    if (pfs::descriptor_room(room) != 0) room = 0;
    const std::size_t batch_limit = room > 256 ? std::min(max_batched_files, (room - 128) / 2) : 1;
    // Chosen files (job paths) of one folder share a batch too. The folder
    // of each job path is opened by its own path: the batch keeps a
    // descriptor of its first file's folder, and a file joins only when its
    // folder is that very folder (held open, it cannot be another by now).
    platform::unique_fd chosen_folder;
    pfs::node_status chosen_folder_is;
    std::uint64_t chosen_since = 0;
    const auto in_chosen_folder = [&j, &chosen_folder_is](std::size_t i) {
        pfs::node_status now;
        const int fd = j.parent_fd(i);
        return fd >= 0 && pfs::status_of(fd, now) == 0 && now.device == chosen_folder_is.device &&
               now.inode == chosen_folder_is.inode;
    };
    const auto open_chosen_folder = [&j, &chosen_folder, &chosen_folder_is, &chosen_since](std::size_t i) {
        const int fd = j.parent_fd(i);
        if (fd < 0 || pfs::duplicate(fd, chosen_folder) != 0 || pfs::status_of(chosen_folder.get(), chosen_folder_is))
            return false;
        chosen_since = corvo::monotonic_ms();
        return true;
    };
    // Whether item i may go into the batch (a new one when it is empty).
    const auto joins_batch = [&](std::size_t i) {
        const job_item& item = j.items[i];
        // A read-only file is emptied through the descriptor of its wipe, the
        // only one its mode allows.
        if (item.status != err_ok || !(item.flags & item_overwrite) || !(item.flags & item_remove) ||
            (item.flags & item_read_only) || batch.size() >= batch_limit)
            return false;
        if (batch.empty()) return true;
        const std::int32_t first = j.items[batch.front().index].parent;
        if (item.parent >= 0 || first >= 0) return item.parent == first;
        return corvo::monotonic_ms() - chosen_since < held_lines_ms && in_chosen_folder(i);
    };
    // A chosen folder or link, or a job path that failed, stands between
    // chosen files without ending their batch: nothing of it is wiped here.
    const auto passes_batch = [&j, &batch](std::size_t i) {
        const job_item& item = j.items[i];
        return item.parent < 0 && j.items[batch.front().index].parent < 0 &&
               (item.status != err_ok || !(item.flags & (item_clean_space | item_volume | item_overwrite)));
    };
    const auto settle = [this, &batch, &chosen_folder] {
        settle_batch(batch, chosen_folder.get());
        chosen_folder.reset();
    };
    try {
        for (std::size_t i = 0; i < count; ++i) {
            checkpoint();
            bool joins = joins_batch(i);
            if (!batch.empty() && !joins && !passes_batch(i)) {
                settle();
                joins = joins_batch(i);
            }
            // A job path is looked at again when the wipe reaches it.
            if (options.type != job_wipe_drive && !check_job_path(i) && options.abort_on_first_error) {
                j.stopped_by_error = true;
                break;
            }
            const job_item& item = j.items[i];
            if (item.status != err_ok || !(item.flags & (item_clean_space | item_volume | item_overwrite))) continue;
            j.overwriting = static_cast<std::int64_t>(i);
            item_outcome outcome;
            if (item.flags & item_overwrite) {
                // A file is emptied and kept under its name for the renames
                // of its folder's batch, unless the job stops at the first
                // error, which must come before the next file is touched.
                bool batched = !options.abort_on_first_error && joins;
                if (batched && batch.empty() && item.parent < 0) batched = open_chosen_folder(i);
                outcome = wipe_file_item(i, scheme, batch, batched);
            } else if (item.flags & item_volume) {
                outcome = wipe_volume_item(i, scheme);
            } else {
                outcome = clean_location_item(i, scheme, empty_trash);
            }
            j.overwriting = -1;
            if (outcome.batched) {
                // What comes after the first chosen file of a batch waits
                // for the lines of its removal.
                if (item.parent < 0 && !j.holding_lines) {
                    j.holding_lines = true;
                    j.held_blank = false;
                }
                continue;
            }
            if (!conclude_item(i, outcome)) {
                j.stopped_by_error = true;
                break;
            }
        }
        settle();
    } catch (...) {
        // The files already overwritten lose their names, as they would
        // have without the batch; the abort (or failure) then takes its course.
        boost::this_thread::disable_interruption quiet;
        settle();
        throw;
    }
}

void kdengine::body::announce_file(std::size_t index) {
    job& j = *record;
    if (j.items[index].parent < 0) {
        append_log(u"Wiping: " + j.full_path(index), false);
        return;
    }
    const corvo::wstring tp = j.top_path(index);
    if (tp != j.last_top_path) {
        append_log(u"Wiping: " + tp, false);
        j.last_top_path = tp;
    }
}

kdengine::body::item_outcome kdengine::body::wipe_file_item(std::size_t index, wipe_scheme scheme,
                                                            std::vector<batched_file>& batch, bool batched) {
    job& j = *record;
    announce_file(index);
    const bool remove = (j.items[index].flags & item_remove) != 0;
    file_outcome out;
    const wipe_result result = wipe_file(index, scheme, remove, out, batched);
    // A file that was being written to, or is open elsewhere, is told at
    // once, with that reason.
    if (batched && !out.written_meanwhile && !out.open_elsewhere) {
        batch.push_back({index, result, std::move(out), j.held_lines.size(), {}});
        item_outcome outcome;
        outcome.result = result;
        outcome.batched = true;
        return outcome;
    }
    return file_item_outcome(index, result, out);
}

kdengine::body::item_outcome kdengine::body::file_item_outcome(std::size_t index, const wipe_result& result,
                                                               const file_outcome& out) {
    job& j = *record;
    const bool remove = (j.items[index].flags & item_remove) != 0;
    item_outcome outcome;
    outcome.result = result;
    // The data is overwritten when only the removal failed.
    const bool name_left = !outcome.result.ok() && out.overwritten;
    outcome.detail = name_left ? text_name_left : u"Failed to wipe file.";
    outcome.detail_for_top = name_left;
    const char16_t* reason = out.replaced            ? text_replaced
                             : out.written_meanwhile ? text_written_meanwhile
                             : out.open_elsewhere    ? text_open_elsewhere
                                                     : nullptr;
    if (reason) {
        outcome.detail = reason;
        outcome.detail_for_top = true;
    }
    if (out.opened_meanwhile) note_opened_meanwhile(index);
    outcome.left_under = std::move(out.left_under);
    if (outcome.result.ok() && remove) {
        ++j.live.removed;
        j.items[index].flags &= static_cast<std::uint16_t>(~item_remove);
    }
    return outcome;
}

kdengine::body::item_outcome kdengine::body::wipe_volume_item(std::size_t index, wipe_scheme scheme) {
    job& j = *record;
    append_log(u"Wiping Volume: " + without_trailing_separator(j.full_path(index)), false);
    j.modified = true;
    kddrive_writer writer;
    item_outcome outcome;
    outcome.result = writer.open(j.full_path_bytes(index), scheme);
    if (outcome.result.ok()) {
        outcome.result = drive_poller(writer);
        if (const wipe_result closed = writer.close(); outcome.result.ok()) outcome.result = closed;
    }
    outcome.detail = u"Failed to wipe volume.";
    // Mounted or claimed since the analysis: refused, and told why.
    if (outcome.result.os_error == EBUSY) {
        if (corvo::wstring busy = device_busy_text(j.full_path_bytes(index)); !busy.empty()) {
            outcome.detail = std::move(busy);
            outcome.detail_for_top = true;
        }
    }
    return outcome;
}

kdengine::body::item_outcome kdengine::body::clean_location_item(std::size_t index, wipe_scheme scheme,
                                                                 bool empty_trash) {
    job& j = *record;
    j.modified = true;
    const std::string where = j.full_path_bytes(index);
    if (empty_trash) {
        std::vector<platform::trash_leftover> left;
        long found = 0;
        append_log(u"Empty Trash: " + error_text(empty_recycle_bin(where, &left, &found)), false);
        // Names went, unless every entry stayed.
        j.names_removed = found > 0 && left.size() < static_cast<std::size_t>(found);
        // Each entry the trash kept, and why (elevated, the user could not remove it).
        for (const auto& entry : left)
            log_error({error_of_os(entry.error), entry.error}, text_of_bytes(entry.path), u"Failed to remove path.");
    }
    append_log(u"Cleaning Volume: " + without_trailing_separator(j.full_path(index)), false);
    item_outcome outcome;
    outcome.result = clean_volume(where, scheme);
    outcome.detail = u"Failed to clean at this location.";
    return outcome;
}

bool kdengine::body::conclude_item(std::size_t index, const item_outcome& outcome) {
    job& j = *record;
    if (outcome.result.ok()) {
        j.items[index].done = true;
        return true;
    }
    j.set_status(index, outcome.result);
    // The step that failed is said for a job path when it was not the
    // overwrite; every error line names its item.
    if (j.items[index].parent < 0)
        log_error(outcome.result, j.full_path(index), outcome.detail_for_top ? outcome.detail : corvo::wstring());
    else
        log_error(outcome.result, j.full_path(index), outcome.detail);
    if (!outcome.left_under.empty()) note_left_under(index, outcome.left_under);
    return !options.abort_on_first_error;
}

void kdengine::body::note_opened_meanwhile(std::size_t index) {
    record->live.warnings |= warn_opened_meanwhile;
    log_warning(text_opened_meanwhile, record->full_path(index));
}

void kdengine::body::note_left_under(std::size_t index, const std::string& left) {
    const corvo::wstring path = record->full_path(index);
    const corvo::wstring folder = path.substr(0, path.rfind(u'/') + 1);
    log_warning(u"The other file is left under the name " + folder + text_of_bytes(left) + u".", path);
}

void kdengine::body::settle_batch(std::vector<batched_file>& batch, int folder_fd) {
    if (batch.empty()) return;
    job& j = *record;
    const bool chosen = j.items[batch.front().index].parent < 0;
    std::vector<kdwriter_base::folder_file> files;
    std::vector<std::size_t> which;
    for (std::size_t k = 0; k < batch.size(); ++k) {
        if (!batch[k].result.ok()) continue;
        const job_item& item = j.items[batch[k].index];
        kdwriter_base::folder_file f;
        f.name = j.leaf_name(batch[k].index);
        f.expected.device = item.device;
        f.expected.inode = item.inode;
        f.expected.stamp = item.stamp;
        f.file = std::move(batch[k].outcome.file);
        f.held = batch[k].outcome.held;
        files.push_back(std::move(f));
        which.push_back(k);
    }
    if (!files.empty()) {
        const int dirfd = !chosen ? j.parent_fd(batch[which.front()].index) : folder_fd >= 0 ? folder_fd : -EBADF;
        if (dirfd < 0) {
            for (auto& f : files) f.result = failure_of(dirfd);
        } else {
            kdfile_writer remover;
            remover.rename_and_remove_files_at(dirfd, files, options.rename_count);
        }
        for (std::size_t n = 0; n < files.size(); ++n) {
            file_outcome& out = batch[which[n]].outcome;
            batch[which[n]].result = files[n].result;
            if (files[n].opened_meanwhile) out.opened_meanwhile = true;
            out.replaced = files[n].replaced;
            out.left_under = files[n].left_under;
            batch[which[n]].attributes_left = std::move(files[n].attributes_left);
        }
    }
    // Told in the order of the files, as if each had gone on its own: a
    // chosen file's lines held back until now come first, then those of its
    // removal.
    const bool held = j.holding_lines;
    j.holding_lines = false;
    std::size_t told = 0;
    for (const batched_file& b : batch) {
        const std::size_t i = b.index;
        if (held) {
            release_lines(told, b.held_end);
            told = b.held_end;
        }
        report_attributes(b.attributes_left, j.full_path(i));
        if (chosen) {
            // Never the end of the job: a job that stops at the first error
            // makes no batch.
            static_cast<void>(conclude_item(i, file_item_outcome(i, b.result, b.outcome)));
            continue;
        }
        if (b.outcome.opened_meanwhile) note_opened_meanwhile(i);
        if (b.result.ok()) {
            ++j.live.removed;
            j.items[i].flags &= static_cast<std::uint16_t>(~item_remove);
            j.items[i].done = true;
            continue;
        }
        j.set_status(i, b.result);
        log_error(b.result, j.full_path(i),
                  b.outcome.replaced      ? text_replaced
                  : b.outcome.overwritten ? text_name_left
                                          : u"Failed to wipe file.");
        if (!b.outcome.left_under.empty()) note_left_under(i, b.outcome.left_under);
    }
    if (held) release_lines(told, j.held_lines.size());
    j.held_lines.clear();
    batch.clear();
}

wipe_result kdengine::body::remove_item(std::size_t index) {
    job& j = *record;
    const job_item item = j.items[index];
    int dirfd = -1;
    std::string name;
    if (const int r = find_analysed(index, dirfd, name)) {
        if (r == -ENOENT) return err_ok;  // already gone, or its folder and the item with it
        return r > 0 ? err_access_denied : failure_of(r);
    }
    if (item.flags & item_directory) sleep_ms(2);
    kdfile_writer remover;
    // A folder that already took its random names goes as it is.
    const std::int32_t count = j.items[index].disk_name.empty() ? options.rename_count : 0;
    return remover.rename_and_remove_at(dirfd, name, count, false);
}

wipe_result kdengine::body::remove_folder(std::size_t index) {
    job& j = *record;
    int dirfd = -1;
    std::string name;
    if (const int r = find_analysed(index, dirfd, name)) {
        if (r == -ENOENT) return err_ok;  // already gone, or its folder and the item with it
        return r > 0 ? err_access_denied : failure_of(r);
    }
    sleep_ms(2);
    // Its attributes go only once nothing keeps it (a failed file, one made
    // in it meanwhile): a folder that stays keeps them.
    bool empty = false;
    if (const int r = pfs::is_empty_folder(dirfd, name, empty)) return failure_of(r);
    if (!empty) return {err_dir_not_empty, ENOTEMPTY};
    // Through the walk's own descriptor of the analysed folder. Its values
    // are read first, and only those are replaced: a file made in it from
    // here on keeps it, and it then stays with them.
    std::vector<attribute_left> left;
    std::vector<kdwriter_base::attribute_value> kept;
    const int own = j.dir_fd(index);
    if (own >= 0) {
        kdwriter_base::read_attributes(own, kept, left);
        std::vector<std::string> names;
        for (const auto& k : kept) names.push_back(k.name);
        kdfile_writer scrubber;
        scrubber.scrub_attributes({{own, &left, &names}});
    } else if (own != -ENOENT && own != -ESTALE) {
        left.push_back({{}, -own});
    }
    const int r = pfs::remove_at(dirfd, name, true);
    if (r == 0 || r == -ENOENT) {
        report_attributes(left, j.full_path(index));
        return err_ok;
    }
    // A folder that stays gets its values back: what the replacement left
    // on the disk is its own again.
    if (own >= 0) {
        std::vector<attribute_left> lost;
        kdwriter_base::put_back_attributes(own, kept, lost);
        report_not_put_back(lost, j.full_path(index));
    }
    return failure_of(r);
}

wipe_result kdengine::body::rename_folder(std::size_t index) {
    job& j = *record;
    kdfile_writer renamer;
    int dirfd = -1;
    std::string name;
    if (const int r = find_analysed(index, dirfd, name)) return r > 0 ? err_access_denied : failure_of(r);
    std::string current;
    const wipe_result renamed = renamer.rename_at_random(dirfd, name, options.rename_count, current);
    if (current != name) j.items[index].disk_name = current;
    return renamed;
}

void kdengine::body::remove_paths() {
    job& j = *record;
    bool announced = false;
    for (std::size_t i = j.items.size(); i-- > 0;) {
        const job_item& item = j.items[i];
        if (item.parent < 0 && item.status == err_ok && (item.flags & item_remove)) {
            if (!announced) {
                append_log(u"REMOVING PATHS...", false);
                announced = true;
            }
            append_log(u"Removing: " + j.full_path(i), false);
        }
    }
    // First everything but the folders goes, and the folders, emptied of
    // their files, take random names. A removed name is blanked in its
    // folder's block, but a folder's block that is freed before it reached
    // its place on the disk keeps the names it held there: so the folders'
    // blocks, and the names in them, are written home before any folder is
    // removed (once per file system), and only random names are left to
    // blocks that the removals free.
    const std::vector<std::size_t> folders = remove_all_but_folders();
    settle_folder_names(folders);
    remove_renamed_folders(folders);
}

void kdengine::body::report_removal(std::size_t index, const wipe_result& failed) {
    job& j = *record;
    // A job path's lines of removal all come first: its error names it.
    if (j.items[index].parent < 0)
        log_error(failed, j.full_path(index), {});
    else
        log_error(failed, j.full_path(index), u"Failed to remove path.");
}

std::vector<std::size_t> kdengine::body::remove_all_but_folders() {
    job& j = *record;
    std::vector<std::size_t> folders;
    for (std::size_t i = j.items.size(); i-- > 0;) {
        const job_item& item = j.items[i];
        wipe_result result;
        if (item.status == err_ok && (item.flags & item_remove)) {
            checkpoint();
            if ((item.flags & item_directory) && !(item.flags & item_reparse)) {
                result = rename_folder(i);
                if (result.ok()) folders.push_back(i);
            } else {
                result = remove_item(i);
                if (result.ok()) {
                    ++j.live.removed;
                    j.items[i].done = true;
                }
            }
            if (!result.ok()) j.set_status(i, result);
        } else if (item.status == err_dir_not_empty) {
            result = err_dir_not_empty;
        }
        if (!result.ok()) report_removal(i, result);
    }
    return folders;
}

void kdengine::body::settle_folder_names(const std::vector<std::size_t>& folders) {
    job& j = *record;
    std::vector<std::uint64_t> settled;
    for (const std::size_t i : folders) {
        const std::uint64_t device = j.items[i].device;
        if (std::find(settled.begin(), settled.end(), device) != settled.end()) continue;
        settled.push_back(device);
        // Best effort: without it the names stay where they were.
        if (const int fd = j.parent_fd(i); fd >= 0) static_cast<void>(platform::settle_journal(fd));
    }
}

void kdengine::body::remove_renamed_folders(const std::vector<std::size_t>& folders) {
    job& j = *record;
    for (const std::size_t i : folders) {
        job_item& item = j.items[i];
        wipe_result result;
        if (item.status == err_ok) {
            checkpoint();
            result = remove_folder(i);
            if (result.ok()) {
                ++j.live.removed;
                item.done = true;
            } else {
                j.set_status(i, result);
                restore_name(i);
            }
        } else if (item.status == err_dir_not_empty) {
            // A folder that keeps a failed child keeps its own name too.
            restore_name(i);
            result = err_dir_not_empty;
        }
        if (!result.ok()) report_removal(i, result);
    }
}

void kdengine::body::restore_name(std::size_t index) {
    job& j = *record;
    if (j.items[index].disk_name.empty()) return;
    // A folder that stays keeps its own name, not a random one.
    const std::string current = j.leaf_name(index);
    const int dirfd = j.parent_fd(index);
    j.items[index].disk_name.clear();
    if (dirfd < 0 || pfs::rename_at(dirfd, current, j.leaf_name(index)) != 0) j.items[index].disk_name = current;
}

job_state kdengine::body::final_state(bool count_successes) {
    job& j = *record;
    if (j.items.empty()) return state_failed;
    bool any_ok = false;
    for (auto& item : j.items) {
        j.live.errors |= item.status;
        if (!(item.flags & item_counted)) {
            if (item.status != err_ok) {
                ++j.live.failed;
                item.flags |= item_counted;
            } else if (count_successes && item.done) {
                // An item the job never reached (it stopped early) is not wiped.
                ++j.live.wiped;
                item.flags |= item_counted;
            }
        }
        if (item.status == err_ok)
            any_ok = true;
        else if (options.abort_on_first_error)
            return state_failed;
    }
    if (!any_ok) return state_failed;
    // A copy-on-write file system may keep the old data: never "All Done OK".
    if (j.live.errors || (j.live.warnings & warn_data_may_stay) || j.clean_incomplete)
        return state_finished_warnings;
    return state_finished;
}

}  // namespace kdura
