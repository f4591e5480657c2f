// Whole jobs through the engine on temporary trees: states, data, names,
// abort, abort on the first error, failing items and pause.
#include "test_util.h"
#include <kdtest/skip.h>

#include <boost/thread/thread.hpp>

#include <engine/cleaner.h>

#include <platform/fs_syscalls.h>
#include <platform/volume.h>

#include <algorithm>
#include <map>
#include <sys/statvfs.h>
#include <sys/vfs.h>

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

namespace pfs = platform::fs;

namespace {

// A sleeper that never waits on the wall clock: it counts, lets the test
// thread see the count, and stays an interruption point.
class counting_sleeper {
public:
    // The count is raised in its own scope, so the lock is released before the notification; the
    // yield lets other threads run between the worker's back-to-back calls.
    void attach(kdengine& e) {
        kdengine_test_peer(e).set_sleeper([this](std::uint32_t) {
            {
                std::lock_guard<std::mutex> g(m_);
                ++calls_;
            }
            cv_.notify_all();
            boost::this_thread::interruption_point();
            std::this_thread::yield();
        });
    }
    // False after 20 seconds without n calls, so a worker that never sleeps fails the test instead
    // of hanging it; the predicate also counts calls made before the wait began.
    bool wait_calls(int n) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::seconds(20), [&] { return calls_ >= n; });
    }
    int calls() {
        std::lock_guard<std::mutex> g(m_);
        return calls_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int calls_ = 0;
};

// The defaults give a one-pass zero scheme that keeps going after an error.
job_options options(wipe_scheme scheme = scheme_zero, bool abort_on_first_error = false) {
    job_options o;
    o.type = job_wipe_files;
    o.scheme = scheme;
    o.abort_on_first_error = abort_on_first_error;
    return o;
}

// Every path is followed by a NUL, the last one too; set_job drops the trailing empty entry as it
// drops other empty ones, and a name may hold any other character, '|' included.
wipe_error set(kdengine& e, const std::vector<std::string>& paths, job_options o) {
    corvo::wstring text;
    for (const auto& p : paths) text += W(p) + u'\0';
    return e.set_job(text, o, corvo::wstring(1, u'\0'));
}

// A volume of its own for the free-space clean: a tmpfs on a temporary folder
// (inside the private mount namespace) holding one sentinel file; unmounted at
// the end even when the test stops early.
class clean_volume {
public:
    // MNT_DETACH unmounts lazily, so the unmount goes through even while a file of the volume is
    // still open; mounted_ stays false if the mount assertion failed.
    ~clean_volume() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    // Mounts size bytes and writes the sentinel (a fatal failure otherwise).
    void mount(std::uint64_t size) {
        // An ASSERT here leaves only this function, so callers wrap mount in
        // ASSERT_NO_FATAL_FAILURE to stop the test. The free space is read after the sentinel is
        // written: that is the state the volume must return to.
        std::string why;
        ASSERT_TRUE(mount_tmpfs(dir_.path(), size, why)) << why;
        mounted_ = true;
        write_text(dir_ / "keep", "sentinel");
        ASSERT_EQ(::statvfs(dir_.path().c_str(), &before_), 0);
    }
    // Only the sentinel is left, unchanged, and all the free space is back.
    void expect_no_trace() const {
        // The tree holds only the sentinel with its text, and f_bavail matches the count taken
        // after mounting, so neither a fill file or folder nor any of their blocks is left.
        EXPECT_EQ(list_tree(path()), std::vector<std::string>{dir_ / "keep"});
        EXPECT_EQ(read_text(dir_ / "keep"), "sentinel");
        struct statvfs after {};
        ASSERT_EQ(::statvfs(path().c_str(), &after), 0);
        EXPECT_EQ(after.f_bavail, before_.f_bavail);
    }
    const std::string& path() const { return dir_.path(); }
    // The free space before the job.
    const struct statvfs& before() const { return before_; }

private:
    temp_dir dir_;
    struct statvfs before_ {};
    bool mounted_ = false;
};

// What the file at path holds, read through a descriptor this process
// already has of it where there is one: another open of a file that a wipe
// holds would break the hold (and wait for it).
std::string read_as_held(const std::string& path) {
    // Each entry of /proc/self/fd is a link to what that descriptor has open; entries whose target
    // is not path, or whose link cannot be read, are skipped, which also passes over the
    // iterator's own descriptor.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) != path || ec) continue;
        const int fd = std::stoi(entry.path().filename().string());
        // pread reads from offset 0 without moving the descriptor's position, which the wipe may
        // be using; a short read shortens the text, and an error or zero bytes leaves it empty.
        std::string text(static_cast<std::size_t>(fs::file_size(path)), '\0');
        const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return text;
    }
    // No descriptor of this process has the file open, so an ordinary read is used.
    return read_text(path);
}

}  // namespace

