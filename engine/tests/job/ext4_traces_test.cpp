// What a job leaves on a real ext4 disk (an image on a loop device, as root in
// a private mount namespace): the raw image is searched after the job.
#include "test_util.h"

#include <kdtest/child.h>
#include <kdtest/skip.h>

#include <platform/fs_syscalls.h>

#include <sstream>

#include <sys/xattr.h>

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

namespace pfs = platform::fs;

namespace {

const std::string marker = "qzmarkqz";
const corvo::wstring journal_line =
    u"Note. This file system keeps a journal, which may still hold recent copies of folder and file details "
    u"(such as names); no overwrite reaches it.";

void sync_fs(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

// A 64 MiB ext4 image with 4 KiB blocks, mounted at dir/mnt.
class Ext4Traces : public ::testing::Test {
protected:
    std::uint64_t block = 4096;

    void SetUp() override {
        std::string why;
        if (!private_mounts(why)) KD_FIXTURE_SKIP(why);
        mnt_ = dir_ / "mnt";
        ASSERT_EQ(::mkdir(mnt_.c_str(), 0700), 0);
        image_ = std::make_unique<loop_image>(dir_ / "image", 64u << 20);
        if (!image_->format_ext4(why, block) || !image_->attach(why)) KD_FIXTURE_SKIP(why);
        ASSERT_TRUE(image_->mount(mnt_, why)) << why;
    }

    // The image made anew with blocks of bytes, mounted again.
    void reformat(unsigned bytes) {
        std::string why;
        ASSERT_TRUE(image_->unmount());
        image_->detach();
        ASSERT_TRUE(image_->format_ext4(why, bytes)) << why;
        ASSERT_TRUE(image_->attach(why)) << why;
        ASSERT_TRUE(image_->mount(mnt_, why)) << why;
        block = bytes;
    }

    // What is written goes to its blocks' own places, the journal's copies
    // included: unmounted and mounted again.
    void remount() {
        std::string why;
        ASSERT_TRUE(image_->unmount());
        ASSERT_TRUE(image_->mount(mnt_, why)) << why;
    }

    // The blocks of the journal (inode 8), by debugfs.
    bool journal_blocks(std::vector<std::pair<std::uint64_t, std::uint64_t>>& out) {
        child_options o;
        o.output_path = dir_ / "debugfs.txt";
        child_process p;
        std::string why;
        int status = -1;
        if (!p.start({"/usr/sbin/debugfs", "-R", "stat <8>", image_->device()}, o, why) || !p.wait(60000, status) ||
            status != 0)
            return false;
        const std::string text = read_text(dir_ / "debugfs.txt");
        const auto at = text.find("EXTENTS:");
        if (at == std::string::npos) return false;
        // "(0-9):15-24, (10-24):26-40, (25):41, ..."
        std::istringstream in(text.substr(at + 8));
        std::string piece;
        while (in >> piece) {
            const auto colon = piece.find("):");
            if (colon == std::string::npos) break;
            std::string range = piece.substr(colon + 2);
            if (!range.empty() && range.back() == ',') range.pop_back();
            const auto dash = range.find('-');
            const std::uint64_t a = std::stoull(range);
            out.emplace_back(a, dash == std::string::npos ? a : std::stoull(range.substr(dash + 1)));
        }
        return !out.empty();
    }

    // The blocks outside the journal that hold text, after unmounting.
    std::vector<std::uint64_t> blocks_outside_journal_with(const std::string& text) {
        return blocks_outside_journal_with(std::vector<std::string>{text}).front();
    }
    // The same for each of several texts, after one unmount.
    std::vector<std::vector<std::uint64_t>> blocks_outside_journal_with(const std::vector<std::string>& texts) {
        std::vector<std::vector<std::uint64_t>> found(texts.size());
        EXPECT_TRUE(image_->unmount());
        std::vector<std::pair<std::uint64_t, std::uint64_t>> journal;
        EXPECT_TRUE(journal_blocks(journal)) << "debugfs could not show the journal";
        const auto bytes = read_file(dir_ / "image");
        for (std::uint64_t b = 0; b * block < bytes.size(); ++b) {
            bool in_journal = false;
            for (const auto& [first, last] : journal) in_journal = in_journal || (b >= first && b <= last);
            const auto* p = bytes.data() + b * block;
            for (std::size_t t = 0; t < texts.size(); ++t)
                if (!in_journal && contains(std::vector<std::uint8_t>(p, p + block), texts[t])) found[t].push_back(b);
        }
        return found;
    }

    temp_dir dir_;
    std::string mnt_;
    std::unique_ptr<loop_image> image_;
};

}  // namespace

TEST_F(Ext4Traces, NoNameOfAWipedFolderIsLeftOutsideTheJournal) {
    // Chains three deep: one with files at every level, one of empty folders.
    const std::string tree = mnt_ + "/tree_" + marker;
    std::string at = tree;
    for (int level = 1; level <= 3; ++level) {
        at += "/sub" + std::to_string(level) + "_" + marker;
        fs::create_directories(at);
    }
    for (std::string d = at; d.size() >= tree.size(); d = d.substr(0, d.rfind('/')))
        for (int i = 0; i < 3; ++i) write_text(d + "/file" + std::to_string(i) + "_" + marker, "data");
    fs::create_directories(tree + "/empty1_" + marker + "/empty2_" + marker + "/empty3_" + marker);
    sync_fs(mnt_);

    kdengine e;
    job_options o;
    o.scheme = scheme_zero;
    const auto lines = run_files_job(e, {tree}, o);
    EXPECT_TRUE(has_line(lines, u"FINISHED: All Done OK"));
    EXPECT_TRUE(has_line(lines, journal_line)) << "what the journal may still hold is said";
    EXPECT_EQ(list_names(mnt_), std::vector<std::string>{"lost+found"});
    EXPECT_EQ(blocks_outside_journal_with(marker), std::vector<std::uint64_t>{});
}

TEST_F(Ext4Traces, NoAttributeValueOfAWipedFileOrFolderIsLeftOutsideTheJournal) {
    // A value in a block of its own and one in the inode, on a file chosen
    // itself, on a file in a chosen folder, and on that folder.
    struct row {
        const char* what;
        unsigned block_size;
        std::size_t large;  // fits a block of its own, not the inode
    } rows[] = {
        {"4 KiB blocks", 4096, 3012},
        {"1 KiB blocks", 1024, 900},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.block_size != block) reformat(r.block_size);
        const auto value = [](const std::string& mark, std::size_t length) {
            std::string v;
            while (v.size() < length) v += mark;
            return v.substr(0, length);
        };
        const std::string top = mnt_ + "/chosen", folder = mnt_ + "/folder", inner = folder + "/inner";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const struct { std::string path, mark; } items[] = {{top, "qzTOPqz"}, {inner, "qzINNqz"}, {folder, "qzDIRqz"}};
        for (const auto& i : items) {
            if (i.path != folder) write_text(i.path, "data");
            const std::string large = value(i.mark + "large", r.large), small = value(i.mark + "small", 24);
            ASSERT_EQ(::setxattr(i.path.c_str(), "user.origin", large.data(), large.size(), 0), 0) << i.path;
            ASSERT_EQ(::setxattr(i.path.c_str(), "user.note", small.data(), small.size(), 0), 0) << i.path;
        }
        remount();

        kdengine e;
        job_options o;
        o.scheme = scheme_zero;
        const auto lines = run_files_job(e, {top, folder}, o);
        EXPECT_TRUE(has_line(lines, u"FINISHED: All Done OK"));
        EXPECT_EQ(list_names(mnt_), std::vector<std::string>{"lost+found"});
        for (const auto& i : items)
            EXPECT_EQ(blocks_outside_journal_with(i.mark), std::vector<std::uint64_t>{}) << i.mark;
        std::string why;
        ASSERT_TRUE(image_->mount(mnt_, why)) << why;
    }
}

