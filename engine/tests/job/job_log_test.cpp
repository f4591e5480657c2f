// The job log: line rules, warning and error blocks, totals and verdicts, and
// the whole log of a one-file job.
#include "test_util.h"

#include <algorithm>

#include <corvo/locale_info.h>

#include <platform/fs_at.h>
#include <platform/fs_syscalls.h>
#include <platform/volume.h>

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

namespace {

// Takes and empties the engine's log, so a second call returns only lines added since the first.
corvo::wstring_list take(kdengine& e) {
    corvo::wstring_list lines;
    e.take_log(lines, true);
    return lines;
}

// 45 dashes, the rule drawn above and below the job header and the verdict block.
const corvo::wstring sep(45, u'-');

// The notes a files job's log ends with on the file system that holds
// folder, in the order the log gives them.
// Skips the test where that file system may write an overwrite elsewhere:
// its job ends with a warning, not as the golden log does.
void notes_on(const std::string& folder, corvo::wstring_list& notes) {
    platform::unique_fd fd;
    // The helper returns void so that its ASSERTs can stop it; callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(platform::fs::open_folder_path(folder, fd), 0) << folder;
    bool in_place = false, journal = false, contents = false, names = false;
    ASSERT_EQ(platform::fs::overwrites_in_place(fd.get(), in_place), 0);
    // GTEST_SKIP here only leaves this helper, so the caller must check IsSkipped itself, as
    // OneFileJobGolden does.
    if (!in_place) GTEST_SKIP() << folder << " is on a file system that may write an overwrite elsewhere";
    ASSERT_EQ(platform::keeps_removed_names(fd.get(), names), 0);
    ASSERT_EQ(platform::keeps_journal(fd.get(), journal), 0);
    // The contents query is made only when the file system keeps a journal.
    if (journal) {
        ASSERT_EQ(platform::journals_file_contents(fd.get(), contents), 0);
    }
    // The names note comes first. The journal note follows, in its contents form or its plain form
    // but never both.
    if (names)
        notes.push_back(
            u"Note. This file system may keep removed names in the blocks of its folders; no overwrite "
            u"reaches them.");
    if (journal && contents)
        notes.push_back(
            u"Note. This file system keeps a journal, which may still hold recent copies of file contents "
            u"and of folder and file details (such as names); no overwrite reaches it.");
    else if (journal)
        notes.push_back(
            u"Note. This file system keeps a journal, which may still hold recent copies of folder and "
            u"file details (such as names); no overwrite reaches it.");
}

}  // namespace

TEST(JobLog, EmptyLinesNeverStartOrRepeat) {
    kdengine e;
    kdengine_test_peer peer(e);
    // The empty line at the very start is dropped, the blanks between "one" and "two" collapse
    // into a single one, and the trailing blank is kept once.
    peer.append_log({}, false);
    peer.append_log(u"one", true);
    peer.append_log({}, false);
    peer.append_log({}, true);
    peer.append_log(u"two", false);
    peer.append_log(u"three", false);
    peer.append_log({}, false);
    EXPECT_EQ(take(e), (corvo::wstring_list{u"one", u"", u"two", u"three", u""}));
}