TEST(EngineJobs, FileJobGoesThroughItsStatesAndLeavesNothing) {
    atomic_clock clock(1700000000000ull, 100);  // every checkpoint publishes
    corvo::scoped_clock use(clock);
    temp_dir t;
    const std::string root = t / "chosen";
    fs::create_directories(root + "/d/e");
    std::map<std::string, std::size_t> files = {
        {root + "/one", 10},      {root + "/two", 10},    {root + "/d/big", 200 * 1024 + 7},
        {root + "/d/e/small", 1}, {root + "/d/empty", 0},
    };
    for (const auto& [p, n] : files) write_text(p, std::string(n, 'M'));
    // An empty folder: it is one of the three folders removed, along with d and d/e.
    fs::create_directories(root + "/d/hollow");

    kdengine e;
    // The worker reports, at every publication while wiping, what each file
    // still holds under its own name.
    std::mutex m;
    std::map<std::string, std::string> last_seen;
    std::vector<job_state> states;
    // The observer runs on the worker at each publication, so the mutex guards what it writes;
    // states keeps a state only when it differs from the one before, so each run of equal
    // publications counts once.
    kdengine_test_peer(e).set_publish_observer([&](const job_status& s) {
        std::lock_guard<std::mutex> g(m);
        if (states.empty() || states.back() != s.state) states.push_back(s.state);
        // While wiping, each file still present is read through the wipe's own descriptor where
        // the process holds one.
        if (s.state == state_wiping)
            for (const auto& [p, n] : files)
                if (exists_nofollow(p)) last_seen[p] = read_as_held(p);
    });
    ASSERT_EQ(set(e, {root + "/one", root + "/two", root + "/d"}, options()), err_ok);
    EXPECT_EQ(e.state(), state_ready);
    ASSERT_EQ(e.start_analysis(), err_ok);
    ASSERT_TRUE(wait_state(e, state_waiting));
    ASSERT_EQ(e.confirm_start(), err_ok);
    ASSERT_TRUE(wait_final(e));
    EXPECT_EQ(e.state(), state_finished);
    EXPECT_EQ(states,
              (std::vector<job_state>{state_analysing, state_waiting, state_wiping, state_removing, state_finished}));
    for (const auto& [p, n] : files) {
        EXPECT_FALSE(exists_nofollow(p)) << p;
        // A file of a folder is emptied right after its passes, before its
        // folder's renames.
        if (n > 0) {
            EXPECT_TRUE(last_seen[p] == std::string(n, '\0') || last_seen[p].empty())
                << p << ": its last content was neither the pattern nor nothing";
        }
    }
    // The chosen folder holds the job paths without being one, so it alone is left.
    EXPECT_EQ(list_tree(t.path()), std::vector<std::string>{root});
    job_status s;
    e.progress(s);
    EXPECT_EQ(s.removed, 8);  // five files and three folders
    EXPECT_EQ(s.wiped, 8);
    EXPECT_EQ(s.errors, err_ok);
    // One zero pass writes each file once: 204807 + 10 + 10 + 1 + 0 = 204828 bytes.
    EXPECT_EQ(s.bytes_done, 200u * 1024 + 7 + 21);
    corvo::wstring_list lines;
    e.take_log(lines, true);
    EXPECT_TRUE(has_line(lines, u"Wiping: " + W(root + "/one")));
    EXPECT_TRUE(has_line(lines, u"Wiping: " + W(root + "/d/")));  // a folder is announced once
    EXPECT_TRUE(has_line(lines, u"REMOVING PATHS..."));
    EXPECT_TRUE(has_line(lines, u"Removing: " + W(root + "/d/")));
    EXPECT_TRUE(has_line(lines, u"FINISHED: All Done OK"));
}

// No folder is among the job paths, so no removal phase is logged, yet both files count as
// removed.
TEST(EngineJobs, TwoLooseFilesNeedNoRemovalPhase) {
    temp_dir t;
    write_text(t / "a", "0123456789");
    write_text(t / "b", "0123456789");
    kdengine e;
    const auto lines = run_files_job(e, {t / "a", t / "b"}, options(scheme_random));
    EXPECT_EQ(e.state(), state_finished);
    EXPECT_TRUE(has_line(lines, u"Wiping: " + W(t / "a")));
    EXPECT_TRUE(has_line(lines, u"Wiping: " + W(t / "b")));
    EXPECT_FALSE(has_line(lines, u"REMOVING PATHS..."));
    job_status s;
    e.progress(s);
    EXPECT_EQ(s.removed, 2);
    EXPECT_TRUE(list_tree(t.path()).empty());
}

TEST(EngineJobs, AbortWhileWaiting) {
    temp_dir t;
    write_text(t / "f", "keep me");
    kdengine e;
    ASSERT_EQ(set(e, {t / "f"}, options()), err_ok);
    ASSERT_EQ(e.start_analysis(), err_ok);
    ASSERT_TRUE(wait_state(e, state_waiting));
    // The abort comes while the worker waits for confirmation, before any write.
    EXPECT_EQ(e.abort(), err_ok);
    // The final state shows only once the verdict is in the log.
    const job_state now = e.state();
    EXPECT_TRUE(now == state_aborting || now == state_aborted);
    ASSERT_TRUE(wait_final(e));
    EXPECT_EQ(e.state(), state_aborted);
    corvo::wstring_list lines;
    e.take_log(lines, true);
    // The verdict is the fourth line from the end: three more lines follow it.
    EXPECT_EQ(lines.at(lines.size() - 4), u"ABORTED: The operation was aborted.");
    EXPECT_FALSE(has_line(lines, u"TOTALS"));
    EXPECT_FALSE(has_line(lines, u"STARTING WIPE..."));
    EXPECT_TRUE(has_line(lines, u"Note. No files or directories were modified."));
    job_status s;
    e.progress(s);
    // errors is a bit set: only the aborted bit is tested, not the whole value.
    EXPECT_TRUE(s.errors & err_aborted);
    EXPECT_EQ(read_text(t / "f"), "keep me");
    EXPECT_FALSE(e.is_paused());
    EXPECT_TRUE(e.is_aborted());
}

TEST(EngineJobs, AbortWhileWipingShowsAbortingThenAborted) {
    atomic_clock clock(1700000000000ull, 10);
    corvo::scoped_clock use(clock);
    temp_dir t;
    write_text(t / "a", std::string(1 << 20, 'A'));
    write_text(t / "b", std::string(1000, 'B'));
    kdengine e;
    gate g;
    // Holds the worker at its first publication in the wiping state with bytes already written, so
    // the abort arrives in the middle of a.
    g.attach(e, [](const job_status& s) { return s.state == state_wiping && s.bytes_done > 0; });
    ASSERT_EQ(set(e, {t / "a", t / "b"}, options()), err_ok);
    ASSERT_EQ(e.confirm_start(), err_ok);
    ASSERT_TRUE(g.wait_reached());
    EXPECT_EQ(e.abort(), err_ok);
    // The engine shows aborting at once, while the held worker has not yet acted on the abort.
    EXPECT_EQ(e.state(), state_aborting);
    g.release();
    ASSERT_TRUE(wait_final(e));
    EXPECT_EQ(e.state(), state_aborted);
    const auto states = g.states();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), state_aborted);
    EXPECT_EQ(std::count(states.begin(), states.end(), state_wiping), 1) << "4 is never published over 6";
    EXPECT_EQ(read_text(t / "b"), std::string(1000, 'B')) << "the item after the abort is untouched";
    corvo::wstring_list lines;
    e.take_log(lines, true);
    EXPECT_TRUE(has_line(lines, u"ABORTED: The operation was aborted."));
    // Unlike an abort while waiting, bytes were written here, so the log makes no claim that
    // nothing changed.
    EXPECT_FALSE(has_line(lines, u"Note. No files or directories were modified."));
}

