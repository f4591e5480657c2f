#pragma once
// Overwriting one target pass by pass: the step-driven poller interface, the
// writer base over a file stream, and the file and drive writers. Paths and
// names are file-system bytes. Failures follow the engine's convention
// (vocabulary.h).
#include <engine/vocabulary.h>

#include <corvo/file_stream.h>
#include <corvo/random.h>
#include <platform/fs_at.h>
#include <platform/unique_fd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kdura {

enum class poller_state : std::int32_t { idle = 0, running = 1, done = 2 };
inline constexpr poller_state poller_idle = poller_state::idle;
inline constexpr poller_state poller_running = poller_state::running;
inline constexpr poller_state poller_done = poller_state::done;

enum class poller_kind : std::int32_t { file_writer = 1, drive_writer = 2, cleaner = 3 };
inline constexpr poller_kind poller_file_writer = poller_kind::file_writer;
inline constexpr poller_kind poller_drive_writer = poller_kind::drive_writer;
inline constexpr poller_kind poller_cleaner = poller_kind::cleaner;

enum class writer_open_mode : std::int32_t {
    existing = 0,      // an existing file, overwritten in place
    preallocated = 1,  // a new file set to the given size at once
    until_full = 2,    // a new file written until the disk is full
    volume = 3,        // a whole volume device
};
inline constexpr writer_open_mode open_existing = writer_open_mode::existing;
inline constexpr writer_open_mode open_preallocated = writer_open_mode::preallocated;
inline constexpr writer_open_mode open_until_full = writer_open_mode::until_full;
inline constexpr writer_open_mode open_volume = writer_open_mode::volume;

// How far a step pushes the data written so far towards the medium.
enum class step_flush : std::uint8_t {
    none,  // the page cache keeps it
    // The data since the previous flush is queued for the medium when the
    // next step begins, after this step has waited for the batch queued
    // before: the medium is kept busy while the next batch is written, and
    // idle while the caller pauses between steps.
    write_behind,
    full,  // on the medium (fdatasync) before the step returns
};

// An extended attribute of a removed file or folder whose value could not be
// replaced or removed (it may stay on the disk), with the system's reason
// (positive). An empty name: the attributes could not be listed. replaced:
// the value was replaced, but the file system could not be made to write
// the new one over the old before it frees the old one's place.
struct attribute_left {
    std::string name;
    int os_error = 0;
    bool replaced = false;
};

// Whose symbolic links the folders of a chosen path may lead through: for a
// process running as root (elevated or started so), only root's and those of
// the user it works for; for any other process, everyone's.
platform::fs::link_owners chosen_path_link_owners();

// One long overwrite that the engine drives step by step.
class kdpoller {
public:
    virtual ~kdpoller() = default;
    virtual poller_kind kind() const = 0;
    virtual void reset() = 0;
    // Ends a finished overwrite; err_invalid_state before it has finished. A
    // failure carries the system's reason.
    virtual wipe_result close() = 0;
    // One step; true while more steps are needed. flush asks for the data of
    // this step to reach the medium.
    virtual bool step(bool flush) = 0;
    // One step with a choice of flush; a poller without write-behind flushes
    // fully instead.
    virtual bool step_with(step_flush how) { return step(how != step_flush::none); }
    virtual std::string path() const = 0;
    virtual wipe_scheme scheme() const = 0;
    virtual std::uint64_t bytes_per_pass() const = 0;
    virtual std::uint64_t bytes_done() const = 0;
    virtual std::uint64_t total_bytes() const = 0;
    virtual poller_state state() const = 0;
    // The outcome (err_busy while running), with the system's reason behind a
    // failure.
    virtual wipe_result result() const = 0;
};

// Overwrites one open target in blocks of 64 KiB with the patterns of a
// scheme, optionally reads the last random pass back, and afterwards
// truncates, renames and removes a file. Every pass ends with its data
// flushed to the medium and dropped from the page cache.
class kdwriter_base : public kdpoller {
public:
    kdwriter_base();
    ~kdwriter_base() override;
    kdwriter_base(const kdwriter_base&) = delete;
    kdwriter_base& operator=(const kdwriter_base&) = delete;

    // Opens path (the file modes: the name is opened without following a
    // link, relative to its folder, whose path leads through no link that
    // chosen_path_link_owners() refuses; open_volume: a device). Refuses
    // anything that is not a regular file (or, with open_volume, a device),
    // and, when expected is given, a file that is not that one
    // (platform::fs::same_file: access denied). open_preallocated and
    // open_until_full make a new file: an existing name is refused.
    wipe_result open(const std::string& path, wipe_scheme scheme, writer_open_mode mode, std::uint64_t size,
                     const corvo::file_identity* expected = nullptr);
    // As open, with name relative to the open folder descriptor dir_fd
    // (modes 0 to 2); the writer keeps a descriptor of its own of that folder
    // for the renames and the removal. path() is the name.
    wipe_result open_at(int dir_fd, const std::string& name, wipe_scheme scheme, writer_open_mode mode,
                        std::uint64_t size, const corvo::file_identity* expected = nullptr);