// A warning, or an error with detail, opens with a blank line after "x". A bare error follows "x"
// directly. An error code with no text of its own still gives "ERROR: " with nothing after it.
TEST(JobLog, WarningAndErrorBlocks) {
    struct row {
        const char* what;
        std::function<void(kdengine_test_peer&)> call;
        corvo::wstring_list lines;
    } rows[] = {
        {"warning with path",
         [](kdengine_test_peer& p) { p.log_warning(u"careful", u"/p"); },
         {u"x", u"", u"WARNING: careful", u"Path: /p", u""}},
        {"warning without path",
         [](kdengine_test_peer& p) { p.log_warning(u"careful", {}); },
         {u"x", u"", u"WARNING: careful", u""}},
        {"error with detail and path",
         [](kdengine_test_peer& p) { p.log_error(err_access_denied, u"/p", u"Failed."); },
         {u"x", u"", u"WARNING: Failed.", u"ERROR: Access denied", u"Path: /p", u""}},
        {"bare error",
         [](kdengine_test_peer& p) { p.log_error(err_path_not_found, {}, {}); },
         {u"x", u"ERROR: Path not found", u""}},
        {"unknown code",
         [](kdengine_test_peer& p) { p.log_error(wipe_error::of_value(3), {}, {}); },
         {u"x", u"ERROR: ", u""}},
        {"the system's reason beside the code",
         [](kdengine_test_peer& p) {
             // An error made of a code and a system error number prints the system's message in
             // parentheses after the code's text.
             p.log_error({err_failed, EROFS}, u"/p", u"Failed.");
         },
         {u"x", u"", u"WARNING: Failed.", u"ERROR: Operation failed (Read-only file system)", u"Path: /p", u""}},
    };
    for (const auto& r : rows) {
        // A new engine for each row, so each expected list is the whole log: the single "x" line
        // and the row's lines.
        kdengine e;
        kdengine_test_peer peer(e);
        peer.append_log(u"x", false);
        r.call(peer);
        EXPECT_EQ(take(e), r.lines) << r.what;
    }
}

TEST(JobLog, TakeWithoutTakingLeavesTheLines) {
    kdengine e;
    kdengine_test_peer(e).append_log(u"a", false);  // the worker's line
    corvo::wstring_list copy;
    // Passing false copies the lines and leaves them in place. The take that follows still gets
    // "a" and empties the log, so the third take is empty.
    e.take_log(copy, false);
    EXPECT_EQ(copy, corvo::wstring_list{u"a"});
    EXPECT_EQ(take(e), corvo::wstring_list{u"a"});
    EXPECT_TRUE(take(e).empty());
}

TEST(JobLog, TotalsAndVerdicts) {
    struct row {
        const char* what;
        job_state state;
        wipe_error errors;
        bool abort_on_first_error;
        bool modified;
        corvo::wstring_list head;  // the lines before the verdict's separator
        corvo::wstring verdict;
    } rows[] = {
        {"finished",
         state_finished,
         err_ok,
         false,
         true,
         {u"TOTALS", u"Total Wiped: 3", u"Total Fails: 1", u""},
         u"FINISHED: All Done OK"},
        {"warnings with failures",
         state_finished_warnings,
         err_dir_not_empty | err_aborted | err_failed,
         false,
         true,
         {u"TOTALS", u"Total Wiped: 3", u"Total Fails: 1", u"", u"Summary of Failures", u"a. Directory not empty",
          u"b. Operation was aborted by the user", u"c. Operation failed", u""},
         u"FINISHED: Warning - Some tasks could not be performed."},
        {"failed on first error",
         state_failed,
         err_access_denied,
         true,
         true,
         {u"TOTALS", u"Total Wiped: 3", u"Total Fails: 1", u"", u"Summary of Failures", u"a. Access denied", u"",
          u"Note. This job was configured to abort on the first error.", u""},
         u"FAILED: The operation failed."},
        {"failed, nothing touched",
         state_failed,
         err_path_not_found,
         false,
         false,
         {u"TOTALS", u"Total Wiped: 3", u"Total Fails: 1", u"", u"Summary of Failures", u"a. Path not found", u"",
          u"Note. No files or directories were modified.", u""},
         u"FAILED: The operation failed."},
        {"aborted has no totals", state_aborted, err_aborted, false, true, {}, u"ABORTED: The operation was aborted."},
    };
    for (const auto& r : rows) {
        kdengine e;
        job_options opt;
        opt.type = job_wipe_files;
        opt.abort_on_first_error = r.abort_on_first_error;
        // log_totals reads the job's options, and the "abort on the first error" note depends on
        // them, so a job is set first.
        ASSERT_EQ(e.set_job(u"/x", opt, u"|"), err_ok);
        job_status s;
        s.state = r.state;
        s.errors = r.errors;
        s.wiped = 3;
        s.failed = 1;
        // end_time is in milliseconds; the expected Finish Time formats the same instant in
        // seconds.
        s.end_time = 1331000000000ull;
        // Passing false for modified adds the note that nothing was modified, as in the "failed,
        // nothing touched" row.
        kdengine_test_peer(e).log_totals(s, r.modified);
        corvo::wstring_list expected = r.head;
        expected.push_back(sep);
        expected.push_back(r.verdict);
        expected.push_back(u"Finish Time: " + corvo::locale_info::instance().format_time_w(1331000000, 4, true));
        expected.push_back(sep);
        expected.push_back(u"");
        EXPECT_EQ(take(e), expected) << r.what;
    }
}