TEST(EngineJobs, AbortWhileCleaningRemovesTheFillFiles) {
    std::string why;
    // The tmpfs needs the private mount namespace; without it the test is skipped.
    if (!private_mounts(why)) KD_FIXTURE_SKIP(why);
    atomic_clock clock(1700000000000ull, 10);
    corvo::scoped_clock use(clock);
    clean_volume t;
    ASSERT_NO_FATAL_FAILURE(t.mount(8 << 20));

    kdengine e;
    gate g;
    // More than 1 MiB written: the fill is well under way on the 8 MiB volume.
    g.attach(e, [](const job_status& s) { return s.state == state_wiping && s.bytes_done > (1u << 20); });
    job_options o;
    o.type = job_clean_space;
    o.scheme = scheme_zero;
    ASSERT_EQ(e.set_job(W(t.path() + "/"), o, u"|"), err_ok);
    ASSERT_EQ(e.confirm_start(), err_ok);
    ASSERT_TRUE(g.wait_reached());
    // The fill folder exists while the clean runs.
    bool folder_seen = false;
    // rfind from position 0 matches only at the start, so this asks whether any entry's name
    // begins with the prefix.
    for (const auto& p : list_tree(t.path())) folder_seen |= fs::path(p).filename().string().rfind("kdura_", 0) == 0;
    EXPECT_TRUE(folder_seen);
    EXPECT_EQ(e.abort(), err_ok);
    EXPECT_EQ(e.state(), state_aborting);
    g.release();
    ASSERT_TRUE(wait_final(e));
    EXPECT_EQ(e.state(), state_aborted);
    // After the abort the fill files and their folder are gone and the free space is whole again.
    t.expect_no_trace();
}

TEST(EngineJobs, CleanSpaceJobFillsAndLeavesNoTrace) {
    std::string why;
    if (!private_mounts(why)) KD_FIXTURE_SKIP(why);
    clean_volume t;
    // 4 MiB keeps the two passes of filling short.
    ASSERT_NO_FATAL_FAILURE(t.mount(4 << 20));
    kdengine e;
    job_options o;
    o.type = job_clean_space;
    o.scheme = scheme_gost;
    o.empty_recycle_bin = true;
    ASSERT_EQ(e.set_job(W(t.path() + "/"), o, u"|"), err_ok);
    ASSERT_EQ(e.confirm_start(), err_ok);
    ASSERT_TRUE(wait_final(e));
    EXPECT_EQ(e.state(), state_finished);
    corvo::wstring_list lines;
    e.take_log(lines, true);
    EXPECT_TRUE(has_line(lines, u"Volume: " + W(t.path() + "/")));
    EXPECT_TRUE(has_line(lines, u"Volumes: 1"));
    EXPECT_TRUE(has_line(lines, u"Empty Trash: OK"));
    EXPECT_TRUE(has_line(lines, u"Cleaning Volume: " + W(t.path())));
    EXPECT_TRUE(has_line(lines, u"Progress: 75%"));
    job_status s;
    e.progress(s);
    EXPECT_EQ(s.volumes, 1);
    // f_bavail counts blocks of f_frsize bytes, so free_before is their product; with about 4 MiB
    // free, the two passes together must write more than about 7.2 MiB, a tenth allowed as slack.
    const std::uint64_t free_before = static_cast<std::uint64_t>(t.before().f_bavail) * t.before().f_frsize;
    EXPECT_GT(s.bytes_done, 2 * free_before * 9 / 10) << "both passes covered nearly all the free space";
    t.expect_no_trace();
}

TEST(EngineJobs, DriveJobOverwritesEachVolume) {
    // Volume names map to image files that stand in for devices.
    struct images : platform::volume_resolver {
        std::map<std::string, std::string> map;
        // A volume not in the map gives an empty device path.
        std::string device_of(const std::string& v) override {
            const auto it = map.find(v);
            return it == map.end() ? std::string() : it->second;
        }
    } resolver;
    temp_dir t;
    const std::size_t size = 256 * 1024;
    resolver.map["/kdtest-volume-a"] = t / "a.img";
    resolver.map["/kdtest-volume-b"] = t / "b.img";
    write_text(t / "a.img", std::string(size, 'A'));
    write_text(t / "b.img", std::string(size, 'B'));
    // The resolver is process-wide: it is installed for the job and cleared once the job has
    // ended.
    platform::set_volume_resolver(&resolver);
    kdengine e;
    job_options o;
    o.type = job_wipe_drive;
    o.scheme = scheme_dod_e;
    // b is given first; the log lines below are checked by presence, not by order.
    ASSERT_EQ(e.set_job(u"/kdtest-volume-b|/kdtest-volume-a", o, u"|"), err_ok);
    ASSERT_EQ(e.confirm_start(), err_ok);
    ASSERT_TRUE(wait_final(e));
    platform::set_volume_resolver(nullptr);
    EXPECT_EQ(e.state(), state_finished);
    corvo::wstring_list lines;
    e.take_log(lines, true);
    EXPECT_TRUE(has_line(lines, u"Volume: /kdtest-volume-a"));
    EXPECT_TRUE(has_line(lines, u"Volumes: 2"));
    // Two images of 256 KiB each: 512 KB in all.
    EXPECT_TRUE(has_line(lines, u"Approx Size: 512 KB"));
    EXPECT_TRUE(has_line(lines, u"Wiping Volume: /kdtest-volume-b"));
    // The marks of 25, 50 and 75 % belong to the job: only the first volume logs them.
    int marks = 0, full = 0;
    for (const auto& l : lines) {
        marks += l == u"Progress: 25%" || l == u"Progress: 50%" || l == u"Progress: 75%";
        full += l == u"Progress: 100%";
    }
    EXPECT_EQ(marks, 3);
    // Each volume logs its own 100%.
    EXPECT_EQ(full, 2);
    // The last pass of the scheme is random: no byte of the old content is left in place.
    for (const char* img : {"a.img", "b.img"}) {
        const std::string data = read_text(t / img);
        ASSERT_EQ(data.size(), size) << img << " keeps its size";
        // No run of 64 of the image's old bytes may be left anywhere in it.
        EXPECT_EQ(data.find(std::string(64, img[0] == 'a' ? 'A' : 'B')), std::string::npos) << img;
    }
    job_status s;
    e.progress(s);
    // Two volumes, three passes each, 262144 bytes a pass: 1572864 bytes.
    EXPECT_EQ(s.bytes_done, 2u * 3 * size);
}

