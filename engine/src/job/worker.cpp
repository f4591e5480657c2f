#include <engine/kdengine.h>

#include "engine_body.h"

#include <engine/cleaner.h>
#include <engine/writer.h>

#include <corvo/charset.h>
#include <corvo/clock.h>
#include <corvo/number_text.h>

#include <platform/fs_at.h>

#include <boost/thread/locks.hpp>
#include <boost/thread/thread.hpp>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace kdura {

namespace {

namespace pfs = platform::fs;

constexpr std::uint64_t publish_unit_ms = 100;
constexpr std::uint64_t slow_step_ms = 3000;
constexpr std::uint64_t fast_batch_ms = 1000;

corvo::wstring without_trailing_separator(const corvo::wstring& path) {
    return path.size() > 1 && path.back() == u'/' ? path.substr(0, path.size() - 1) : path;
}

// The code of a failed system call, its reason kept; -ESTALE is the engine's
// own finding that a name no longer holds the analysed item: no reason.
wipe_error failure_of(int r, int& os_error) {
    os_error = r == -ESTALE || r == -ENOENT ? 0 : -r;
    return error_of_os(r);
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
                    // The lines go in first: the panel stops polling in state 3.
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
        }
        j.live.state = final_state(true);
    } catch (const boost::thread_interrupted&) {
        j.live.errors |= err_aborted;
        j.live.state = state_aborted;
    } catch (...) {
        j.live.errors |= err_failed;
        j.live.state = state_failed;
    }
    finish_job();
}

void kdengine::body::finish_job() {
    // Nothing below may be cut short by a late abort.
    boost::this_thread::disable_interruption quiet;
    job& j = *record;
    j.close_descriptors();
    bool quiet_end;
    {
        boost::shared_lock<boost::shared_mutex> guard(lock);
        quiet_end = shutting_down;
    }
    if (!quiet_end) {
        j.live.end_time = corvo::now_ms();
        try {
            log_totals(j.live, j.modified);
        } catch (...) {
        }
        // The final state goes out only now, with every line of the job in
        // the log: whoever sees it finds the verdict too.
        publish_status();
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
    while (owner.is_paused()) sleep_ms(100);
    return true;
}

void kdengine::body::publish_status() {
    const job_status& live = record->live;
    boost::unique_lock<boost::shared_mutex> guard(lock);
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
    if (publish_observer) {
        const job_status published = snapshot;
        guard.unlock();
        publish_observer(published);
    }
}

wipe_error kdengine::body::drive_poller(kdpoller& poller) {
    job& j = *record;
    std::int32_t speed;
    {
        boost::shared_lock<boost::shared_mutex> guard(lock);
        speed = throttle;
    }
    const std::uint64_t base = j.live.bytes_done;
    const int kind = poller.kind();
    for (;;) {
        bool flush = false;
        bool batch = false;
        if (j.calibrating || speed < 1) {
            flush = true;
        } else if (++j.flush_counter > j.batch_size) {
            flush = true;
            batch = true;
            j.flush_counter = 0;
        }

        const std::uint64_t t0 = step_watch.elapsed_ms();
        if (!j.first_step_pending) step_watch.start();
        const bool more = poller.step(flush);
        step_watch.stop();
        const std::uint64_t t1 = step_watch.elapsed_ms();
        j.first_step_pending = false;

        j.live.bytes_done = base + poller.bytes_done();

        const std::uint64_t d = t1 - t0;
        if (d > slow_step_ms)
            j.batch_size /= 2;
        else if (batch && d < fast_batch_ms && j.batch_size < 2147483647u)
            j.batch_size = j.batch_size * 2 > 2147483647u ? 2147483647u : j.batch_size * 2;

        if ((kind == 2 || kind == 3) && poller.total_bytes() > 0) {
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
            {
                boost::shared_lock<boost::shared_mutex> guard(lock);
                speed = throttle;
            }
            if (j.calibrating && j.live.bytes_done > 0 && step_watch.elapsed_ms() > slow_step_ms) {
                j.calibration_bytes = j.live.bytes_done;
                j.calibration_time = step_watch.elapsed_ms();
                j.throttle_mark = j.live.bytes_done;
                j.calibrating = false;
            }
        }

        if (!flush && speed >= 1 && speed <= 99 && j.calibration_bytes > 0) {
            const std::uint64_t wide = (j.live.bytes_done - j.throttle_mark) * j.calibration_time / j.calibration_bytes;
            std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(wide));
            if (v < 0 || v > 10000) v = 10000;
            if (v >= 100) {
                j.throttle_mark = j.live.bytes_done;
                sleep_ms(static_cast<std::uint32_t>((100 - speed) * v / 100));
            }
        }
        if (!more) break;
    }
    return poller.result();
}

wipe_error kdengine::body::wipe_file(std::size_t index, wipe_scheme scheme, bool remove, int& os_error) {
    job& j = *record;
    j.modified = true;
    os_error = 0;
    const job_item item = j.items[index];
    const int dirfd = j.parent_fd(index);
    if (dirfd < 0) return failure_of(dirfd, os_error);
    const std::string name = j.leaf_name(index);
    // A file that is gone is not found; another file under its name is not
    // the one that was analysed.
    pfs::node_status now;
    if (const int r = pfs::status_at(dirfd, name, now)) return failure_of(r, os_error);
    if (now.device != item.device || now.inode != item.inode) return err_access_denied;

    // Read-only is lifted for the wipe only.
    pfs::read_only_lift lift;
    if (item.flags & item_read_only) {
        if (const int r = lift.lift(dirfd, name, item.device, item.inode)) return failure_of(r, os_error);
    }

    kdfile_writer writer;
    corvo::file_identity expected;
    expected.device = item.device;
    expected.inode = item.inode;
    // The writer's later renames and removal go through the same folder,
    // never through the folder's name.
    wipe_error code = writer.open_at(dirfd, name, scheme, open_existing, 0, &expected);
    if (code != err_ok) {
        os_error = writer.os_error();
        return code;
    }
    code = drive_poller(writer);
    if (code != err_ok) {
        os_error = writer.os_error();
        writer.reset();
        return code;
    }
    writer.finish(remove ? options.rename_count : -1);
    os_error = writer.os_error();
    return writer.result();
}