    void reset() override;
    wipe_result close() override;
    bool step(bool flush) override;
    bool step_with(step_flush how) override;
    std::string path() const override;
    wipe_scheme scheme() const override { return scheme_; }
    std::uint64_t bytes_per_pass() const override { return bytes_per_pass_; }
    std::uint64_t bytes_done() const override { return bytes_done_; }
    std::uint64_t total_bytes() const override { return total_bytes_; }
    poller_state state() const override { return state_; }
    wipe_result result() const override { return result_; }
    virtual int current_pass() const { return current_pass_; }

    // Holds an existing file that is open and not yet written against every
    // other open until it is removed (platform::fs::hold_file). When another
    // program has the file open: err_access_denied without a reason, and
    // open_elsewhere() is true; nothing is written, and the writer is idle
    // again. A file that cannot be held (not the caller's own and no right to
    // hold it, a file system without the hold, a network file system whose
    // client refuses it, with EAGAIN too) is wiped all the same: err_ok,
    // held() is false and not_held_reason() tells why (positive errno). Any
    // other failure gives its reason, the writer idle again.
    wipe_result hold();
    bool held() const { return held_; }
    int not_held_reason() const { return not_held_reason_; }
    // The file could not be opened, or held, because another program has it
    // open (holds it itself, or has it open for writing).
    bool open_elsewhere() const { return open_elsewhere_; }
    // At the last moment before a finished overwrite of an existing file is
    // emptied: looks at the file again. True when it got data that no pass
    // covered: a further round of passes over that has started (step on).
    // False when there is none, or when the file is still growing after the
    // last further round (the writer then ends failed, written_meanwhile()).
    bool look_again();
    // A held file that another program opened before it was removed (the
    // system let that program in at the latest after its lease-break time):
    // what it wrote may stay. Known after look_again and finish.
    bool opened_meanwhile() const { return opened_meanwhile_; }

    // After the last pass: truncates the file to 0, closes it and, unless
    // rename_count is negative, removes it with remove_file_at, the file held
    // throughout. Before a file or a folder is removed, the value of each of
    // its extended attributes is replaced by random bytes of the same length,
    // which reach the medium (on ext4 the blocks' own places too, where the
    // journal may be checkpointed), and the attribute is removed; those of
    // the system (system.*: access control lists; security.*: labels; on
    // XFS the access control lists again, as root sees them:
    // trusted.SGI_ACL_FILE, trusted.SGI_ACL_DEFAULT) hold nothing of the
    // item and are left as they are. What could not be done
    // is in attributes_left(). Returns the result of closing (a file that
    // could not be closed is neither renamed nor removed); the removal result
    // goes into result().
    wipe_result finish(std::int32_t rename_count);
    // finish for a caller that renames and removes the file itself: truncates
    // it to 0, closes the stream and hands over in kept a descriptor of the
    // same open file, which holds it (when held()) until the caller closes
    // it: the caller acts on the file itself, never on its name again.
    wipe_result finish_kept(platform::unique_fd& kept);