TEST(EngineJobs, AbortOnFirstErrorStopsTheJob) {
    temp_dir t;
    write_text(t / "a", "first");
    write_text(t / "b", "second");
    kdengine e;
    ASSERT_EQ(set(e, {t / "a", t / "b"}, options(scheme_zero, true)), err_ok);
    ASSERT_EQ(e.start_analysis(), err_ok);
    ASSERT_TRUE(wait_state(e, state_waiting));
    // "a" is no longer the file that was analysed: its wipe fails.
    replace_file(t / "a", "replacement");
    ASSERT_EQ(e.confirm_start(), err_ok);
    ASSERT_TRUE(wait_final(e));
    EXPECT_EQ(e.state(), state_failed);
    EXPECT_EQ(read_text(t / "a"), "replacement");
    EXPECT_EQ(read_text(t / "b"), "second") << "nothing after the first error is touched";
    corvo::wstring_list lines;
    e.take_log(lines, true);
    EXPECT_TRUE(has_line(lines, u"Note. This job was configured to abort on the first error."));
    EXPECT_TRUE(has_line(lines, u"ERROR: Access denied"));
    // The job stops before the removal phase, so that phase is never logged.
    EXPECT_FALSE(has_line(lines, u"REMOVING PATHS..."));
    EXPECT_TRUE(has_line(lines, u"FAILED: The operation failed."));
}

TEST(EngineJobs, FolderWithAFileThatCannotBeWiped) {
    struct row {
        bool with_good_file;
        job_state final;
    } rows[] = {{true, state_finished_warnings}, {false, state_failed}};
    for (const auto& r : rows) {
        temp_dir t;
        const std::string d = t / "d";
        fs::create_directories(d);
        write_text(d + "/bad", "b");
        if (r.with_good_file) write_text(d + "/good", "g");
        kdengine e;
        ASSERT_EQ(set(e, {d}, options()), err_ok);
        ASSERT_EQ(e.start_analysis(), err_ok);
        ASSERT_TRUE(wait_state(e, state_waiting));
        // Replacing bad after the analysis makes its wipe refuse it; bad then keeps d from being
        // removed.
        replace_file(d + "/bad", "other");
        ASSERT_EQ(e.confirm_start(), err_ok);
        ASSERT_TRUE(wait_final(e));
        EXPECT_EQ(e.state(), r.final);
        EXPECT_EQ(read_text(d + "/bad"), "other");
        EXPECT_FALSE(exists_nofollow(d + "/good"));
        corvo::wstring_list lines;
        e.take_log(lines, true);
        // Another file made under its name: told as a file replaced during its wipe.
        EXPECT_TRUE(has_line(lines, u"WARNING: The file was replaced during its wipe."));
        EXPECT_TRUE(has_line(lines, u"Path: " + W(d + "/bad")));
        EXPECT_TRUE(has_line(lines, u"ERROR: Directory not empty"));
        job_status s;
        e.progress(s);
        // Two failures, the file and its folder: access denied for bad, directory not empty for d.
        EXPECT_EQ(s.errors, err_access_denied | err_dir_not_empty);
        EXPECT_EQ(s.failed, 2);
        EXPECT_EQ(s.wiped, r.with_good_file ? 1 : 0);
        const job& j = kdengine_test_peer(e).job_record();
        EXPECT_TRUE(j.items.empty()) << "the job record is fresh after the job";
    }
}

TEST(EngineJobs, PauseHoldsTheBytesAndResumeFinishes) {
    atomic_clock clock(1700000000000ull, 10);
    corvo::scoped_clock use(clock);
    temp_dir t;
    // 2 MiB gives the wipe enough steps to be paused in the middle.
    write_text(t / "f", std::string(2 << 20, 'P'));
    kdengine e;
    counting_sleeper sleeper;
    sleeper.attach(e);
    gate g;
    g.attach(e, [](const job_status& s) { return s.state == state_wiping && s.bytes_done > 0; });
    ASSERT_EQ(set(e, {t / "f"}, options()), err_ok);
    ASSERT_EQ(e.confirm_start(), err_ok);
    ASSERT_TRUE(g.wait_reached());
    EXPECT_EQ(e.pause(), err_ok);
    // Paused while held at the gate; three sleeper calls after the release show the worker is
    // resting in the pause before the first sample is taken.
    const int before = sleeper.calls();
    g.release();
    ASSERT_TRUE(sleeper.wait_calls(before + 3));
    job_status s1, s2;
    e.progress(s1);
    // Seven more sleeps later the bytes must not have moved, and the file is not yet done.
    ASSERT_TRUE(sleeper.wait_calls(before + 10));
    e.progress(s2);
    EXPECT_EQ(s1.bytes_done, s2.bytes_done);
    EXPECT_LT(s2.bytes_done, 2u << 20);
    EXPECT_EQ(s2.state, state_wiping);
    EXPECT_TRUE(e.is_paused());
    EXPECT_EQ(e.resume(), err_ok);
    ASSERT_TRUE(wait_final(e));
    EXPECT_EQ(e.state(), state_finished);
    EXPECT_FALSE(exists_nofollow(t / "f"));
}