TEST(JobLog, SummaryOfFailuresStopsAfterZ) {
    kdengine e;
    job_options opt;
    opt.type = job_wipe_files;
    ASSERT_EQ(e.set_job(u"/x", opt, u"|"), err_ok);
    job_status s;
    s.state = state_finished_warnings;
    // All 32 bits are set, but the summary has only 26 letters, a through z. Lines past z are not
    // written.
    s.errors = wipe_error::of_value(0xFFFFFFFFu);
    kdengine_test_peer(e).log_totals(s, true);
    const auto lines = take(e);
    int lettered = 0;
    for (const auto& l : lines)
        if (l.size() > 2 && l[1] == u'.' && l[2] == u' ') ++lettered;
    EXPECT_EQ(lettered, 26);
    EXPECT_TRUE(has_line(lines, u"z. "));  // bit 25 has no text of its own
    // The first lettered line carries the text of the lowest error set.
    EXPECT_TRUE(has_line(lines, u"a. Busy error"));
}

TEST(JobLog, OneFileJobGolden) {
    // The job runs on a tmpfs of its own where the test can mount one, so
    // that its log is the same whatever file system the temporary folder is
    // on; elsewhere the log ends with the notes of that file system.
    temp_dir t;
    corvo::wstring_list notes;
    std::string why;
    // The destructor detaches the tmpfs even when a failing ASSERT returns early. `where` stays
    // empty when no tmpfs was mounted.
    struct unmount_at_end {
        std::string where;
        ~unmount_at_end() {
            if (!where.empty()) ::umount2(where.c_str(), MNT_DETACH);
        }
    } unmount;
    // On its own tmpfs the log is expected to end with no notes; otherwise notes_on supplies what
    // this file system adds.
    if (private_mounts(why)) {
        ASSERT_TRUE(mount_tmpfs(t.path(), 1u << 20, why)) << why;
        unmount.where = t.path();
    } else {
        ASSERT_NO_FATAL_FAILURE(notes_on(t.path(), notes));
        // notes_on's skip only left the helper, so the test returns here itself.
        if (IsSkipped()) return;
    }
    const std::string file = t / "x.bin";
    write_text(file, "0123456789");
    kdengine e;
    job_options opt;
    opt.type = job_wipe_files;
    // The job runs start_analysis, waits for the waiting state, then confirms. That sequence
    // yields the "ANALYZING PATHS..." section and the "Waiting for user start..." line in the
    // golden log.
    ASSERT_EQ(e.set_job(W(file), opt, corvo::wstring(1, u'\0')), err_ok);
    ASSERT_EQ(e.start_analysis(), err_ok);
    ASSERT_TRUE(wait_state(e, state_waiting));
    ASSERT_EQ(e.confirm_start(), err_ok);
    ASSERT_TRUE(wait_final(e));
    EXPECT_EQ(e.state(), state_finished);
    auto lines = take(e);
    // Start and finish times change from run to run, so each non-empty time is replaced with
    // "<time>" before the comparison.
    for (auto& l : lines)
        for (const corvo::wstring key : {u"Start Time: ", u"Finish Time: "})
            if (l.compare(0, key.size(), key) == 0 && l.size() > key.size()) l = key + u"<time>";
    const corvo::wstring path = W(file);
    // The scheme is left at its default, which the log names "Random Overwrite (1 pass)".
    corvo::wstring_list golden = {
        sep,
        u"JOB TYPE: Wipe File(s)",
        u"LOCATION: " + path,
        sep,
        u"",
        u"ANALYZING PATHS...",
        u"File: " + path,
        u"",
        u"Analysis Complete",
        u"Total Paths: 1",
        u"Files: 1",
        u"Directories: 0",
        u"Inaccessible: 0",
        u"Approx Size: 10 bytes",
        u"",
        u"Waiting for user start...",
        u"",
        u"STARTING WIPE...",
        u"Overwrite Scheme: Random Overwrite (1 pass)",
        u"Start Time: <time>",
        u"",
        u"Wiping: " + path,
        u"",
        u"TOTALS",
        u"Total Wiped: 1",
        u"Total Fails: 0",
        u"",
        sep,
        u"FINISHED: All Done OK",
        u"Finish Time: <time>",
        sep,
        u"",
    };
    // A file system's notes stand between the wipe and the totals.
    if (!notes.empty()) {
        // The notes end with a blank line and go in just before "TOTALS".
        notes.push_back(u"");
        golden.insert(std::find(golden.begin(), golden.end(), u"TOTALS"), notes.begin(), notes.end());
    }
    EXPECT_EQ(lines, golden);
    EXPECT_FALSE(exists_nofollow(file));
}