    // Moves path count times to random names in its folder (never replacing
    // anything; the folder is found as open finds it), then removes it. A
    // missing path gives 8 for a file and 0 otherwise; a folder that is not
    // empty keeps its name. A name that is taken gets another try; a file
    // system that cannot rename without replacing is left out of the
    // renaming; any other failed rename leaves the item where it is and gives
    // its code and reason.
    wipe_result rename_and_remove(const std::string& path, std::int32_t count, bool is_file);
    // The same for name in the open folder dir_fd.
    wipe_result rename_and_remove_at(int dir_fd, const std::string& name, std::int32_t count, bool is_file);
    // rename_and_remove_at for a file the caller wiped: each of its names is
    // renamed or removed only while it refers to the file expected, looked
    // at right before each rename after the first and before the removal
    // (with a count of 0 the file still takes one random name, not synced:
    // it is gone again at once). A file system without renames that refuse
    // to replace is looked at by the name right before the removal. What
    // may come between the last look and the removal no call of Linux can
    // exclude. When a look finds another file (one saved over the file, or
    // renamed over one of its random names), that file is moved to name
    // when name is free, else it stays where it was found (left_under()),
    // and is left as it is: err_access_denied without a reason, and
    // replaced() is true.
    wipe_result remove_file_at(int dir_fd, const std::string& name, std::int32_t count,
                               const corvo::file_identity& expected);
    // The last removal found another file under one of the file's names.
    bool replaced() const { return replaced_; }
    // The name in the folder under which that file stays because name was
    // taken again; empty when it got name (or was never moved).
    const std::string& left_under() const { return left_under_; }
    // One file of a folder for rename_and_remove_files_at.
    struct folder_file {
        std::string name;               // its name in the folder
        corvo::file_identity expected;  // the file it must still be (device, inode, stamp)
        wipe_result result = err_ok;    // what became of it
        // The emptied file itself (finish_kept): it is not opened again. None
        // for a further name of a file that the job has wiped already (its
        // data and attributes went with it): that name is only removed.
        platform::unique_fd file;
        bool held = false;              // file holds it against other programs until it is removed
        bool opened_meanwhile = false;  // the hold was broken before the file went
        bool replaced = false;          // the name referred to another file: left as it is
        std::string left_under;         // ... under this name, its own being taken again
        std::vector<attribute_left> attributes_left;
    };
    // remove_file_at for several closed files of the open folder dir_fd: the
    // attributes of all are replaced and put on the medium together, then
    // the renames go in rounds: one sync of the folder puts a round's new
    // names on the medium for all of them, before the next round and before
    // any removal. Each file is looked at by its name first, then right
    // before each later rename and before its removal; another file found
    // goes back to the name when that is free (replaced).
    void rename_and_remove_files_at(int dir_fd, std::vector<folder_file>& files, std::int32_t count);
    // Only the renames of name in dir_fd (a folder too, whatever it holds);
    // current is the name the item has at the end, also after a failure.
    wipe_result rename_at_random(int dir_fd, const std::string& name, std::int32_t count, std::string& current);
    // length letters a-z.
    std::string random_name(int length);

    // The attributes that the last finish could not replace or remove.
    const std::vector<attribute_left>& attributes_left() const { return attributes_left_; }
    // What finish does to a file's extended attributes, for the open file or
    // folder fd that is about to be removed; what stays goes into left.
    void scrub_attributes(int fd, std::vector<attribute_left>& left);
    // The same for several open items of one file system, whose new values
    // reach the medium together: one sync, and one write of the journal home.
    struct attribute_owner {
        int fd;
        std::vector<attribute_left>* left;
        // Only these attributes (the ones read before); null: every one the
        // item has.
        const std::vector<std::string>* names = nullptr;
    };
    void scrub_attributes(const std::vector<attribute_owner>& items);
    // One value, as it was before scrub_attributes replaced it.
    struct attribute_value {
        std::string name;
        std::vector<std::uint8_t> value;
    };
    // The values of the open item fd that scrub_attributes would replace,
    // read before it does, so that an item that stays after all (a folder
    // that got a file meanwhile) can get them back. Only these are to be
    // replaced: one that cannot be read (or the list) goes into left, with
    // the reason, and stays as it is.
    static void read_attributes(int fd, std::vector<attribute_value>& values, std::vector<attribute_left>& left);
    // Puts values back on fd: each attribute that does not hold its value
    // is set to it again; what could not be goes into left.
    static void put_back_attributes(int fd, const std::vector<attribute_value>& values,
                                    std::vector<attribute_left>& left);
    // True when pass 0 of a fill file ended because the disk was full.
    bool reached_disk_full() const { return disk_full_; }
    // True when an existing file failed because it kept getting new data
    // from elsewhere while it was overwritten (what came last may stay).
    bool written_meanwhile() const { return written_meanwhile_; }
    // Rounds of passes over data that an existing file got during its
    // overwrite, before the file counts as being written to.
    static constexpr int max_growth_rounds = 2;
    // The last pass is only queued for the medium at its end, not waited
    // for: for a caller that gets the whole volume onto the medium itself
    // before it relies on the data (the fill files of a clean). Kept across
    // reset and open.
    void defer_last_flush(bool on) { defer_last_flush_ = on; }