TEST(EngineJobs, ResetDuringAJobAbortsAndJoins) {
    temp_dir t;
    write_text(t / "f", "data");
    kdengine e;
    ASSERT_EQ(set(e, {t / "f"}, options()), err_ok);
    ASSERT_EQ(e.start_analysis(), err_ok);
    ASSERT_TRUE(wait_state(e, state_waiting));
    // reset aborts the waiting job and joins its worker before it returns, so on return the engine
    // is idle and not running.
    e.reset();
    EXPECT_EQ(e.state(), state_idle);
    EXPECT_FALSE(e.is_running());
    EXPECT_EQ(read_text(t / "f"), "data");
    ASSERT_EQ(set(e, {t / "f"}, options()), err_ok);
    EXPECT_EQ(e.state(), state_ready);
}

TEST(EngineJobs, DestroyingARunningEngineEndsQuietly) {
    temp_dir t;
    write_text(t / "f", "data");
    {
        // The engine leaves scope with its worker waiting for confirmation; the destructor must
        // end it without touching the file.
        kdengine e;
        ASSERT_EQ(set(e, {t / "f"}, options()), err_ok);
        ASSERT_EQ(e.start_analysis(), err_ok);
        ASSERT_TRUE(wait_state(e, state_waiting));
    }
    EXPECT_EQ(read_text(t / "f"), "data");
}

TEST(EngineJobs, ReadOnlyFileIsWipedAndItsModeRestoredOnFailure) {
    temp_dir t;
    write_text(t / "ro", "read only");
    ::chmod((t / "ro").c_str(), 0444);
    {
        kdengine e;
        const auto lines = run_files_job(e, {t / "ro"});
        EXPECT_EQ(e.state(), state_finished);
        // A read-only file is named with a warning but still wiped and removed, and the job ends
        // finished.
        EXPECT_TRUE(has_line(lines, u"WARNING: The following read-only file will be removed."));
        job_status s;
        e.progress(s);
        EXPECT_TRUE(s.warnings & warn_read_only);
        EXPECT_FALSE(exists_nofollow(t / "ro"));
    }
    // A read-only file that cannot be removed after its wipe gets its mode back.
    const std::string d = t / "locked";
    fs::create_directories(d);
    write_text(d + "/ro", "read only");
    ::chmod((d + "/ro").c_str(), 0444);
    // The folder refuses renames and removal (for root only the immutable
    // attribute does that).
    const bool immutable = is_root() && run_program({"chattr", "+i", d}) == 0;
    // Without root, a mode of 0555 takes the write right from the folder, which renames and
    // removals of its entries need.
    if (!immutable) ::chmod(d.c_str(), 0555);
    {
        kdengine e;
        run_files_job(e, {d + "/ro"});
        EXPECT_EQ(e.state(), state_failed);
    }
    // The folder is unlocked before the checks and before temp_dir removes the tree, which the
    // lock would block.
    if (immutable)
        run_program({"chattr", "-i", d});
    else
        ::chmod(d.c_str(), 0755);
    struct stat st {};
    ASSERT_EQ(::lstat((d + "/ro").c_str(), &st), 0);
    // The mode lifted for the wipe is 0444 again after the failed removal.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(read_text(d + "/ro"), "") << "overwritten and truncated before the removal failed";
}

TEST(EngineJobs, FinalStateIsPublishedWithTheVerdictInTheLog) {
    struct row {
        const char* what;
        bool file_exists;
        bool abort_while_waiting;
        job_state final;
        corvo::wstring verdict;
    } rows[] = {
        {"finished", true, false, state_finished, u"FINISHED: All Done OK"},
        {"failed", false, false, state_failed, u"FAILED: The operation failed."},
        {"aborted", true, true, state_aborted, u"ABORTED: The operation was aborted."},
    };
    for (const auto& r : rows) {
        temp_dir t;
        // Without the file the job fails; the other two rows differ only in confirming or
        // aborting.
        if (r.file_exists) write_text(t / "f", "x");
        kdengine e;
        std::mutex m;
        bool verdict_seen = false;
        job_state published = state_idle;
        // At the final publication the observer reads the log without taking it, as a poller
        // would, and records whether the verdict is already there with the last line empty.
        kdengine_test_peer(e).set_publish_observer([&](const job_status& s) {
            if (!is_final_state(s.state)) return;
            // What a poller that sees the final state finds in the log.
            corvo::wstring_list lines;
            e.take_log(lines, false);
            std::lock_guard<std::mutex> g(m);
            published = s.state;
            verdict_seen = has_line(lines, r.verdict) && lines.back().empty();
        });
        ASSERT_EQ(set(e, {t / "f"}, options()), err_ok);
        ASSERT_EQ(e.start_analysis(), err_ok);
        // A missing file may end the job in its analysis, so either waiting or a final state ends
        // the wait; only a waiting job is confirmed or aborted.
        ASSERT_TRUE(wait_until([&] { return e.state() == state_waiting || is_final_state(e.state()); }));
        if (e.state() == state_waiting) {
            if (r.abort_while_waiting)
                EXPECT_EQ(e.abort(), err_ok);
            else
                EXPECT_EQ(e.confirm_start(), err_ok);
        }
        ASSERT_TRUE(wait_final(e));
        std::lock_guard<std::mutex> g(m);
        EXPECT_EQ(published, r.final) << r.what;
        EXPECT_TRUE(verdict_seen) << r.what;
    }
}

TEST(EngineJobs, DeepAndWideTreesAreWipedCompletely) {
    // More folders than the engine keeps descriptors for, and deeper than that.
    temp_dir t;
    const std::string root = t / "tree";
    std::string deep = root;
    // 80 nested levels under root, with one file at the bottom.
    for (int i = 0; i < 80; ++i) deep += "/level" + std::to_string(i);
    fs::create_directories(deep);
    write_text(deep + "/f", "deep");
    for (int i = 0; i < 80; ++i) {
        const std::string wide = root + "/wide" + std::to_string(i);
        fs::create_directories(wide);
        // Files go into wide19, wide39, wide59 and wide79.
        if (i % 20 == 19) write_text(wide + "/f", "wide");
    }
    kdengine e;
    counting_sleeper no_waits;  // the 2 ms pause before each folder
    no_waits.attach(e);
    job_options o = options();
    o.rename_count = 0;  // keeps the test quick: no synced renames
    run_files_job(e, {root}, o);
    EXPECT_EQ(e.state(), state_finished);
    job_status s;
    e.progress(s);
    // Root, 80 levels, 80 wide folders and 5 files: the deep one and four wide ones.
    EXPECT_EQ(s.removed, 1 + 80 + 80 + 5);
    EXPECT_FALSE(exists_nofollow(root));
}

