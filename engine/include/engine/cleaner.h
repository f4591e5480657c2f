#pragma once
// Overwriting the free space of a volume: a temporary "kdura_" folder is
// filled with fill files until the volume is full, each overwritten with the
// job's scheme; the files and the folder are removed again at the end. Also
// the emptying of a volume's trash, which a clean-space job may do first.
// Paths are file-system bytes.
#include <engine/vocabulary.h>
#include <engine/writer.h>

#include <platform/fs_at.h>
#include <platform/unique_fd.h>
#include <platform/volume.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kdura {

class kdcleaner : public kdpoller {
public:
    static constexpr std::size_t max_fill_files = 2000;
    static constexpr std::uint64_t chunk_cap = 13194139533312ull;  // 12 TiB
    static constexpr std::uint64_t margin = 32768;

    // Why free space stayed uncleaned (bytes_left).
    enum class left_reason {
        none,
        kept_back,        // the file system gave it to no fill file (space it keeps for itself)
        reserve_pool,     // as kept_back, its reserve pool among it (XFS)
        kept_for_admin,   // the file system keeps it for the administrator; this clean is not one
        fill_file_limit,  // max_fill_files were made before the volume was full
        failure,          // the clean stopped at a failure (result)
    };

    // A fill folder that an earlier clean of the same location left behind
    // (it was killed before its clean-up), found and removed by begin before
    // it makes anything; another user's is only named (EACCES).
    struct leftover {
        std::string path;         // the folder
        std::size_t files = 0;    // fill files removed from it
        std::uint64_t bytes = 0;  // their size
        bool removed = false;     // the folder is gone too; else it holds what no clean made
        int os_error = 0;         // the system's reason when a removal failed
    };

    // A fill file, or the folder, that the tidy-up could not remove.
    struct unremoved {
        std::string path;
        int os_error = 0;  // the system's reason; 0 when the name no longer held what the clean made
    };

    kdcleaner();
    ~kdcleaner() override;  // removes the fill files and the folder
    kdcleaner(const kdcleaner&) = delete;
    kdcleaner& operator=(const kdcleaner&) = delete;

    // Removes the fill folders of earlier cleans that were cut short, then
    // creates the folder under volume_path and makes the first fill file.
    // The folder and every fill file are made, measured and removed through
    // a descriptor of the folder this clean created, never by its path.
    // volume_path leads only through links of owners (refused: access denied).
    wipe_result begin(const std::string& volume_path, wipe_scheme scheme,
                      const platform::fs::link_owners& owners = chosen_path_link_owners());

    poller_kind kind() const override { return poller_cleaner; }
    void reset() override;
    // After the fill: removes the fill files and the folder (the tidy-up is
    // part of the clean: its failure becomes the result, with the reason of
    // the first removal that failed, and each path is in not_removed()).
    wipe_result close() override;
    bool step(bool flush) override;
    // The fill files take the write-behind of a file writer.
    bool step_with(step_flush how) override;
    std::string path() const override { return folder_; }
    wipe_scheme scheme() const override { return scheme_; }
    std::uint64_t bytes_per_pass() const override { return start_free_; }
    std::uint64_t bytes_done() const override { return bytes_done_; }
    std::uint64_t total_bytes() const override { return total_bytes_; }
    poller_state state() const override { return state_; }
    wipe_result result() const override { return result_; }

    // Free bytes of the volume (its free blocks, whoever may allocate them)
    // that the clean did not reach, and why; 0 and none after a clean that
    // overwrote all of it.
    std::uint64_t bytes_left() const { return bytes_left_; }
    left_reason why_left() const { return why_left_; }
    std::size_t fill_file_count() const { return fill_files_.size(); }
    const std::vector<leftover>& leftovers() const { return leftovers_; }
    // The volume keeps small files' contents in their inodes (ext4's
    // inline_data, seen on the clean's new folder): removed small files'
    // contents stay in the inode table, out of the fill's reach.
    bool inline_data() const { return inline_data_; }
    // What the last close (or begin's own tidy-up) left on the volume.
    const std::vector<unremoved>& not_removed() const { return not_removed_; }

    // The largest file the volume that holds the open folder takes; 0 when
    // unknown. Virtual so that tests can stand in for a volume.
    virtual std::uint64_t largest_file(int folder_fd);

protected:
    // The writer of the current fill file (tests seed its generator).
    kdfile_writer& writer() { return writer_; }

private:
    wipe_result make_folder(const std::string& root);
    void remove_leftovers(const std::string& root);
    wipe_result create_next_file();
    // Ends the fill: what stays free is measured and told.
    void finish_full();
    // What is still free, the file system's own reserve pool included.
    // The free bytes, pool: those of the reserve pool among them.
    std::uint64_t free_left(platform::fs::space_facts& space, std::uint64_t& pool);
    void finish_short(const wipe_result& failure, left_reason why);
    wipe_result cleanup();
    void end(wipe_result outcome);

    kdfile_writer writer_;
    std::vector<std::string> fill_files_;  // names in the folder
    std::vector<leftover> leftovers_;
    std::vector<unremoved> not_removed_;
    std::string folder_;             // with its trailing "/"
    std::string folder_name_;        // its name on the volume
    platform::unique_fd root_fd_;    // the cleaned location
    platform::unique_fd folder_fd_;  // the folder itself
    platform::fs::file_id folder_id_;  // the folder made here, as it was opened
    platform::ext4_reserve_lift reserve_;  // lowered for the fill only
    std::uint64_t start_free_ = 0;
    std::uint64_t bytes_done_ = 0;
    std::uint64_t total_bytes_ = 0;
    std::uint64_t completed_ = 0;
    std::uint64_t bytes_left_ = 0;
    left_reason why_left_ = left_reason::none;
    bool inline_data_ = false;
    wipe_scheme scheme_ = scheme_default;
    poller_state state_ = poller_idle;
    wipe_result result_ = err_invalid_state;
};

// Empties the trash of the volume that holds root_path: err_ok when it was
// empty (nothing is touched) or has been emptied, err_failed when it could
// not be read or emptied; left (optional) then names what stayed, and found
// (optional) receives the number of entries the trash held. A process
// elevated for a user does it all as that user, on the calling thread.
wipe_error empty_recycle_bin(const std::string& root_path, std::vector<platform::trash_leftover>* left = nullptr,
                             long* found = nullptr);

}  // namespace kdura