TEST_F(Ext4Traces, AttributeValuesInABlockAreNamedWhenTheJournalCannotBeCheckpointed) {
    // As for a job not run as root: the checkpoint is refused. A value in
    // the inode reaches the inode table, which stays; one in a block of its
    // own would leave that block freed with the old value.
    const std::string in_inode = mnt_ + "/in_inode", in_block = mnt_ + "/in_block";
    write_text(in_inode, "data");
    write_text(in_block, "data");
    const std::string small(24, 's'), large(3012, 'l');
    ASSERT_EQ(::setxattr(in_inode.c_str(), "user.note", small.data(), small.size(), 0), 0);
    ASSERT_EQ(::setxattr(in_block.c_str(), "user.origin", large.data(), large.size(), 0), 0);
    pfs::recording_syscalls calls;
    calls.fail(pfs::call::journal_checkpoint, EPERM, 0, -1);
    kdengine e;
    job_options o;
    o.scheme = scheme_zero;
    corvo::wstring_list lines;
    {
        pfs::scoped_syscalls use(calls);
        lines = run_files_job(e, {in_inode, in_block}, o);
    }
    EXPECT_EQ(e.state(), state_finished_warnings);
    const corvo::wstring named =
        u"WARNING: The extended attribute user.origin was replaced, but the file system could not be made to write "
        u"its new value over the old one: Operation not permitted. The old value may stay on the disk.";
    bool block_named = false;
    for (std::size_t k = 0; k + 1 < lines.size(); ++k)
        block_named = block_named || (lines[k] == named && lines[k + 1] == u"Path: " + W(in_block));
    EXPECT_TRUE(block_named);
    for (const auto& l : lines) EXPECT_EQ(l.find(u"user.note"), corvo::wstring::npos) << N(l);
    EXPECT_EQ(list_names(mnt_), std::vector<std::string>{"lost+found"});
}