TEST(EngineJobs, UnexpectedFailureEndsTheJobAsFailed) {
    // A job type the analysis does not know raises inside the worker.
    temp_dir t;
    write_text(t / "f", "keep");
    kdengine e;
    job_options o;
    // 7 is outside the job types the analysis handles; set_job still accepts it.
    o.type = static_cast<job_type>(7);
    ASSERT_EQ(e.set_job(W(t / "f"), o, u"|"), err_ok);
    ASSERT_EQ(e.confirm_start(), err_ok);
    ASSERT_TRUE(wait_final(e));
    EXPECT_EQ(e.state(), state_failed);
    job_status s;
    e.progress(s);
    // Only err_failed is set: no item error is reported.
    EXPECT_EQ(s.errors, err_failed);
    corvo::wstring_list lines;
    e.take_log(lines, true);
    EXPECT_TRUE(has_line(lines, u"a. Operation failed"));
    EXPECT_TRUE(has_line(lines, u"Note. No files or directories were modified."));
    EXPECT_TRUE(has_line(lines, u"FAILED: The operation failed."));
    EXPECT_EQ(read_text(t / "f"), "keep");
}

TEST(EngineJobs, AReadOnlyFileIsReadOnlyAgainBeforeItsFirstWrite) {
    // As a user without the right to write it, the file's mode refuses the
    // first open for writing: the mode is lifted through a descriptor of the
    // file, the file is opened, and the mode is back before a byte is written.
    temp_dir t;
    write_text(t / "ro", std::string(200 * 1024, 'R'));
    ASSERT_EQ(::chmod((t / "ro").c_str(), 0444), 0);
    pfs::recording_syscalls calls;
    // An open of ro fails with EACCES, as it would for a user whose mode forbids the write.
    calls.fail_on(pfs::call::openat, "ro", EACCES, 0, 1);
    kdengine e;
    {
        // The recording syscalls are in use only inside this scope, and the whole job runs within
        // it.
        pfs::scoped_syscalls use(calls);
        run_files_job(e, {t / "ro"});
    }
    EXPECT_EQ(e.state(), state_finished);
    EXPECT_FALSE(exists_nofollow(t / "ro"));
    std::vector<pfs::call> order;
    // Only mode changes and writes are kept, in call order: two fchmod calls must come before any
    // pwrite, and there is no third fchmod.
    for (const auto& r : calls.records())
        if (r.what == pfs::call::fchmod || r.what == pfs::call::pwrite) order.push_back(r.what);
    // At least the two mode changes and one write.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], pfs::call::fchmod) << "lifted";
    EXPECT_EQ(order[1], pfs::call::fchmod) << "restored before the first write";
    EXPECT_EQ(std::count(order.begin(), order.end(), pfs::call::fchmod), 2);
}

TEST(EngineJobs, ReadOnlyModeComesBackWhenTheWipeIsAborted) {
    atomic_clock clock(1700000000000ull, 10);
    corvo::scoped_clock use(clock);
    temp_dir t;
    // 1 MiB, so the abort comes while the file is only partly written.
    write_text(t / "ro", std::string(1 << 20, 'R'));
    ::chmod((t / "ro").c_str(), 0444);
    kdengine e;
    gate g;
    g.attach(e, [](const job_status& s) { return s.state == state_wiping && s.bytes_done > 0; });
    ASSERT_EQ(set(e, {t / "ro"}, options()), err_ok);
    ASSERT_EQ(e.confirm_start(), err_ok);
    ASSERT_TRUE(g.wait_reached());
    EXPECT_EQ(e.abort(), err_ok);
    g.release();
    ASSERT_TRUE(wait_final(e));
    EXPECT_EQ(e.state(), state_aborted);
    struct stat st {};
    ASSERT_EQ(::lstat((t / "ro").c_str(), &st), 0) << "an aborted wipe keeps the file";
    EXPECT_EQ(st.st_mode & 07777, 0444u) << "the file is read-only again";
}

TEST(EngineJobs, AnAbortGivesTheTotalsSoFarAndNamesTheFileItCameIn) {
    atomic_clock clock(1700000000000ull, 10);
    corvo::scoped_clock use(clock);
    temp_dir t;
    // Three files of 1 MiB; the gate fires past 1310720 bytes done, a quarter of the way into b.
    const std::size_t size = 1 << 20;
    for (const char* name : {"a", "b", "c"}) write_text(t / name, std::string(size, 'D'));
    kdengine e;
    gate g;
    // In the middle of the second file.
    g.attach(e, [size](const job_status& s) { return s.state == state_wiping && s.bytes_done > size + size / 4; });
    ASSERT_EQ(set(e, {t / "a", t / "b", t / "c"}, options(scheme_zero)), err_ok);
    corvo::wstring_list lines;
    // A fatal failure inside the helper stops this test too.
    ASSERT_NO_FATAL_FAILURE(start_and_abort_at(e, g, lines));
    EXPECT_TRUE(has_line(lines, u"TOTALS"));
    EXPECT_TRUE(has_line(lines, u"Total Wiped: 1"));
    EXPECT_TRUE(has_line(lines, u"Total Fails: 0"));
    EXPECT_TRUE(has_line(lines, u"Partly Overwritten: " + W(t / "b") + u" (left under its own name)"));
    EXPECT_TRUE(has_line(lines, u"ABORTED: The operation was aborted."));
    EXPECT_FALSE(exists_nofollow(t / "a"));
    const std::string b = read_text(t / "b");
    EXPECT_EQ(b.size(), size);
    EXPECT_NE(b.find('\0'), std::string::npos) << "partly overwritten";
    EXPECT_NE(b.find('D'), std::string::npos) << "only partly";
    // c, after the abort, keeps every byte.
    EXPECT_EQ(read_text(t / "c"), std::string(size, 'D'));
}

