// The files of one folder: each is overwritten and its data flushed on its
// own, while their renames go in rounds that share one sync of the folder.
// The guarantees stay those of a file wiped alone: every new name on the
// medium before the next and before the removal, a result and a log line per
// file, and an abort that leaves only the file it came in under its name.
#include "test_util.h"

#include <platform/fs_syscalls.h>

#include <algorithm>
#include <map>

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

namespace pfs = platform::fs;

namespace {

job_options zero_pass(std::int32_t rename_count = 3) {
    job_options o;
    o.type = job_wipe_files;
    o.scheme = scheme_zero;
    o.rename_count = rename_count;
    return o;
}

std::vector<std::string> sorted_names(const std::string& folder) {
    std::vector<std::string> names = list_names(folder);
    std::sort(names.begin(), names.end());
    return names;
}

std::string file_name(int n) {
    return (n < 10 ? "f0" : "f") + std::to_string(n);
}

}  // namespace

TEST(FolderFiles, TheFilesOfAFolderShareTheirSyncsAndEveryNameIsSyncedBeforeItsRemoval) {
    temp_dir t;
    const std::string chosen = t / "chosen";
    const int folders = 3, per_folder = 40;
    for (int d = 0; d < folders; ++d) {
        fs::create_directories(chosen + "/d" + std::to_string(d));
        for (int n = 0; n < per_folder; ++n)
            write_text(chosen + "/d" + std::to_string(d) + "/" + file_name(n), std::string(3000, 'S'));
    }
    pfs::recording_syscalls calls;
    kdengine e;
    {
        pfs::scoped_syscalls use(calls);
        run_files_job(e, {chosen}, zero_pass());
    }
    EXPECT_EQ(e.state(), state_finished);
    EXPECT_FALSE(exists_nofollow(chosen));
    job_status s;
    e.progress(s);
    EXPECT_EQ(s.removed, folders * per_folder + folders + 1);

    const int files = folders * per_folder;
    const std::size_t syncs = calls.count(pfs::call::fdatasync) + calls.count(pfs::call::fsync) +
                              calls.count(pfs::call::syncfs) + calls.count(pfs::call::journal_checkpoint);
    EXPECT_LE(static_cast<double>(syncs) / files, 1.5) << syncs << " syncs for " << files << " files";
    EXPECT_GE(calls.count(pfs::call::fdatasync), static_cast<std::size_t>(files)) << "every file's pass is flushed";

    // In each folder, no removal while a rename before it is not yet synced.
    std::map<int, bool> unsynced;
    int removals = 0;
    for (const auto& r : calls.records()) {
        if (r.what == pfs::call::renameat2 && r.result == 0) unsynced[r.fd] = true;
        if (r.what == pfs::call::fsync && r.result == 0) unsynced[r.fd] = false;
        if (r.what == pfs::call::unlinkat && r.result == 0) {
            ++removals;
            EXPECT_FALSE(unsynced[r.fd]) << "a removal before its folder's sync, call " << removals;
        }
    }
    EXPECT_EQ(removals, files + folders + 1);
}

TEST(FolderFiles, EachFileOfAFolderKeepsItsOwnResultAndLinesInOrder) {
    temp_dir t;
    const std::string chosen = t / "chosen";
    fs::create_directories(chosen);
    for (int n = 0; n < 8; ++n) write_text(chosen + "/" + file_name(n), std::string(3000, 'S'));
    pfs::recording_syscalls calls;
    calls.fail_on(pfs::call::openat, file_name(2), EIO);
    calls.fail_on(pfs::call::renameat2, file_name(5), EROFS);
    kdengine e;
    corvo::wstring_list lines;
    {
        pfs::scoped_syscalls use(calls);
        lines = run_files_job(e, {chosen}, zero_pass());
    }
    EXPECT_EQ(e.state(), state_finished_warnings);
    const auto at = [&lines](const corvo::wstring& line) {
        for (std::size_t k = 0; k < lines.size(); ++k)
            if (lines[k] == line) return static_cast<long>(k);
        return -1L;
    };
    const long two = at(u"Path: " + W(chosen + "/" + file_name(2)));
    const long five = at(u"Path: " + W(chosen + "/" + file_name(5)));
    ASSERT_GE(two, 2);
    ASSERT_GE(five, 2);
    EXPECT_LT(two, five) << "the lines come in the order of the files";
    EXPECT_EQ(lines[two - 2], u"WARNING: Failed to wipe file.");
    EXPECT_EQ(lines[two - 1], u"ERROR: Operation failed (Input/output error)");
    EXPECT_EQ(lines[five - 2], u"WARNING: The data was overwritten, but the name could not be removed.");
    EXPECT_EQ(lines[five - 1], u"ERROR: Operation failed (Read-only file system)");
    EXPECT_EQ(read_text(chosen + "/" + file_name(2)), std::string(3000, 'S'));
    EXPECT_EQ(read_text(chosen + "/" + file_name(5)), "") << "overwritten and emptied, only its name left";
    EXPECT_EQ(sorted_names(chosen), (std::vector<std::string>{file_name(2), file_name(5)}));
    job_status s;
    e.progress(s);
    EXPECT_EQ(s.removed, 6);
    EXPECT_EQ(s.failed, 3) << "the two files and their folder";
}

TEST(FolderFiles, AnAbortInAFolderRemovesTheFilesDoneBeforeIt) {
    atomic_clock clock(1700000000000ull, 10);
    corvo::scoped_clock use(clock);
    temp_dir t;
    const std::string chosen = t / "chosen";
    fs::create_directories(chosen);
    const std::size_t size = 1 << 20;
    for (const char* name : {"a", "b", "c", "d"}) write_text(chosen + "/" + name, std::string(size, 'D'));
    kdengine e;
    gate g;
    // In the middle of the third file.
    g.attach(e, [size](const job_status& s) { return s.state == state_wiping && s.bytes_done > 2 * size + size / 4; });
    ASSERT_EQ(e.set_job(W(chosen), zero_pass(), u"|"), err_ok);
    corvo::wstring_list lines;
    ASSERT_NO_FATAL_FAILURE(start_and_abort_at(e, g, lines));
    EXPECT_TRUE(has_line(lines, u"Total Wiped: 2"));
    // The folder's files go in the order it lists them: two gone, the third
    // partly overwritten under its name, the fourth untouched.
    const std::vector<std::string> left = sorted_names(chosen);
    ASSERT_EQ(left.size(), 2u);
    int partly = 0, untouched = 0;
    for (const auto& name : left) {
        const std::string text = read_text(chosen + "/" + name);
        ASSERT_EQ(text.size(), size);
        if (text == std::string(size, 'D')) {
            ++untouched;
            continue;
        }
        ++partly;
        EXPECT_NE(text.find('D'), std::string::npos) << "only partly";
        EXPECT_TRUE(has_line(lines, u"Partly Overwritten: " + W(chosen + "/" + name) + u" (left under its own name)"));
    }
    EXPECT_EQ(partly, 1);
    EXPECT_EQ(untouched, 1);
}