TEST_F(Ext4Traces, ACleanOfAJournallingFileSystemNamesTheJournal) {
    write_text(mnt_ + "/kept", "kept");
    kdengine e;
    job_options o;
    o.type = job_clean_space;
    o.scheme = scheme_zero;
    ASSERT_EQ(e.set_job(W(mnt_ + "/"), o, u"|"), err_ok);
    ASSERT_EQ(e.confirm_start(), err_ok);
    ASSERT_TRUE(wait_final(e));
    corvo::wstring_list lines;
    e.take_log(lines, true);
    EXPECT_TRUE(has_line(lines, journal_line));
    // The verdict stays what the clean itself reached.
    EXPECT_EQ(e.state(), state_finished);
    EXPECT_TRUE(has_line(lines, u"FINISHED: All Done OK"));
}

TEST_F(Ext4Traces, ADriveJobOnAMountedOrClaimedDeviceSaysWhyAndRefuses) {
    const std::string device = image_->device();
    struct row {
        const char* what;
        bool mounted;  // else held open exclusively by another holder
        corvo::wstring reason;
    } rows[] = {
        {"mounted", true,
         u"WARNING: The volume is mounted at " + W(mnt_) +
             u". It is not wiped while mounted, and nothing is unmounted."},
        {"held", false, u"WARNING: The volume is in use by another program. It is not wiped while in use."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        int holder = -1;
        if (!r.mounted) {
            ASSERT_TRUE(image_->unmount());
            holder = ::open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
            ASSERT_GE(holder, 0);
        }
        if (r.mounted) sync_fs(mnt_);
        const auto before = read_file(dir_ / "image");
        kdengine e;
        job_options o;
        o.type = job_wipe_drive;
        o.scheme = scheme_zero;
        ASSERT_EQ(e.set_job(W(device), o, u"|"), err_ok);
        ASSERT_EQ(e.confirm_start(), err_ok);
        ASSERT_TRUE(wait_final(e));
        corvo::wstring_list lines;
        e.take_log(lines, true);
        if (holder >= 0) ::close(holder);
        EXPECT_EQ(e.state(), state_failed);
        EXPECT_TRUE(has_line(lines, r.reason));
        EXPECT_TRUE(has_line(lines, u"ERROR: Access denied (Device or resource busy)"));
        EXPECT_TRUE(read_file(dir_ / "image") == before) << "the device is untouched";
    }
}

namespace {

const std::string other_marker = "qzotherqz";

// Another program at work on a file that a job wipes. It acts at chosen calls
// of the wipe (through the system-call seam), never after a wait of its own.
class other_program : public platform::fs::syscalls {
public:
    enum class act { none, writes_in_place, holds, opens, appends };
    act what = act::none;
    ino_t target = 0;
    int fd = -1;               // its own descriptor, opened before the job
    std::string path;          // the file it opens during the wipe
    bool refuse_hold = false;  // the hold is refused, as for a file of another owner
    bool held = false;         // the wipe holds the file
    bool done = false;
    bool armed = false;   // the last pass is on the disk
    bool looked = false;  // ... and the file was looked at after it
    std::string why;
    kdtest::child_process opener;

    int set_lease(int f, int type) override {
        if (refuse_hold && on_target(f)) return -EACCES;
        const int r = syscalls::set_lease(f, type);
        if (r == 0 && type == F_WRLCK && on_target(f)) held = true;
        return r;
    }
    int fdatasync(int f) override {
        const int r = syscalls::fdatasync(f);
        if (done || !on_target(f)) return r;
        // The file takes one step per pass: the first flush ends the last pass.
        if (what == act::writes_in_place) {
            // Over what the pass has just covered, on the disk at once.
            done = true;
            if (::pwrite(fd, other_marker.data(), other_marker.size(), 0) < 0 || ::fdatasync(fd) != 0) return -EIO;
        } else if (what == act::opens) {
            done = true;
            // It opens the file once and writes into it in place.
            if (!opener.start(
                    {"/bin/sh", "-c", "printf %s \"$1\" | dd of=\"$0\" conv=notrunc,nocreat,fsync status=none", path,
                     other_marker},
                    {}, why))
                return -EIO;
            // Held back while the wipe holds the file; let in at once otherwise.
            for (int i = 0; i < 30000; ++i) {
                if (held ? ::fcntl(f, F_GETLEASE) != F_WRLCK
                         : opener.wait_for(std::chrono::milliseconds(0)).has_value())
                    break;
                ::usleep(1000);
            }
        } else if (what == act::appends) {
            armed = true;
        }
        return r;
    }
    // The look at the file's blocks (by its extents; by its data where the
    // file system does not tell them).
    int file_extents(int f, std::uint64_t offset, std::uint64_t length, std::size_t room,
                     std::vector<platform::fs::file_extent>& out) override {
        const int r = syscalls::file_extents(f, offset, length, room, out);
        if (armed && on_target(f)) looked = true;
        return r;
    }
    long seek_data(int f, std::int64_t offset, bool hole) override {
        const long r = syscalls::seek_data(f, offset, hole);
        if (armed && hole && on_target(f)) looked = true;
        return r;
    }
    // The call that follows the look after the last pass: it appends there.
    int fstat(int f, struct stat& st) override {
        append_after_look(f);
        return syscalls::fstat(f, st);
    }
    int ftruncate(int f, std::int64_t length) override {
        append_after_look(f);
        return syscalls::ftruncate(f, length);
    }

private:
    bool on_target(int f) {
        struct stat st {};
        return ::fstat(f, &st) == 0 && st.st_ino == target;
    }
    void append_after_look(int f) {
        if (done || !looked || !on_target(f)) return;
        done = true;

        const auto more = marker_bytes(8192, other_marker);
        if (::write(fd, more.data(), more.size()) != static_cast<ssize_t>(more.size()) || ::fdatasync(fd) != 0)
            why = "the append failed";
    }
};

}  // namespace

TEST_F(Ext4Traces, AnotherProgramsDataNeverSurvivesAJobThatEndsAllDoneOk) {
    using act = other_program::act;
    const corvo::wstring opened = u"WARNING: Another program opened the file during its wipe.";
    const corvo::wstring not_held =
        u"WARNING: The file could not be held against other programs during its wipe (Permission denied); what one "
        u"of them wrote into it meanwhile may stay on the disk.";
    struct row {
        const char* what;
        act other;
        bool refuse_hold;
        bool in_folder;  // a file of a chosen folder (whose renames it shares), else a chosen file
        job_state state;
        corvo::wstring line;   // the line that tells what happened
        wipe_warning warning;  // the warning the job ends with
    } rows[] = {
        {"nobody else opens it", act::none, false, false, state_finished, u"FINISHED: All Done OK", warn_none},
        {"it holds the file open for writing and writes in place during the wipe", act::writes_in_place, false, false,
         state_finished_warnings, u"WARNING: The file is open in another program.", warn_none},
        {"it holds the file against every other open", act::holds, false, false, state_finished_warnings,
         u"WARNING: The file is open in another program.", warn_none},
        {"it opens the file during the wipe and writes in place", act::opens, false, false, state_finished_warnings,
         opened, warn_opened_meanwhile},
        {"it opens a file of a folder during the wipe and writes in place", act::opens, false, true,
         state_finished_warnings, opened, warn_opened_meanwhile},
        {"it appends right after the last pass to a file that cannot be held", act::appends, true, false,
         state_finished_warnings, not_held, warn_not_held},
        {"it appends right after the last pass to a file of a folder that cannot be held", act::appends, true, true,
         state_finished_warnings, not_held, warn_not_held},
    };
    bool first = true;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // A new disk for each: no row finds what another left.
        if (!first) {
            std::string why;
            image_.reset();
            image_ = std::make_unique<loop_image>(dir_ / "image", 64u << 20);
            ASSERT_TRUE(image_->format_ext4(why, block) && image_->attach(why) && image_->mount(mnt_, why)) << why;
        }
        first = false;
        const std::string folder = mnt_ + "/folder";
        const std::string file = (r.in_folder ? folder : mnt_) + "/chosen.txt";
        const std::string bystander = mnt_ + "/bystander.txt";
        if (r.in_folder) {
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        }
        write_file(file, marker_bytes(64 * 1024, marker), true);
        write_text(bystander, "bystander");
        other_program other;
        other.what = r.other;
        other.refuse_hold = r.refuse_hold;
        other.path = file;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        other.target = st.st_ino;
        if (r.other == act::writes_in_place || r.other == act::appends || r.other == act::holds) {
            other.fd = ::open(file.c_str(), (r.other == act::appends ? O_WRONLY | O_APPEND : O_WRONLY) | O_CLOEXEC);
            ASSERT_GE(other.fd, 0);
        }
        if (r.other == act::holds) {
            ASSERT_EQ(pfs::hold_file(other.fd), 0);
        }
        sync_fs(mnt_);

        kdengine e;
        job_options o;
        o.scheme = scheme_zero;
        std::vector<corvo::wstring> lines;
        {
            platform::fs::scoped_syscalls use(other);
            lines = run_files_job(e, {r.in_folder ? folder : file, bystander}, o);
        }
        if (other.fd >= 0) ::close(other.fd);
        if (other.opener.started()) {
            EXPECT_EQ(other.opener.wait_for(std::chrono::seconds(60)), 0);
        }
        EXPECT_EQ(other.why, "");
        // (One that holds the file open keeps the wipe from starting.)
        EXPECT_TRUE(r.other == act::none || r.other == act::writes_in_place || r.other == act::holds || other.done)
            << "the other program did its part";

        const bool all_done_ok = has_line(lines, u"FINISHED: All Done OK");
        EXPECT_EQ(e.state(), r.state);
        EXPECT_TRUE(has_line(lines, r.line));
        job_status status;
        e.progress(status);
        EXPECT_EQ(status.warnings, r.warning) << "the verdict's warning has a bit of its own";
        if (r.other == act::writes_in_place || r.other == act::holds) {
            // A file that cannot be opened for the wipe, with its reason.
            EXPECT_TRUE(has_line(lines, u"ERROR: Access denied"));
        }
        EXPECT_FALSE(exists_nofollow(bystander)) << "the job goes on with the rest";
        if (r.other == act::writes_in_place || r.other == act::holds) {
            EXPECT_TRUE(read_file(file) == marker_bytes(64 * 1024, marker)) << "a file open elsewhere is not wiped";
        }
        sync_fs(mnt_);
        const auto left = blocks_outside_journal_with(std::vector<std::string>{other_marker, marker});
        const auto& theirs = left[0];
        const auto& its_own = left[1];
        EXPECT_FALSE(all_done_ok && !theirs.empty()) << theirs.size() << " blocks of the other program's data";
        EXPECT_FALSE(all_done_ok && !its_own.empty()) << its_own.size() << " blocks of the file's own data";
    }
}

