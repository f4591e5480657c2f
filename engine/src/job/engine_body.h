#pragma once
// The engine's body, private to its source files (and to the test peer): the
// data behind the control interface and the worker's own operations.
//
// Locking: `lock` guards the log lines, the throttle, the snapshot, the live
// options and the flags below it. It is held for short reads and writes only,
// never across file-system work, a writer step or a sleep. The job options,
// paths, location and serial change only while no worker exists (set_job,
// reset), so the worker reads them without the lock; the job record, the
// stopwatches and the rate monitor each belong to one thread (the first two
// to the worker, the monitor to the caller of progress()).
#include <engine/kdengine.h>
#include <engine/writer.h>

#include "job.h"

#include <platform/unique_fd.h>
#include <yrt/rate_monitor.h>
#include <yrt/stopwatch.h>

#include <boost/thread/shared_mutex.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kdura {

class kdpoller;
class kdcleaner;

// Why a job path fails whose folders lead through a link of an owner that
// the job does not follow (job::link_owners).
inline constexpr const char16_t* text_foreign_link = u"The path leads through a link that belongs to another user.";

// The job log's separator line: 45 '-'.
const corvo::wstring& log_separator();
// Local date and time text of milliseconds since 1970.
corvo::wstring log_time_text(std::uint64_t ms);
// Why a volume's device is refused as busy: where it is mounted, or that
// another program holds it.
corvo::wstring device_busy_text(const std::string& volume);

// One job path: the client's text, and its file-system bytes (empty when the
// text cannot name a file, such as a text with a NUL).
struct job_path {
    corvo::wstring text;
    std::string bytes;
};

struct kdengine::body {
    explicit body(kdengine& engine);

    kdengine& owner;

    // ---- fixed while a job is set ----
    job_options options;
    std::vector<job_path> paths;  // sorted by their UTF-16 units
    corvo::wstring location;
    std::uint64_t serial = 0;  // of the job set; 0 without one
    std::uint64_t last_serial = 0;

    // ---- guarded by lock ----
    corvo::wstring_list log_lines;
    std::int32_t throttle = 100;
    job_status snapshot;
    bool live_empty_trash = false;
    bool wait_for_start = false;
    bool shutting_down = false;
    wipe_scheme live_scheme = scheme_default;
    boost::shared_mutex lock;

    // ---- the caller of progress() ----
    yrt::rate_monitor rates;

    // ---- the worker ----
    std::unique_ptr<job> record;
    yrt::stopwatch publish_watch;  // time since the last publication
    yrt::stopwatch step_watch;     // time spent inside writer steps

    // ---- test seams, set only while no worker runs ----
    std::function<void(std::uint32_t ms)> sleeper;            // the worker's interruptible sleep
    std::function<void(const job_status&)> publish_observer;  // after every publication, outside the lock

    void reset_job();
    void sleep_ms(std::uint32_t ms);