TEST(EngineJobs, TotalsCountOnlyItemsThatWereDone) {
    // With abort on the first error the job stops early: an item that was
    // never reached is neither wiped nor failed in the totals.
    struct row {
        const char* what;
        std::vector<std::string> files;    // created before the job
        std::vector<std::string> paths;    // the job paths
        std::vector<std::string> swapped;  // replaced after the analysis
        std::vector<std::string> kept;     // must keep their content
        const char* wiped;
    } rows[] = {
        {"stopped in the analysis", {"a"}, {"a", "b"}, {}, {"a"}, "Total Wiped: 0"},
        {"stopped before the folder", {"d/x", "e"}, {"d", "e"}, {"e"}, {"d/x"}, "Total Wiped: 0"},
        {"one file done first", {"a", "b"}, {"a", "b"}, {"b"}, {}, "Total Wiped: 1"},
    };
    // Row one: b does not exist, so the analysis fails and a is never written. Row two: e,
    // replaced, fails and the job stops before d, so d/x keeps its text. Row three: a is wiped,
    // then the replaced b fails. Each row counts one fail.
    for (const auto& r : rows) {
        temp_dir t;
        for (const auto& f : r.files) {
            // The parent folder is made first for entries such as d/x.
            fs::create_directories(fs::path(t / f).parent_path());
            write_text(t / f, "content of " + f);
        }
        std::vector<std::string> paths;
        for (const auto& p : r.paths) paths.push_back(t / p);
        kdengine e;
        ASSERT_EQ(set(e, paths, options(scheme_zero, true)), err_ok);
        ASSERT_EQ(e.start_analysis(), err_ok);
        // A failed analysis ends the job without waiting; the swaps and the confirmation happen
        // only when it reaches waiting.
        ASSERT_TRUE(wait_until([&] { return e.state() == state_waiting || is_final_state(e.state()); }));
        if (e.state() == state_waiting) {
            for (const auto& f : r.swapped) replace_file(t / f, "replacement");
            ASSERT_EQ(e.confirm_start(), err_ok);
        }
        ASSERT_TRUE(wait_final(e));
        EXPECT_EQ(e.state(), state_failed) << r.what;
        corvo::wstring_list lines;
        e.take_log(lines, true);
        EXPECT_TRUE(has_line(lines, W(r.wiped))) << r.what;
        EXPECT_TRUE(has_line(lines, u"Total Fails: 1")) << r.what;
        for (const auto& f : r.kept) EXPECT_EQ(read_text(t / f), "content of " + f) << r.what;
    }
}

TEST(EngineJobs, JobPathGivenWithAndWithoutSeparatorIsWipedOnce) {
    temp_dir t;
    fs::create_directories(t / "d");
    write_text(t / "d/x", "folder file");
    write_text(t / "f", "loose file");
    kdengine e;
    // Each path is given twice, with and without a trailing slash.
    const auto lines = run_files_job(e, {t / "d", t / "d/", t / "f", t / "f/"});
    EXPECT_EQ(e.state(), state_finished);
    // A trailing slash on a file does not turn into a refused access.
    EXPECT_FALSE(has_line(lines, u"ERROR: Access denied"));
    job_status s;
    e.progress(s);
    // 3 paths: the folder, its file and the loose file, each counted once.
    EXPECT_EQ(s.total_paths, 3);
    EXPECT_EQ(s.wiped, 3);
    EXPECT_EQ(s.failed, 0);
    EXPECT_TRUE(list_tree(t.path()).empty());
}

TEST(EngineJobs, FileGoneBeforeItsWipeIsNotFound) {
    // A file deleted by someone else between the analysis and the wipe is
    // reported as not found; its folder, empty now, is still removed.
    temp_dir t;
    const std::string d = t / "d";
    fs::create_directories(d);
    write_text(d + "/gone", "g");
    write_text(d + "/kept", "k");
    kdengine e;
    ASSERT_EQ(set(e, {d}, options()), err_ok);
    ASSERT_EQ(e.start_analysis(), err_ok);
    ASSERT_TRUE(wait_state(e, state_waiting));
    // The file goes after the analysis and before the wipe starts.
    fs::remove(d + "/gone");
    ASSERT_EQ(e.confirm_start(), err_ok);
    ASSERT_TRUE(wait_final(e));
    // One missing file with the rest done ends with warnings, not as failed.
    EXPECT_EQ(e.state(), state_finished_warnings);
    corvo::wstring_list lines;
    e.take_log(lines, true);
    EXPECT_TRUE(has_line(lines, u"ERROR: Path not found"));
    EXPECT_FALSE(has_line(lines, u"ERROR: Access denied"));
    EXPECT_FALSE(exists_nofollow(d));
    job_status s;
    e.progress(s);
    EXPECT_EQ(s.errors, err_path_not_found);
    EXPECT_EQ(s.failed, 1);
}