    // The source of random patterns and names (tests seed it).
    corvo::random_generator& generator() { return generator_; }

private:
    wipe_result open_target(int dir_fd, const std::string& name, const std::string& path, wipe_scheme scheme,
                            writer_open_mode mode, std::uint64_t size, const corvo::file_identity* expected);
    bool select_pass(int pass);
    bool end_pass();
    // The ranges that each pass overwrites from now on.
    void set_ranges(std::vector<platform::fs::byte_range> ranges);
    // After the last pass of an existing file: true when it has data that
    // no pass covered (the passes then start again over just that).
    bool grew_while_written();
    // Notes a broken hold of the open file fd (a look that fails counts as one).
    void note_break(int fd);
    // Write-behind: queues the batch left by the last write_behind step, and
    // waits for the batch queued before it.
    void start_pending_batch();
    void finish_batch();
    void forget_batches();
    // Ends the overwrite with code and the stream's reason.
    void fail(wipe_error code);
    // Inside a handler of a step's or a look's exception: ends the overwrite
    // as failed, with the reason of a failed write-back, or none for a file
    // that was being written to.
    void fail_in_handler();
    std::uint8_t* data_buffer();
    // A device written directly: the pattern laid over the whole direct
    // buffer, 64 KiB after 64 KiB, so that the medium gets what 64 KiB
    // blocks would give it.
    void lay_direct_pattern();
    // The bytes one step moves.
    std::size_t step_length() const;

    corvo::file_stream stream_;
    std::string path_;            // as the caller named the target
    platform::unique_fd folder_;  // the folder of an open file (modes 0 to 2)
    std::string name_;            // the file's name in that folder
    std::uint64_t bytes_per_pass_ = 0;
    std::uint64_t bytes_done_ = 0;
    std::uint64_t total_bytes_ = 0;
    corvo::lcg_generator generator_;
    std::unique_ptr<std::uint8_t[]> verify_buffer_;
    std::unique_ptr<std::uint8_t[]> data_buffer_;
    // A device written directly (bypassing the page cache): aligned buffers
    // of direct_block bytes, one for the pattern, one for the verify pass.
    struct aligned_free {
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t, aligned_free> direct_buffer_;
    std::unique_ptr<std::uint8_t, aligned_free> direct_verify_;
    bool direct_ = false;
    // What a device written directly moves per write: large enough that the
    // time between two writes, when the medium waits for the next one, is a
    // small part of the time a write takes (wipe_bench --drive measures 1 to
    // 8 MiB through its peer). A multiple of 64 KiB.
    std::size_t direct_block_ = std::size_t{4} << 20;
    friend class kdwriter_bench_peer;
    const std::uint8_t* pattern_ = nullptr;
    bool verifying_ = false;
    bool disk_full_ = false;
    bool fill_tail_ = false;  // a fill file met the full disk once: small writes from here
    // Write-behind ranges: [batch_mark_, position) is written since the last
    // flush; the pending range waits to be queued, the queued one to land.
    std::uint64_t batch_mark_ = 0;
    std::uint64_t pending_from_ = 0, pending_to_ = 0;
    std::uint64_t queued_from_ = 0, queued_to_ = 0;
    bool no_write_behind_ = false;  // the file system has none: full flushes instead
    // What each pass overwrites (an existing file: all it has blocks for, not its holes),
    // the range being written, and all that the passes have covered.
    std::vector<platform::fs::byte_range> ranges_;
    std::size_t range_ = 0;
    std::vector<platform::fs::byte_range> covered_;
    int growth_rounds_ = 0;
    bool watch_growth_ = false;  // an existing file, looked at again after its last pass
    bool written_meanwhile_ = false;
    bool held_ = false;  // held against other opens since hold()
    int not_held_reason_ = 0;
    bool open_elsewhere_ = false;
    bool opened_meanwhile_ = false;
    bool replaced_ = false;
    std::string left_under_;
    corvo::file_identity identity_;  // of the open file
    bool defer_last_flush_ = false;
    std::vector<attribute_left> attributes_left_;
    std::int32_t current_pass_ = 0;
    wipe_scheme scheme_ = scheme_default;
    poller_state state_ = poller_idle;
    writer_open_mode mode_ = open_existing;
    wipe_result result_ = err_invalid_state;
};

class kdfile_writer : public kdwriter_base {
public:
    poller_kind kind() const override { return poller_file_writer; }
    // finish with three renames.
    wipe_result close() override;
};

class kddrive_writer : public kdwriter_base {
public:
    poller_kind kind() const override { return poller_drive_writer; }
    // Opens the device of a volume (its mount point or block device) in mode
    // open_volume. A text that names no volume gives err_invalid_param; a
    // device that is mounted or otherwise claimed is refused with
    // err_access_denied and nothing stays open.
    wipe_result open(const std::string& volume, wipe_scheme scheme);
    // The device path of a volume text (blanks around it and one trailing
    // separator dropped); empty when the text names no volume.
    static std::string volume_device_path(const std::string& volume);
    // The size of the volume's device in bytes; 0 when it cannot be opened,
    // with the system's reason in os_error (EBUSY for a mounted or otherwise
    // claimed device, 0 when the name is no volume).
    struct [[nodiscard]] size_result {
        std::uint64_t bytes = 0;
        int os_error = 0;
    };
    static size_result volume_size(const std::string& volume);
};

}  // namespace kdura
