// Clean-space jobs through the engine on a tmpfs of their own (as root, in
// a private mount namespace): what the job log says about free space the
// clean could not reach and about the fill of an earlier clean that was cut
// short, and the verdict that follows.
#include "test_util.h"
#include <kdtest/skip.h>

#include <corvo/number_text.h>

#include <platform/fs_syscalls.h>

#include <sys/statvfs.h>

#include <algorithm>

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

namespace {

class CleanJob : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!private_mounts(why)) KD_FIXTURE_SKIP(why);
        ASSERT_TRUE(mount_tmpfs(dir_.path(), 2u << 20, why)) << why;
        mounted_ = true;
        ASSERT_EQ(::statvfs(dir_.path().c_str(), &before_), 0);
    }
    void TearDown() override {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }

    // Runs a clean of the volume to its end; the job's log.
    corvo::wstring_list run(job_state& state) {
        kdengine e;
        job_options o;
        o.type = job_clean_space;
        o.scheme = scheme_zero;
        EXPECT_EQ(e.set_job(W(path() + "/"), o, u"|"), err_ok);
        EXPECT_EQ(e.confirm_start(), err_ok);
        EXPECT_TRUE(wait_final(e));
        state = e.state();
        job_status s;
        e.progress(s);
        bytes_done_ = s.bytes_done;
        corvo::wstring_list lines;
        e.take_log(lines, true);
        return lines;
    }

    const std::string& path() const { return dir_.path(); }
    std::uint64_t free_before() const { return static_cast<std::uint64_t>(before_.f_bfree) * before_.f_frsize; }

    temp_dir dir_;
    bool mounted_ = false;
    struct statvfs before_ {};
    std::uint64_t bytes_done_ = 0;
};

// A volume that keeps some free blocks back from every file (as ext4 keeps
// its reserve): fstatvfs counts them free, no write gets them.
class kept_back_blocks : public platform::fs::syscalls {
public:
    static constexpr std::uint64_t blocks = 40;
    int fstatvfs(int fd, struct statvfs& out) override {
        const int r = syscalls::fstatvfs(fd, out);
        if (r == 0) out.f_bfree += blocks;
        return r;
    }
};

// A volume on which no file can be removed (an I/O error on every unlink
// of a file); folders still go.
class unremovable_files : public platform::fs::syscalls {
public:
    int unlinkat(int dir_fd, const char* name, int flags) override {
        return flags == 0 ? -EIO : syscalls::unlinkat(dir_fd, name, flags);
    }
};

}  // namespace

TEST_F(CleanJob, AFillThatCannotBeRemovedFailsTheJobAndEachFileIsNamedWithItsReason) {
    unremovable_files volume;
    job_state state = state_idle;
    corvo::wstring_list lines;
    {
        platform::fs::scoped_syscalls use(volume);
        lines = run(state);
    }
    EXPECT_EQ(state, state_failed);
    EXPECT_TRUE(has_line(lines, u"FAILED: The operation failed."));
    EXPECT_FALSE(has_line(lines, u"FINISHED: All Done OK"));
    // The fill is still there, and every file of it is named with the
    // system's reason.
    const auto folders = list_names(path());
    ASSERT_EQ(folders.size(), 1u);
    const std::string folder = path() + "/" + folders[0];
    const auto files = list_names(folder);
    ASSERT_FALSE(files.empty());
    for (const auto& f : files) {
        const auto at = std::find(lines.begin(), lines.end(), u"Path: " + W(folder + "/" + f));
        ASSERT_NE(at, lines.end()) << f;
        ASSERT_NE(at, lines.begin());
        EXPECT_EQ(*(at - 1), u"ERROR: Operation failed (Input/output error)") << f;
    }
}

TEST_F(CleanJob, SpaceTheCleanCouldNotReachIsToldAndTheJobEndsWithAWarning) {
    kept_back_blocks volume;
    platform::fs::scoped_syscalls use(volume);
    job_state state = state_idle;
    const auto lines = run(state);
    EXPECT_EQ(state, state_finished_warnings);
    const std::uint64_t left = kept_back_blocks::blocks * before_.f_frsize;
    EXPECT_TRUE(has_line(
        lines, u"Not Cleaned: " + corvo::format_bytes_w(left) + u" (the file system keeps this space for itself)"));
    EXPECT_TRUE(has_line(lines, u"FINISHED: Warning - Some tasks could not be performed."));
    EXPECT_FALSE(has_line(lines, u"FINISHED: All Done OK"));
    EXPECT_EQ(list_names(path()), std::vector<std::string>{});
    // tmpfs keeps no journal.
    for (const auto& l : lines) EXPECT_EQ(l.find(u"journal"), corvo::wstring::npos) << N(l);
}

