#pragma once
// The job item table: every file, folder, link, volume or clean-space location
// a job touches, built breadth-first so that every child stands after its
// parent. Children keep only their own names; full paths are rebuilt from the
// parent chain. The table also keeps the device and inode seen at analysis,
// so that the wipe and the removal act only on the very item that was
// analysed, relative to its parent folder's descriptor.
#include <engine/vocabulary.h>

#include <kdbase/wstring.h>

#include <cstddef>
#include <cstdint>
#include <map>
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
    item_reparse = 0x20,   // symbolic link, mount point, FIFO, socket or device node
    item_read_only = 0x40,
    item_counted = 0x80,   // already counted in the totals
    item_wide_name = 0x100,
};

struct job_item {
    std::string name_bytes;        // packed name: Latin-1, or UTF-16 units with item_wide_name
    std::uint16_t flags = 0;
    std::uint64_t size = 0;
    std::int32_t parent = -1;      // -1 for a job path
    wipe_error status = err_ok;
    // Identity seen at analysis; valid when known is set.
    bool known = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Extra Linux facts of the analysis.
    bool mount_point = false;      // a mount point below a chosen folder: left alone
    bool special = false;          // FIFO, socket or device node: removed by name, never opened
    bool copy_on_write = false;    // a file whose overwrite would go to new blocks
    // Wiped or removed by this job: only such an item counts as wiped in the
    // totals (a job stopped early leaves items it never reached).
    bool done = false;

    void set_name(const corvo::wstring& name);
    corvo::wstring name() const;
    // The name as file-system bytes (without a folder's trailing separator).
    std::string native_name() const;

    // Fills the item from the file system without following a link at its
    // last component; 8 when the path does not exist, else 0.
    wipe_error init_from_path(const corvo::wstring& name, const corvo::wstring& parent_path,
                              std::int32_t parent_index);
};

// The worker's data for one job.
struct job {
    job();
    ~job();
    job(const job&) = delete;
    job& operator=(const job&) = delete;

    std::vector<job_item> items;
    job_status live;
    bool last_line_blank = true;
    bool first_step_pending = true;
    bool calibrating = true;
    std::uint64_t calibration_time = 0;
    std::uint64_t calibration_bytes = 0;
    std::uint64_t throttle_mark = 0;
    std::uint32_t flush_counter = 0;
    std::uint32_t batch_size = 2;
    bool milestones[3] = {false, false, false};
    bool stopped_by_error = false;
    bool modified = false;
    corvo::wstring last_top_path;

    // Appends the folder's entries as children of parent_index; false when
    // the folder cannot be opened or listed (or is no longer the folder that
    // was analysed).
    bool list_directory(const corvo::wstring& folder_path, std::int32_t parent_index);
    corvo::wstring full_path(std::size_t index) const;
    corvo::wstring top_path(std::size_t index) const;
    // Records a failure: the item keeps its first code; any code but 8 marks
    // every ancestor that has none with 16.
    void set_status(std::size_t index, wipe_error code);

    // A descriptor of the folder that holds item index (the job path's own
    // folder for a job path), opened component by component without
    // following links and checked against the identities of the analysis.
    // -1 with errno set when that fails. The descriptor stays owned by the job.
    int parent_fd(std::size_t index);
    // A descriptor of the folder item index itself (same rules).
    int dir_fd(std::size_t index);
    void close_descriptors();

private:
    std::map<std::int64_t, int> fds_;  // item index (or -1 - job path index for a job path's folder) -> fd
    int cache_fd(std::int64_t key, int fd);
};

}  // namespace kdura