TEST(JobLog, EachFailedJobPathIsNamedUnderItsError) {
    // In a job of several paths a job path's own lines ("Wiping: ",
    // "Removing: ") are not beside its error: every error line is followed
    // by the path of its item, a chosen file that fails and a chosen folder
    // that stays (its file failed) among them.
    temp_dir t;
    // `links` holds a file that does not fail, so this chosen folder is removed entirely. `stays`
    // keeps its failing file, so that folder remains.
    const std::string first = t / "first.txt", bad = t / "bad.txt", stays = t / "stays", links = t / "links";
    write_text(first, "data");
    write_text(bad, "data");
    fs::create_directories(stays);
    write_text(stays + "/inner", "data");
    fs::create_directories(links);
    write_text(links + "/f", "data");
    platform::fs::recording_syscalls calls;
    // Opening `bad.txt` or `inner` fails with EIO; every other file opens normally.
    for (const char* name : {"bad.txt", "inner"}) calls.fail_on(platform::fs::call::openat, name, EIO, 0, -1);
    kdengine e;
    corvo::wstring_list lines;
    {
        platform::fs::scoped_syscalls use(calls);
        lines = run_files_job(e, {first, bad, stays, links});
    }
    EXPECT_EQ(e.state(), state_finished_warnings);
    EXPECT_FALSE(exists_nofollow(links));
    // True only when the error line is directly followed by the Path line of that item.
    const auto named = [&lines](const corvo::wstring& error, const std::string& path) {
        for (std::size_t k = 0; k + 1 < lines.size(); ++k)
            if (lines[k] == error && lines[k + 1] == u"Path: " + W(path)) return true;
        return false;
    };
    const corvo::wstring io = u"ERROR: Operation failed (Input/output error)";
    EXPECT_TRUE(named(io, bad)) << "a chosen file";
    EXPECT_TRUE(named(io, stays + "/inner")) << "a file in a chosen folder";
    // The chosen folder that stays is named with a trailing slash.
    EXPECT_TRUE(named(u"ERROR: Directory not empty", stays + "/")) << "a chosen folder that stays";
    // No error line stands without its path.
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (lines[k].rfind(u"ERROR: ", 0) != 0) continue;
        // Every ERROR line must be followed by a Path line. This also fails for an ERROR on the
        // log's last line.
        EXPECT_TRUE(k + 1 < lines.size() && lines[k + 1].rfind(u"Path: ", 0) == 0) << N(lines[k]);
    }
}

TEST(JobLog, TimesComeFromTheClockInLocalText) {
    // The test expects Start and Finish Time to show the same second from this clock, formatted in
    // the locale's text.
    atomic_clock clock(1331000000000ull);
    corvo::scoped_clock use(clock);
    temp_dir t;
    write_text(t / "f", "x");
    kdengine e;
    const auto lines = run_files_job(e, {t / "f"});
    const corvo::wstring when = corvo::locale_info::instance().format_time_w(1331000000, 4, true);
    ASSERT_FALSE(when.empty());
    EXPECT_TRUE(has_line(lines, u"Start Time: " + when));
    EXPECT_TRUE(has_line(lines, u"Finish Time: " + when));
}