TEST(EngineJobs, WhenOnlyTheRemovalFailsTheLogSaysTheDataWasOverwritten) {
    // The folder refuses renames and removal (for root only the immutable
    // attribute does that): the data is overwritten, the name stays.
    struct row {
        const char* what;
        bool file_is_job_path;
    } rows[] = {{"a chosen file", true}, {"a file inside a chosen folder", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir t;
        const std::string d = t / "locked";
        fs::create_directories(d);
        write_text(d + "/f", "secret");
        const bool immutable = is_root() && run_program({"chattr", "+i", d}) == 0;
        // As root only the immutable attribute locks the folder; where it cannot be set the test
        // is skipped.
        if (is_root() && !immutable)
            GTEST_SKIP() << "the file system of the temporary folder has no immutable attribute";
        if (!immutable) ::chmod(d.c_str(), 0555);
        corvo::wstring_list lines;
        {
            kdengine e;
            lines = run_files_job(e, {r.file_is_job_path ? d + "/f" : d});
            EXPECT_EQ(e.state(), state_failed) << "every item keeps its name";
        }
        if (immutable)
            run_program({"chattr", "-i", d});
        else
            ::chmod(d.c_str(), 0755);
        EXPECT_EQ(read_text(d + "/f"), "") << "overwritten and truncated before the removal failed";
        // The warning tells of overwritten data, and the plain wipe-failure warning is absent for
        // this item.
        EXPECT_TRUE(has_line(lines, u"WARNING: The data was overwritten, but the name could not be removed."));
        EXPECT_FALSE(has_line(lines, u"WARNING: Failed to wipe file."));
        EXPECT_TRUE(has_line(lines, u"Path: " + W(d + "/f"))) << "a job path's error names it too";
    }
}

namespace {

// A file system of a chosen type (fstatfs) whose hold on one file is refused
// with EAGAIN, as a network client without the server's backing refuses it,
// or as the system refuses it for a file open elsewhere.
class refused_hold : public pfs::syscalls {
public:
    // The f_type that fstatfs reports for every descriptor.
    unsigned long type = 0;
    // The inode whose write lease is refused.
    ino_t target = 0;
    // The real call fills out; only the type is replaced, and the real result is returned.
    int fstatfs(int fd, struct statfs& out) override {
        const int r = syscalls::fstatfs(fd, out);
        out.f_type = static_cast<decltype(out.f_type)>(type);
        return r;
    }
    // A write lease on the target inode fails with -EAGAIN; read leases, unlocks and leases on
    // other files go through to the real call.
    int set_lease(int fd, int lease) override {
        struct stat st {};
        if (lease == F_WRLCK && ::fstat(fd, &st) == 0 && st.st_ino == target) return -EAGAIN;
        return syscalls::set_lease(fd, lease);
    }
};

}  // namespace

TEST(EngineJobs, ARefusedHoldMeansNotHeldOnANetworkFileSystemAndOpenElsewhereOnALocalOne) {
    const corvo::wstring not_held =
        u"WARNING: The file could not be held against other programs during its wipe (Resource temporarily "
        u"unavailable); what one of them wrote into it meanwhile may stay on the disk.";
    struct row {
        const char* what;
        unsigned long type;
        bool network;
    } rows[] = {
        {"NFS", 0x6969, true},
        {"SMB2/3", 0xFE534D42, true},
        {"CIFS", 0xFF534D42, true},
        {"ext4", 0xEF53, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir t;
        write_text(t / "refused", "secret");
        write_text(t / "other", "other");
        refused_hold calls;
        calls.type = r.type;
        struct stat st {};
        ASSERT_EQ(::stat((t / "refused").c_str(), &st), 0);
        // The target is found by inode, so the refusal follows the file whatever name or
        // descriptor the wipe uses.
        calls.target = st.st_ino;
        kdengine e;
        corvo::wstring_list lines;
        {
            pfs::scoped_syscalls use(calls);
            // Both files are in one job, so the refusal on one must not stop the other.
            lines = run_files_job(e, {t / "refused", t / "other"}, options());
        }
        EXPECT_EQ(e.state(), state_finished_warnings) << "never All Done OK";
        EXPECT_FALSE(has_line(lines, u"FINISHED: All Done OK"));
        job_status s;
        e.progress(s);
        EXPECT_FALSE(exists_nofollow(t / "other")) << "the job goes on with the rest";
        bool named = false;
        // The warning counts as naming the file only when the very next line is the Path line of
        // refused.
        for (std::size_t k = 0; k + 1 < lines.size(); ++k)
            named = named || (lines[k] == not_held && lines[k + 1] == u"Path: " + W(t / "refused"));
        // On a network type the refusal means no hold is possible: the file is wiped anyway and
        // flagged not held. On a local type it means another program has the file open: the file
        // is left and the item fails.
        if (r.network) {
            EXPECT_FALSE(exists_nofollow(t / "refused")) << "wiped and removed";
            EXPECT_TRUE(named) << "named with the reason";
            EXPECT_TRUE(s.warnings.has(warn_not_held));
            EXPECT_EQ(s.errors, err_ok);
            EXPECT_FALSE(has_line(lines, u"WARNING: The file is open in another program."));
        } else {
            EXPECT_EQ(read_text(t / "refused"), "secret") << "open elsewhere: untouched";
            EXPECT_TRUE(has_line(lines, u"WARNING: The file is open in another program."));
            EXPECT_TRUE(has_line(lines, u"ERROR: Access denied"));
            EXPECT_FALSE(named);
            EXPECT_FALSE(s.warnings.has(warn_not_held));
            EXPECT_EQ(s.errors, err_access_denied);
        }
    }
}

TEST(EngineJobs, APauseOrAnAbortThatComesTooLateIsNotLeftHanging) {
    // A job of one loose file passes no checkpoint after it publishes the
    // removal state: a pause or an abort asked for there cannot act.
    struct row {
        const char* what;
        bool abort;
    } rows[] = {{"pause", false}, {"abort", true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir t;
        write_text(t / "f", "data");
        kdengine e;
        gate g;
        // Holds the worker where it publishes the removing state; the pause or abort is asked for
        // while it is held.
        g.attach(e, [](const job_status& s) { return s.state == state_removing; });
        ASSERT_EQ(set(e, {t / "f"}, options()), err_ok);
        ASSERT_EQ(e.confirm_start(), err_ok);
        ASSERT_TRUE(g.wait_reached());
        if (r.abort)
            EXPECT_EQ(e.abort(), err_ok);
        else
            EXPECT_EQ(e.pause(), err_ok);
        g.release();
        // wait_final returns, so neither request left the worker waiting.
        ASSERT_TRUE(wait_final(e));
        EXPECT_EQ(e.state(), state_finished) << "the job ended before either could act";
        EXPECT_FALSE(e.is_paused()) << "a pause that never took effect does not outlive the job";
        EXPECT_EQ(e.pause(), err_invalid_state) << "an ended job cannot be paused";
        corvo::wstring_list lines;
        e.take_log(lines, true);
        // Only the abort leaves a note; the pause leaves none.
        EXPECT_EQ(has_line(lines, u"Note. The job had finished before the abort could take effect."), r.abort);
        EXPECT_TRUE(has_line(lines, u"FINISHED: All Done OK"));
        EXPECT_FALSE(exists_nofollow(t / "f"));
    }
}