namespace {

// Counts the opens of one file by whatever name, those refused too.
class open_counter : public platform::fs::syscalls {
public:
    dev_t device = 0;
    ino_t target = 0;
    int openat(int dir_fd, const char* path, int flags, mode_t mode) override {
        struct stat st {};
        if (::fstatat(dir_fd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device && st.st_ino == target)
            ++opens;
        return syscalls::openat(dir_fd, path, flags, mode);
    }
    std::atomic<int> opens{0};
};

}  // namespace

TEST_F(Ext4Traces, FurtherNamesOfAWipedFileAreRemovedWithoutOpeningItAgain) {
    // Trees of hard links (backups made with cp -al): the file is held while
    // its other name comes up, which must not be opened again.
    struct row {
        const char* what;
        std::vector<std::string> names;   // of one file, below the image
        std::vector<std::string> chosen;  // what the job is given
    } rows[] = {
        {"two names in one chosen folder", {"d/a", "d/b"}, {"d"}},
        {"three names in one chosen folder and one below it", {"d/a", "d/b", "d/c", "d/sub/e"}, {"d"}},
        {"a chosen file and its other name in a chosen folder", {"a", "d/b"}, {"a", "d"}},
        {"two chosen names of one file", {"a", "b"}, {"a", "b"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fs::create_directories(mnt_ + "/d/sub");
        write_file(mnt_ + "/" + r.names.front(), marker_bytes(256 * 1024, marker), true);
        for (std::size_t k = 1; k < r.names.size(); ++k)
            ASSERT_EQ(::link((mnt_ + "/" + r.names.front()).c_str(), (mnt_ + "/" + r.names[k]).c_str()), 0);
        write_text(mnt_ + "/d/other", "other");
        sync_fs(mnt_);
        std::vector<std::string> paths;
        for (const auto& c : r.chosen) paths.push_back(mnt_ + "/" + c);
        if (std::find(r.chosen.begin(), r.chosen.end(), "d") == r.chosen.end()) paths.push_back(mnt_ + "/d");

        open_counter counter;
        struct stat st {};
        ASSERT_EQ(::stat((mnt_ + "/" + r.names.front()).c_str(), &st), 0);
        counter.device = st.st_dev;
        counter.target = st.st_ino;

        kdengine e;
        job_options o;
        o.scheme = scheme_zero;
        std::vector<corvo::wstring> lines;
        {
            platform::fs::scoped_syscalls use(counter);
            lines = run_files_job(e, paths, o);
        }
        EXPECT_EQ(counter.opens.load(), 1) << "the file is opened once, for its one wipe";
        for (const auto& l : lines)
            if (l.rfind(u"WARNING", 0) == 0 || l.rfind(u"ERROR", 0) == 0) ADD_FAILURE() << N(l);
        EXPECT_EQ(e.state(), state_finished);
        EXPECT_TRUE(has_line(lines, u"FINISHED: All Done OK"));
        job_status status;
        e.progress(status);
        EXPECT_EQ(status.approximate_size, 256u * 1024 + 5) << "the file's data counts once";
        EXPECT_EQ(list_names(mnt_), std::vector<std::string>{"lost+found"});
        EXPECT_EQ(blocks_outside_journal_with(marker), std::vector<std::uint64_t>{});
        std::string why;
        ASSERT_TRUE(image_->mount(mnt_, why)) << why;
    }
}

namespace {

const std::string saved_marker = "qzsavedqz";

// A program that saves a new version of the chosen file while it is wiped:
// the new file written beside it and renamed over its name, when the wipe's
// last pass is on the disk.
class saving_program : public platform::fs::syscalls {
public:
    std::string path;  // the name it saves under
    ino_t target = 0;  // the file being wiped
    bool saved = false;

    int fdatasync(int f) override {
        const int r = syscalls::fdatasync(f);
        if (!saved && on_target(f)) {
            saved = true;
            kdtest::write_file(path + ".new", marker_bytes(64 * 1024, saved_marker), true);
            if (::rename((path + ".new").c_str(), path.c_str()) != 0) return -EIO;
        }
        return r;
    }

private:
    bool on_target(int f) {
        struct stat st {};
        return ::fstat(f, &st) == 0 && st.st_ino == target;
    }
};

}  // namespace

TEST_F(Ext4Traces, AFileSavedOverTheChosenOneDuringItsWipeStaysWhole) {
    struct row {
        const char* what;
        bool in_folder;  // a file of a chosen folder, else a chosen file
        std::int32_t renames;
        bool between = false;  // a chosen file between two other chosen files of its folder
    } rows[] = {
        {"a chosen file", false, 3},
        {"a chosen file, no renames", false, 0},
        {"a chosen file between two others", false, 3, true},
        {"a file of a chosen folder", true, 3},
        {"a file of a chosen folder, no renames", true, 0},
    };
    bool first = true;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // A new disk for each: no row finds what another left.
        if (!first) reformat(4096);
        first = false;
        const std::string folder = mnt_ + "/folder";
        const std::string file = (r.in_folder ? folder : mnt_) + "/report.txt";
        const std::string beside = (r.in_folder ? folder : mnt_) + "/beside.txt";
        const std::string after = mnt_ + "/zafter.txt";
        if (r.in_folder) fs::create_directories(folder);
        if (r.between) write_text(after, "after");
        write_file(file, marker_bytes(64 * 1024, marker), true);
        // Where the file came from, in a block of its own: it goes with the file.
        const auto origin = marker_bytes(3012, "qzORIGINqz");
        ASSERT_EQ(::setxattr(file.c_str(), "user.origin", origin.data(), origin.size(), 0), 0);
        write_text(beside, "beside");
        saving_program saver;
        saver.path = file;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        saver.target = st.st_ino;
        sync_fs(mnt_);

        kdengine e;
        job_options o;
        o.scheme = scheme_zero;
        o.rename_count = r.renames;
        std::vector<corvo::wstring> lines;
        {
            platform::fs::scoped_syscalls use(saver);
            lines = r.in_folder ? run_files_job(e, {folder}, o)
                    : r.between ? run_files_job(e, {file, beside, after}, o)
                                : run_files_job(e, {file, beside}, o);
        }
        ASSERT_TRUE(saver.saved);
        EXPECT_EQ(e.state(), state_finished_warnings);
        EXPECT_FALSE(has_line(lines, u"FINISHED: All Done OK"));
        EXPECT_TRUE(has_line(lines, u"WARNING: The file was replaced during its wipe.")) << "the reason is told";
        EXPECT_TRUE(read_file(file) == marker_bytes(64 * 1024, saved_marker)) << "the new file stays whole, by its name";
        EXPECT_FALSE(exists_nofollow(beside)) << "the rest goes";
        EXPECT_FALSE(exists_nofollow(after)) << "the rest goes";
        const std::vector<std::string> expected = r.in_folder ? std::vector<std::string>{"folder", "lost+found"}
                                                              : std::vector<std::string>{"lost+found", "report.txt"};
        auto names = list_names(mnt_);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected);
        if (r.in_folder) {
            EXPECT_EQ(list_names(folder), std::vector<std::string>{"report.txt"});
        }
        // The wiped file's own data is gone; the new file's is all there.
        const auto left = blocks_outside_journal_with(std::vector<std::string>{marker, saved_marker, "qzORIGINqz"});
        EXPECT_EQ(left[0], std::vector<std::uint64_t>{});
        EXPECT_FALSE(left[1].empty());
        EXPECT_EQ(left[2], std::vector<std::uint64_t>{}) << "the wiped file's attribute values";
        std::string why;
        ASSERT_TRUE(image_->mount(mnt_, why)) << why;
    }
}
