#pragma once
// The job item table: every file, folder, link, volume or clean-space location
// a job touches. A folder's entries stand together, after it, and folders are
// listed depth-first (a folder's subfolders before the folders listed beside
// it), so that every child stands after its parent and a walk of the table in
// either direction moves along one chain of folders at a time. Names are
// file-system bytes; children keep only their own names and full paths are
// rebuilt from the parent chain. The table also keeps the identity (device,
// inode and stamp) seen at analysis, so that the wipe and the removal act
// only on the very item that was analysed, relative to its parent folder's
// descriptor.
// Private to the engine's worker.
#include <engine/vocabulary.h>

#include <kdbase/wstring.h>
#include <platform/fs_at.h>
#include <platform/fs.h>
#include <platform/unique_fd.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace kdura {

// Bits of job_item::flags.
enum item_flags : std::uint16_t {
    item_clean_space = 0x01,
    item_volume = 0x02,
    item_overwrite = 0x04,
    item_remove = 0x08,
    item_directory = 0x10,
    item_reparse = 0x20,  // symbolic link, mount point, FIFO, socket or device node
    item_read_only = 0x40,
    item_counted = 0x80,  // already counted in the totals
};

struct job_item {
    // File-system bytes: a job path whole, a child its own name; a folder's
    // name ends with "/", so that the names of the chain joined make the path.
    std::string name_bytes;
    std::uint16_t flags = 0;
    std::uint64_t size = 0;
    std::int32_t parent = -1;  // -1 for a job path
    std::int32_t depth = 0;    // 0 for a job path, its parent's + 1 below it
    wipe_error status = err_ok;
    int os_error = 0;  // the system's error number behind status, 0 when none
    // Identity seen at analysis; valid when known is set.
    bool known = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // What tells it from a later item given its inode number.
    platform::fs::file_stamp stamp;
    std::uint64_t links = 0;  // the names of a file (its hard links), at the analysis
    // Extra Linux facts of the analysis.
    bool mount_point = false;   // a mount point below a chosen folder: left alone
    bool special = false;       // FIFO, socket or device node: removed by name, never opened
    bool not_in_place = false;  // a file on a file system not known to overwrite in place
    // A job path whose folders lead through a link of an owner the job does
    // not follow: refused, with access denied.
    bool foreign_link = false;
    // Wiped or removed by this job: only such an item counts as wiped in the
    // totals (a job stopped early leaves items it never reached).
    bool done = false;
    // The name a child or a job path's last component has on the disk once
    // the removal gave it a random one; empty while it has its own.
    std::string disk_name;

    platform::fs::file_id id() const { return {device, inode, stamp}; }
    // The name as text (the lossless file-name codec), for the job log.
    void set_name(const corvo::wstring& name);
    corvo::wstring name() const;
    // The name without a folder's trailing separator.
    std::string native_name() const;

    // Fills the item from the file system without following a link at the
    // last component of parent_path + name, nor a link of an owner that
    // owners refuses among its folders (err_access_denied, foreign_link);
    // the code of the system's error (err_path_not_found when the path does
    // not exist), else err_ok.
    wipe_error init_from_path(const std::string& name, const std::string& parent_path, std::int32_t parent_index,
                              const platform::fs::link_owners& owners);
};

// The worker's data for one job.
struct job {
    job();
    ~job();
    job(const job&) = delete;
    job& operator=(const job&) = delete;

