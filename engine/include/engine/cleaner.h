#pragma once
// Overwriting the free space of a volume: a temporary "kdura_" folder is
// filled with fill files until the volume is full, each overwritten with the
// job's scheme; the files and the folder are removed again at the end. Also
// the emptying of a volume's trash, which a clean-space job may do first.
// Paths are file-system bytes.
#include <engine/vocabulary.h>
#include <engine/writer.h>

#include <platform/unique_fd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kdura {

class kdcleaner : public kdpoller {
public:
    static constexpr std::size_t max_fill_files = 2000;
    static constexpr std::uint64_t chunk_cap = 13194139533312ull;  // 12 TiB
    static constexpr std::uint64_t margin = 32768;

    kdcleaner();
    ~kdcleaner() override;  // removes the fill files and the folder
    kdcleaner(const kdcleaner&) = delete;
    kdcleaner& operator=(const kdcleaner&) = delete;

    // Creates the folder under volume_path and the first fill file.
    wipe_error begin(const std::string& volume_path, wipe_scheme scheme);

    int kind() const override { return poller_cleaner; }
    void reset() override;
    wipe_error close() override;
    bool step(bool flush) override;
    std::string path() const override { return folder_; }
    wipe_scheme scheme() const override { return scheme_; }
    std::uint64_t bytes_per_pass() const override { return start_free_; }
    std::uint64_t bytes_done() const override { return bytes_done_; }
    std::uint64_t total_bytes() const override { return total_bytes_; }
    poller_state state() const override { return state_; }
    wipe_error result() const override { return result_; }
    int os_error() const override { return os_error_; }

    // Free bytes of the volume left when the clean ended without filling it
    // (the job log reports them); 0 otherwise.
    std::uint64_t bytes_left() const { return bytes_left_; }
    std::size_t fill_file_count() const { return fill_files_.size(); }

    // Free bytes available to the caller on the volume that holds folder;
    // nothing when the volume cannot be asked. Virtual so that tests can
    // stand in for a volume.
    virtual std::optional<std::uint64_t> free_space(const std::string& folder);
    // The largest file the volume takes; 0 when unknown.
    virtual std::uint64_t largest_file(const std::string& folder);

protected:
    // The writer of the current fill file (tests seed its generator).
    kdfile_writer& writer() { return writer_; }

private:
    wipe_error create_next_file();
    wipe_error cleanup();
    void end(wipe_error code);

    kdfile_writer writer_;
    std::vector<std::string> fill_files_;  // names in the folder
    std::string folder_;                   // with its trailing "/"
    std::string folder_name_;              // its name on the volume
    platform::unique_fd root_fd_;          // the cleaned location
    platform::unique_fd folder_fd_;        // the folder itself
    std::uint64_t start_free_ = 0;
    std::uint64_t bytes_done_ = 0;
    std::uint64_t total_bytes_ = 0;
    std::uint64_t completed_ = 0;
    std::uint64_t bytes_left_ = 0;
    bool volume_full_ = false;
    wipe_scheme scheme_ = scheme_default;
    poller_state state_ = poller_idle;
    wipe_error result_ = err_invalid_state;
    int os_error_ = 0;
};

// Empties the trash of the volume that holds root_path: 0 when it was empty
// (nothing is touched) or has been emptied, 0x8000 when it could not be read
// or emptied.
wipe_error empty_recycle_bin(const std::string& root_path);

}  // namespace kdura