    // ---- the worker's operations ----
    void run();
    void finish_job();
    // Interruption point, publication every 100 ms, pause; true when it published.
    bool checkpoint();
    void publish_status();
    // The publication itself, under the lock held exclusively by the caller;
    // returns the record published.
    job_status publish_locked();
    wipe_result drive_poller(kdpoller& poller);
    // The engine's throttle (shared lock); a new value starts a new mark.
    std::int32_t current_throttle();
    // Takes the engine's throttle into speed; true when it changed.
    bool take_throttle(std::int32_t& speed);
    // The throttle's rest after a full flush or the poller's last step:
    // the job's work since the throttle mark may take 100 / speed times as
    // long as it took.
    void pace(std::int32_t& speed);
    // The job's work since the throttle mark: the clock's time less the
    // throttle's rests and the user's pauses.
    std::uint64_t paced_work_ms();
    // Whether a throttled job has worked long enough (or written enough for
    // its medium's speed) since its last rest to flush and rest now.
    bool rest_due();
    job_state final_state(bool count_successes);
    bool analyze_paths();
    // One item of the analysis: its look, warnings and counts; a folder to
    // list goes into folders. False when the analysis must stop (the first
    // error of a job that aborts on it).
    bool look_at_item(std::size_t index, std::vector<std::size_t>& folders);
    // Lists a folder into the table; false when the analysis must stop.
    bool list_folder_item(std::size_t index);
    void wipe_items(wipe_scheme scheme, bool empty_trash);
    // What the wipe of one file came to beside its result.
    struct file_outcome {
        bool overwritten = false;  // every pass on the medium: a failure after it is the removal's
        // It kept getting new data from elsewhere during its overwrite.
        bool written_meanwhile = false;
        bool open_elsewhere = false;    // another program had it open: not overwritten
        bool opened_meanwhile = false;  // another program opened it while it was held
        bool replaced = false;          // its name came to refer to another file, which is left as it is
        std::string left_under;         // ... under this name in its folder, its own being taken again
        // A batched file: the emptied file itself, which it holds until its
        // removal (none for a further name of a file the job wiped already).
        platform::unique_fd file;
        bool held = false;
    };
    // A file of a folder, or a chosen file, overwritten (or failed) whose
    // name is still to go.
    struct batched_file {
        std::size_t index;
        wipe_result result;
        file_outcome outcome;
        // The held lines that come before those of its removal.
        std::size_t held_end = 0;
        std::vector<attribute_left> attributes_left;
    };
    // What one item of the wipe came to: its result, and the line that says
    // why it failed (told for a job path too when detail_for_top).
    struct item_outcome {
        wipe_result result;
        corvo::wstring detail;
        bool detail_for_top = false;
        bool batched = false;  // a file waiting in the batch for its removal
        std::string left_under;  // the file found in its place stays under this name (note_left_under)
    };
    // The steps of the wipe of one item, by its kind.
    item_outcome wipe_file_item(std::size_t index, wipe_scheme scheme, std::vector<batched_file>& batch,
                                bool batched);
    // What the wipe of a file came to, told as for a file wiped on its own.
    item_outcome file_item_outcome(std::size_t index, const wipe_result& result, const file_outcome& out);
    item_outcome wipe_volume_item(std::size_t index, wipe_scheme scheme);
    item_outcome clean_location_item(std::size_t index, wipe_scheme scheme, bool empty_trash);
    // The "Wiping: " line of a file, or of its job path when that changes.
    void announce_file(std::size_t index);
    // Counts and logs what an item came to; false when the job stops there
    // (the first error of a job that aborts on it).
    bool conclude_item(std::size_t index, const item_outcome& outcome);
    // Renames and removes the batch's overwritten files together, then
    // counts and logs every file of it in order; empties the batch. A batch
    // of chosen files goes through folder_fd, its own descriptor of their
    // folder; a folder's files through the job's.
    void settle_batch(std::vector<batched_file>& batch, int folder_fd = -1);
    // The lines of what another program did to a file during its wipe.
    void note_opened_meanwhile(std::size_t index);
    // The line that names where the file found in the place of item index
    // stays, its name being taken again: left, a name in the item's folder.
    void note_left_under(std::size_t index, const std::string& left);
    // A job path (item i) that no longer names the item the analysis saw
    // (device, inode, stamp, type) fails with the reason, and nothing under
    // it is touched: false. True for any other item.
    bool check_job_path(std::size_t i);
    // What the file systems of the job paths may keep that no overwrite
    // reaches.
    struct kept_traces {
        bool journal = false;           // a journal of folder and file details
        bool journal_contents = false;  // ... that also takes the files' contents
        bool removed_names = false;     // removed names in the blocks of folders
    };
    kept_traces traces_on_file_systems();
    // The notes after a job that changed something: what stays on the disk
    // outside the overwrite's reach (each a line; the verdict stays).
    void write_notes();
    // The folder item index lies in (a descriptor of the job's) and its name
    // there, once that name still holds the item the analysis saw: 0; else
    // the negative errno of the look (-ENOENT: the item or its folder is
    // gone), or 1 when another item stands under the name (2 when that is a
    // regular file: one saved or made again there).
    int find_analysed(std::size_t index, int& dirfd, std::string& name);
    // Overwrites a file held against other programs, looks at it again at
    // the last moment and empties it. batched: the file keeps its name, held
    // through out.held, for settle_batch; else it is removed when remove is set.
    // out starts as a new file_outcome.
    wipe_result wipe_file(std::size_t index, wipe_scheme scheme, bool remove, file_outcome& out, bool batched = false);
    wipe_result clean_volume(const std::string& path, wipe_scheme scheme);
    // The fill folders of earlier cleans that the cleaner found, in the log.
    void report_leftovers(const kdcleaner& cleaner);
    // Names each attribute of the removed item at path that kept its value,
    // with the reason, and raises the job's warning.
    void report_attributes(const std::vector<attribute_left>& left, const corvo::wstring& path);
    // Names each attribute whose value the folder at path, which stays,
    // could not get back, with the reason, and raises the job's warning.
    void report_not_put_back(const std::vector<attribute_left>& left, const corvo::wstring& path);
    wipe_result remove_item(std::size_t index);
    // Removes a folder that took its random names, once it is empty: its
    // attributes go right before it does, and come back when it stays.
    wipe_result remove_folder(std::size_t index);
    // Gives a folder random names (the rename count) without removing it.
    wipe_result rename_folder(std::size_t index);
    // Gives a folder that stays its own name back (best effort).
    void restore_name(std::size_t index);
    void remove_paths();
    // The steps of the removal: everything but the folders goes, and the
    // folders take random names (returned, children first); their names
    // are written home; then they go.
    std::vector<std::size_t> remove_all_but_folders();
    void settle_folder_names(const std::vector<std::size_t>& folders);
    void remove_renamed_folders(const std::vector<std::size_t>& folders);
    void report_removal(std::size_t index, const wipe_result& failed);

    // ---- the job log (each under the exclusive lock) ----
    // While the job holds lines back, the three below add to those.
    void append_log(const corvo::wstring& line, bool blank_after);
    void log_warning(const corvo::wstring& text, const corvo::wstring& path);
    // With a system error number, its own text follows the code's text.
    void log_error(const wipe_result& failure, const corvo::wstring& path, const corvo::wstring& detail);
    // Puts the held lines [from, to) into the log, in order.
    void release_lines(std::size_t from, std::size_t to);
    void log_analysis_summary(const job_status& status);
    void log_totals(const job_status& status, bool modified);
    // The same under the lock held exclusively by the caller; abort_came_late
    // notes that the job ended before an abort it was asked for could act.
    void write_totals(const job_status& status, bool modified, bool abort_came_late);
};

}  // namespace kdura
