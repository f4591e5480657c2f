// A failure with a system reason reaches the job log as itself: the closest
// code, and the system's own text beside it. Faults injected through the
// platform's system-call seam make the analysis and the removal fail at a
// listing, a look, a rename and an unlink; a read-only file system and a full
// tmpfs make real ones. Each time the job goes on with the other items.
#include "test_util.h"

#include <platform/fs_syscalls.h>

#include <kdtest/forked.h>
#include <kdtest/skip.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>

#include <pthread.h>
#include <sys/resource.h>

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

namespace pfs = platform::fs;

namespace {

int count_lines(const corvo::wstring_list& lines, const corvo::wstring& prefix) {
    int n = 0;
    for (const auto& l : lines) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
}

}  // namespace

TEST(SystemErrors, FaultsInTheAnalysisAndTheRemovalAreLoggedWithTheirReasons) {
    struct row {
        const char* what;
        std::function<void(pfs::recording_syscalls&)> fault;
        std::int32_t rename_count;
        corvo::wstring detail;  // the WARNING line
        corvo::wstring error;   // the ERROR line
        std::string kept;       // the item the fault leaves in place (relative to chosen)
    } rows[] = {
        {"analysis: a listing",
         [](pfs::recording_syscalls& c) { c.fail(pfs::call::read_folder, EIO, 1); },  // the second: the subfolder's
         3, u"Failed to get directory listing.", u"Operation failed (Input/output error)", "sub/"},
        {"analysis: a look at an entry", [](pfs::recording_syscalls& c) { c.fail_on(pfs::call::statx, "sub", EACCES); },
         3, u"Failed to retrieve path details.", u"Access denied (Permission denied)", "sub"},
        {"removal: a look at the folder",
         [](pfs::recording_syscalls& c) { c.fail_on(pfs::call::statx, "sub", ENOMEM, 1); },  // after the analysis's
         3, u"Failed to remove path.", u"Operation failed (Cannot allocate memory)", "sub/"},
        {"removal: the listing that shows the folder empty",
         [](pfs::recording_syscalls& c) { c.fail(pfs::call::read_folder, EMFILE, 2); }, 3, u"Failed to remove path.",
         u"Operation failed (Too many open files)", "sub/"},
        {"removal: a rename", [](pfs::recording_syscalls& c) { c.fail_on(pfs::call::renameat2, "sub", EROFS); }, 3,
         u"Failed to remove path.", u"Operation failed (Read-only file system)", "sub/"},
        {"removal: an unlink", [](pfs::recording_syscalls& c) { c.fail_on(pfs::call::unlinkat, "sub", EBUSY); }, 0,
         u"Failed to remove path.", u"Busy error (Device or resource busy)", "sub/"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir t;
        const std::string chosen = t / "chosen";
        fs::create_directories(chosen + "/sub");
        write_text(chosen + "/f", "wiped anyway");
        pfs::recording_syscalls calls;
        r.fault(calls);
        kdengine e;
        job_options o;
        o.scheme = scheme_zero;
        o.rename_count = r.rename_count;
        corvo::wstring_list lines;
        {
            pfs::scoped_syscalls use(calls);
            lines = run_files_job(e, {chosen}, o);
        }
        EXPECT_EQ(e.state(), state_finished_warnings);
        EXPECT_TRUE(has_line(lines, u"WARNING: " + r.detail));
        EXPECT_TRUE(has_line(lines, u"ERROR: " + r.error));
        EXPECT_TRUE(has_line(lines, u"Path: " + W(chosen + "/" + r.kept)));
        EXPECT_EQ(count_lines(lines, u"ERROR: Access denied"), r.error.rfind(u"Access denied", 0) == 0 ? 1 : 0)
            << "no other failure reads as a permission problem";
        // The job went on: the file is gone, the item and its folder stay.
        EXPECT_FALSE(exists_nofollow(chosen + "/f"));
        EXPECT_TRUE(exists_nofollow(chosen + "/sub"));
        EXPECT_TRUE(has_line(lines, u"ERROR: Directory not empty"));
        job_status s;
        e.progress(s);
        EXPECT_EQ(s.removed, 1);
        EXPECT_EQ(s.failed, 2);
    }
}

TEST(SystemErrors, AReadOnlyFileSystemReadsAsItself) {
    std::string why;
    if (!private_mounts(why)) KD_FIXTURE_SKIP(why);
    temp_dir t;
    const std::string mnt = t / "mnt";
    fs::create_directories(mnt);
    loop_image image(t / "ext4.img", 8 << 20);
    if (!image.format_ext4(why) || !image.attach(why) || !image.mount(mnt, why)) KD_FIXTURE_SKIP(why);
    fs::create_directories(mnt + "/chosen/empty");
    write_text(mnt + "/chosen/f", std::string(5000, 'f'));
    write_text(mnt + "/lone", "lone");
    ASSERT_TRUE(image.unmount());
    ASSERT_TRUE(image.mount(mnt, why, true)) << why;

    {
        kdengine e;
        const auto lines = run_files_job(e, {mnt + "/chosen", mnt + "/lone"});
        EXPECT_EQ(e.state(), state_failed);
        const corvo::wstring erofs = u"ERROR: Operation failed (Read-only file system)";
        EXPECT_EQ(count_lines(lines, erofs), 3) << "the two files and the empty folder";
        EXPECT_TRUE(has_line(lines, u"WARNING: Failed to wipe file."));
        EXPECT_TRUE(has_line(lines, u"Path: " + W(mnt + "/chosen/f")));
        EXPECT_TRUE(has_line(lines, u"WARNING: Failed to remove path."));
        EXPECT_TRUE(has_line(lines, u"Path: " + W(mnt + "/chosen/empty/")));
        EXPECT_EQ(count_lines(lines, u"ERROR: Access denied"), 0);
    }
    {
        kdengine e;
        job_options o;
        o.type = job_clean_space;
        ASSERT_EQ(e.set_job(W(mnt + "/"), o, u"|"), err_ok);
        ASSERT_EQ(e.confirm_start(), err_ok);
        ASSERT_TRUE(wait_final(e));
        EXPECT_EQ(e.state(), state_failed);
        corvo::wstring_list lines;
        e.take_log(lines, true);
        EXPECT_TRUE(has_line(lines, u"ERROR: Operation failed (Read-only file system)"));
        EXPECT_EQ(count_lines(lines, u"ERROR: Access denied"), 0);
    }
    EXPECT_EQ(read_text(mnt + "/chosen/f"), std::string(5000, 'f'));
}

TEST(SystemErrors, AFullVolumeReadsAsItself) {
    // On a full volume a file with a hole is overwritten where it has data
    // only, which takes no new blocks; a write that finds no space fails
    // with no space, and says so.
    std::string why;
    if (!private_mounts(why)) KD_FIXTURE_SKIP(why);
    temp_dir t;
    const std::string mnt = t / "mnt";
    fs::create_directories(mnt);
    ASSERT_TRUE(mount_tmpfs(mnt, 1 << 20, why)) << why;
    fs::create_directories(mnt + "/chosen");
    write_text(mnt + "/chosen/whole", std::string(4096, 'w'));
    fs::resize_file(mnt + "/chosen/whole", 4096);
    std::ofstream(mnt + "/chosen/sparse").close();
    fs::resize_file(mnt + "/chosen/sparse", 256 * 1024);
    // Fill what is left.
    {
        std::ofstream fill(mnt + "/fill", std::ios::binary);
        const std::string block(4096, 'x');
        while (fill.write(block.data(), block.size()))
            ;
    }
    kdengine e;
    corvo::wstring_list lines;
    {
        // The file without a hole is the only one written to.
        pfs::recording_syscalls calls;
        calls.fail(pfs::call::pwrite, ENOSPC);
        pfs::scoped_syscalls use(calls);
        lines = run_files_job(e, {mnt + "/chosen"});
    }
    ::umount2(mnt.c_str(), MNT_DETACH);
    EXPECT_EQ(e.state(), state_finished_warnings);
    EXPECT_TRUE(has_line(lines, u"WARNING: Failed to wipe file."));
    EXPECT_TRUE(has_line(lines, u"ERROR: Operation failed (No space left on device)"));
    EXPECT_TRUE(has_line(lines, u"Path: " + W(mnt + "/chosen/whole")));
    EXPECT_EQ(count_lines(lines, u"ERROR: Access denied"), 0);
    job_status s;
    e.progress(s);
    EXPECT_EQ(s.removed, 1) << "the file with a hole was wiped and removed";
}

TEST(SystemErrors, EachJobHasItsOwnSerialNumber) {
    temp_dir t;
    write_text(t / "f", "x");
    kdengine e;
    job_status s;
    e.progress(s);
    EXPECT_EQ(s.serial, 0u) << "no job";
    job_options o;
    o.type = job_wipe_files;
    ASSERT_EQ(e.set_job(W(t / "f"), o, u"|"), err_ok);
    e.progress(s);
    const std::uint64_t first = s.serial;
    EXPECT_NE(first, 0u);
    ASSERT_EQ(e.confirm_start(), err_ok);
    ASSERT_TRUE(wait_final(e));
    e.progress(s);
    EXPECT_EQ(s.serial, first) << "the worker's records carry it too";
    e.reset();
    e.progress(s);
    EXPECT_EQ(s.serial, 0u);
    ASSERT_EQ(e.set_job(W(t / "g"), o, u"|"), err_ok);
    e.progress(s);
    EXPECT_GT(s.serial, first);
}

TEST(SystemErrors, TheFileSizeLimitFailsTheWorkersWriteAndLeavesOtherThreadsAlone) {
    // A write past RLIMIT_FSIZE fails with EFBIG and raises SIGXFSZ, whose
    // default action ends the process: the worker keeps it blocked for its
    // whole life (no mask calls per write), the process's handling and the
    // other threads' masks stay as they are.
    temp_dir t;
    const std::string chosen = t / "chosen";
    fs::create_directories(chosen);
    write_text(chosen + "/big", std::string(256 * 1024, 'b'));
    write_text(chosen + "/small", "s");
    kdtest::forked_child child;
    std::string why;
    ASSERT_TRUE(child.start(
        [&](kdtest::forked_child&) {
            ::signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{64 * 1024, 64 * 1024};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 9;
            const auto blocked_here = [] {
                sigset_t mask;
                ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
                return sigismember(&mask, SIGXFSZ) == 1;
            };
            std::atomic<int> worker_unblocked{0}, worker_blocked{0};
            int result = 0;
            {
                kdengine e;
                kdengine_test_peer(e).set_publish_observer(
                    [&](const job_status&) { ++(blocked_here() ? worker_blocked : worker_unblocked); });
                job_options o;
                o.scheme = scheme_zero;
                const auto lines = run_files_job(e, {chosen}, o);
                if (e.state() != state_finished_warnings) result |= 1;
                if (!has_line(lines, u"ERROR: Operation failed (File too large)")) result |= 2;
                if (!has_line(lines, u"Path: " + W(chosen + "/big"))) result |= 2;
            }
            if (worker_blocked == 0 || worker_unblocked != 0) result |= 4;
            sigset_t pending;
            ::sigpending(&pending);
            if (blocked_here() || sigismember(&pending, SIGXFSZ)) result |= 8;
            struct sigaction now {};
            ::sigaction(SIGXFSZ, nullptr, &now);
            if (now.sa_handler != SIG_DFL) result |= 16;
            return result;
        },
        why))
        << why;
    const auto status = child.wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << "1: the job's end, 2: its error line, 4: the worker's mask, 8: this thread's mask or a "
                             "signal left, 16: the process's handling; above 128: a signal ended it";
    EXPECT_EQ(read_text(chosen + "/big").substr(64 * 1024), std::string(192 * 1024, 'b'))
        << "nothing past the limit was written";
    EXPECT_FALSE(exists_nofollow(chosen + "/small"));
}