TEST_F(CleanJob, TheFillOfAKilledCleanIsRemovedFirstAndTold) {
    // What a clean that was killed leaves: its folder with fill files that
    // take the whole volume.
    const std::string leftover = path() + "/kdura_qwertyui";
    ASSERT_EQ(::mkdir(leftover.c_str(), 0700), 0);
    std::uint64_t bytes = 0;
    std::size_t files = 0;
    for (const char* name : {"abcdefgh", "bcdefghi", "cdefghij"}) {
        const int fd = ::open((leftover + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(4096, 'F');
        for (int i = 0; i < 200; ++i) {
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n <= 0) break;
            bytes += static_cast<std::uint64_t>(n);
        }
        ::close(fd);
        ++files;
    }
    struct statvfs full {};
    ASSERT_EQ(::statvfs(path().c_str(), &full), 0);
    ASSERT_EQ(full.f_bfree, 0u);

    job_state state = state_idle;
    const auto lines = run(state);
    EXPECT_EQ(state, state_finished);
    EXPECT_TRUE(has_line(lines, u"Leftover Fill Removed: " + W(leftover) + u" (" +
                                    corvo::format_integer_w(static_cast<std::int64_t>(files), 0) + u" files, " +
                                    corvo::format_bytes_w(bytes) + u")"));
    EXPECT_TRUE(has_line(lines, u"FINISHED: All Done OK"));
    // The clean overwrote all of the volume's free space, the bytes the
    // leftover held included.
    EXPECT_GE(bytes_done_, free_before());
    EXPECT_TRUE(has_line(lines, u"Progress: 100%"));
    EXPECT_EQ(list_names(path()), std::vector<std::string>{});
}

TEST_F(CleanJob, AFillFolderThatHoldsOtherFilesIsLeftAndTheJobEndsWithAWarning) {
    const std::string leftover = path() + "/kdura_qwertyui";
    ASSERT_EQ(::mkdir(leftover.c_str(), 0700), 0);
    write_text(leftover + "/abcdefgh", "fill");
    write_text(leftover + "/notes.txt", "mine");
    job_state state = state_idle;
    const auto lines = run(state);
    EXPECT_EQ(state, state_finished_warnings);
    EXPECT_TRUE(has_line(lines,
                         u"WARNING: A fill folder left by an earlier clean could not be removed: it holds "
                         u"files that no clean made."));
    EXPECT_TRUE(has_line(lines, u"Path: " + W(leftover)));
    auto tree = list_tree(path());
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(tree, (std::vector<std::string>{leftover, leftover + "/abcdefgh", leftover + "/notes.txt"}));
}

TEST_F(CleanJob, AnAbortedCleanNamesEachFillFileItCouldNotRemoveWithTheReason) {
    // Every reading of the clock moves it on: the worker publishes after
    // every step, so that the abort lands in the middle of the fill.
    atomic_clock clock(1700000000000ull, 10);
    corvo::scoped_clock use_clock(clock);
    unremovable_files volume;
    platform::fs::scoped_syscalls use(volume);
    kdengine e;
    gate g;
    g.attach(e, [](const job_status& s) { return s.state == state_wiping && s.bytes_done > 0; });
    job_options o;
    o.type = job_clean_space;
    o.scheme = scheme_zero;
    ASSERT_EQ(e.set_job(W(path() + "/"), o, u"|"), err_ok);
    corvo::wstring_list lines;
    ASSERT_NO_FATAL_FAILURE(start_and_abort_at(e, g, lines));
    EXPECT_TRUE(has_line(lines, u"ABORTED: The operation was aborted."));
    // What stayed of the fill is on the volume, and each file of it is
    // named with the system's reason before the verdict.
    const auto folders = list_names(path());
    ASSERT_EQ(folders.size(), 1u);
    const std::string folder = path() + "/" + folders[0];
    const auto files = list_names(folder);
    ASSERT_FALSE(files.empty());
    const auto verdict = std::find(lines.begin(), lines.end(), u"ABORTED: The operation was aborted.");
    for (const auto& f : files) {
        const auto at = std::find(lines.begin(), lines.end(), u"Path: " + W(folder + "/" + f));
        ASSERT_NE(at, lines.end()) << f;
        ASSERT_NE(at, lines.begin());
        EXPECT_EQ(*(at - 1), u"ERROR: Operation failed (Input/output error)") << f;
        EXPECT_LT(at, verdict) << f;
    }
}