wipe_error kdengine::body::clean_volume(const std::string& path, wipe_scheme scheme, int& os_error) {
    kdcleaner cleaner;
    wipe_error code = cleaner.begin(path, scheme);
    report_leftovers(cleaner);
    if (code == err_ok) code = drive_poller(cleaner);
    os_error = code == err_ok ? 0 : cleaner.os_error();
    // Free space that the clean could not reach is told, with the reason.
    if (cleaner.bytes_left() > 0) {
        append_log(u"Not Cleaned: " + corvo::format_bytes_w(cleaner.bytes_left()) + u" (" +
                       left_reason_text(cleaner.why_left()) + u")",
                   false);
        record->clean_incomplete = true;
    }
    return code;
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

void kdengine::body::wipe_items(wipe_scheme scheme, bool empty_trash) {
    job& j = *record;
    const std::size_t count = j.items.size();
    for (std::size_t i = 0; i < count; ++i) {
        checkpoint();
        const job_item& item = j.items[i];
        if (item.status != err_ok || !(item.flags & (item_clean_space | item_volume | item_overwrite))) continue;
        const corvo::wstring path = j.full_path(i);
        const bool top = item.parent < 0;
        wipe_error code = err_ok;
        int os_error = 0;
        const char16_t* detail = u"";
        if (item.flags & item_overwrite) {
            if (top) {
                append_log(u"Wiping: " + path, false);
            } else {
                const corvo::wstring tp = j.top_path(i);
                if (tp != j.last_top_path) {
                    append_log(u"Wiping: " + tp, false);
                    j.last_top_path = tp;
                }
            }
            const bool remove = (item.flags & item_remove) != 0;
            code = wipe_file(i, scheme, remove, os_error);
            detail = u"Failed to wipe file.";
            if (code == err_ok && remove) {
                ++j.live.removed;
                j.items[i].flags &= static_cast<std::uint16_t>(~item_remove);
            }
        } else if (item.flags & item_volume) {
            append_log(u"Wiping Volume: " + without_trailing_separator(path), false);
            j.modified = true;
            kddrive_writer writer;
            code = writer.open(j.full_path_bytes(i), scheme);
            if (code == err_ok) {
                code = drive_poller(writer);
                writer.close();
            }
            os_error = code == err_ok ? 0 : writer.os_error();
            detail = u"Failed to wipe volume.";
        } else {
            j.modified = true;
            const std::string where = j.full_path_bytes(i);
            if (empty_trash) append_log(u"Empty Trash: " + error_text(empty_recycle_bin(where)), false);
            append_log(u"Cleaning Volume: " + without_trailing_separator(path), false);
            code = clean_volume(where, scheme, os_error);
            detail = u"Failed to clean at this location.";
        }
        if (code == err_ok) j.items[i].done = true;
        if (code != err_ok) {
            j.set_status(i, code, os_error);
            if (top)
                log_error(code, {}, {}, os_error);
            else
                log_error(code, path, detail, os_error);
            if (options.abort_on_first_error) {
                j.stopped_by_error = true;
                break;
            }
        }
    }
}

wipe_error kdengine::body::remove_item(std::size_t index, int& os_error) {
    job& j = *record;
    os_error = 0;
    const job_item item = j.items[index];
    const int dirfd = j.parent_fd(index);
    if (dirfd == -ENOENT) return err_ok;  // its folder is gone, and the item with it
    if (dirfd < 0) return failure_of(dirfd, os_error);
    const std::string name = j.leaf_name(index);
    pfs::node_status now;
    if (const int r = pfs::status_at(dirfd, name, now)) {
        if (r == -ENOENT) return err_ok;  // already gone
        return failure_of(r, os_error);
    }
    if (now.device != item.device || now.inode != item.inode) return err_access_denied;
    if (item.flags & item_directory) sleep_ms(2);
    kdfile_writer remover;
    const wipe_error code = remover.rename_and_remove_at(dirfd, name, options.rename_count, false);
    os_error = remover.os_error();
    return code;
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
    for (std::size_t i = j.items.size(); i-- > 0;) {
        const job_item& item = j.items[i];
        wipe_error code = err_ok;
        int os_error = 0;
        if (item.status == err_ok && (item.flags & item_remove)) {
            checkpoint();
            code = remove_item(i, os_error);
            if (code == err_ok) {
                ++j.live.removed;
                j.items[i].done = true;
            } else
                j.set_status(i, code, os_error);
        } else if (item.status == err_dir_not_empty) {
            code = err_dir_not_empty;
        }
        if (code != err_ok) {
            if (j.items[i].parent < 0)
                log_error(code, {}, {}, os_error);
            else
                log_error(code, j.full_path(i), u"Failed to remove path.", os_error);
        }
    }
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
    if (j.live.errors != 0 || (j.live.warnings & warn_copy_on_write) || j.clean_incomplete)
        return state_finished_warnings;
    return state_finished;
}

}  // namespace kdura