    std::vector<job_item> items;
    // Whose links the folders of a job path may lead through, decided when
    // the analysis starts.
    platform::fs::link_owners link_owners;
    // The text of each job path as the client gave it (its folder's
    // separator added), by item index: the log shows the user's own text.
    std::map<std::size_t, corvo::wstring> top_texts;
    job_status live;
    bool last_line_blank = true;
    bool first_step_pending = true;
    bool calibrating = true;
    std::uint64_t calibration_time = 0;
    std::uint64_t calibration_bytes = 0;
    // The throttle's account since its mark (monotonic clock): the time
    // slept, the rest credited (a sleep counts at least as long as asked),
    // the pauses before the mark; the work and bytes at the last rest, and
    // the bytes the medium takes in a stretch of work.
    std::int32_t paced_throttle = -1;  // the throttle the mark belongs to
    std::uint64_t throttle_mark_ms = 0;
    std::uint64_t throttle_slept_ms = 0;
    std::uint64_t throttle_rested_ms = 0;
    std::uint64_t throttle_paused_ms = 0;
    std::uint64_t rest_work_ms = 0;
    std::uint64_t rest_bytes = 0;
    std::uint64_t rest_bytes_limit = 0;  // 0: not measured yet
    std::uint64_t paused_ms = 0;         // the user's pauses during the job
    // Written since the last flush while calibrating: a batch is flushed
    // once it holds 8 MiB or took 100 ms.
    std::uint64_t unflushed_bytes = 0;
    std::uint64_t unflushed_ms = 0;
    std::uint32_t flush_counter = 0;
    std::uint32_t batch_size = 2;
    bool milestones[3] = {false, false, false};
    bool stopped_by_error = false;
    // The wipe has started (state wiping): an abort from here on gives the
    // totals.
    bool wipe_started = false;
    // The item being overwritten (or cleaned) right now; -1 between items.
    std::int64_t overwriting = -1;
    bool modified = false;
    // A clean left free space (or an earlier clean's fill) it could not
    // reach: the job never ends "All Done OK".
    bool clean_incomplete = false;
    // The files (as the analysis saw them) with further names whose data the
    // job has overwritten: a further name of one is not opened again, only
    // removed.
    std::set<platform::fs::file_id> overwritten;
    // The files with further names whose size the analysis counted.
    std::set<std::pair<std::uint64_t, std::uint64_t>> sized;
    // A clean removed names from the volume (its trash's entries).
    bool names_removed = false;
    // The cleaned volume keeps small files' contents in their inodes.
    bool inline_data = false;
    corvo::wstring last_top_path;
    // While a batch of chosen files waits for its removal, the lines of what
    // comes after its first file are held back: each file's lines then come
    // out with those of its removal, in the order of the job.
    bool holding_lines = false;
    corvo::wstring_list held_lines;
    bool held_blank = false;  // as last_line_blank, for the lines held back

    // Appends the folder's entries as children of parent_index: 0, or -errno
    // when the folder cannot be opened or listed (or is no longer the folder
    // that was analysed: -ESTALE).
    int list_directory(std::int32_t parent_index);
    // The index of the job path above an item (the item itself for a job path).
    std::size_t top_index(std::size_t index) const;
    // Full path and job path of an item as text, for the log.
    corvo::wstring full_path(std::size_t index) const;
    corvo::wstring top_path(std::size_t index) const;
    // The full path in file-system bytes.
    std::string full_path_bytes(std::size_t index) const;
    // The name of the item relative to its parent folder's descriptor.
    std::string leaf_name(std::size_t index) const;
    // Records a failure: the item keeps its first code (and its reason); any
    // code but err_path_not_found marks every ancestor that has none with
    // err_dir_not_empty.
    void set_status(std::size_t index, const wipe_result& failure);

    // A descriptor of the folder that holds item index (the job path's own
    // folder for a job path), opened component by component without
    // following links and checked against the identities of the analysis;
    // -errno when that fails (-ESTALE: not the folder that was analysed;
    // -EPERM with the job path's foreign_link set: its folders lead through
    // a link that link_owners refuses).
    // The descriptor stays owned by the job and is valid until the next call.
    //
    // The job keeps the descriptors of one chain of folders: from a job
    // path's folder down to the folder asked for last. A walk that moves
    // along the table opens each folder about once, however deep the tree,
    // and keeps no more descriptors than the process's limit leaves room
    // for: an ancestor dropped from the chain is reached again through ".."
    // (and checked like any other).
    int parent_fd(std::size_t index);
    // A descriptor of the folder item index itself (same rules).
    int dir_fd(std::size_t index);
    void close_descriptors();

private:
    // One open folder of the chain: an item index, or -1 - index for the
    // folder that holds job path index (depth -1).
    struct chain_link {
        std::int64_t key;
        std::int32_t depth;
        platform::unique_fd fd;
    };
    std::deque<chain_link> chain_;
    std::size_t chain_limit_ = 0;  // decided at the first use in a job

    int chain_to(std::int64_t key);
    std::int32_t depth_of(std::int64_t key) const;
    std::int64_t parent_of(std::int64_t key) const;
    std::size_t chain_limit();
    // Opens the folder key below the chain's last link (key < 0: by its path).
    int open_link(std::int64_t key, platform::unique_fd& out);
    // Replaces a link by its parent folder, reached through "..".
    int climb(chain_link& link);
};

}  // namespace kdura
