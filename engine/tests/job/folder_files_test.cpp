// The files of one folder, whether the folder was chosen or the files one by
// one: each is overwritten and its data flushed on its own, while their
// renames go in rounds that share one sync of the folder. The guarantees stay
// those of a file wiped alone: every new name on the medium before the next
// and before the removal, a result and a log line per file (for chosen files
// the very lines each would have had alone), and an abort that leaves only
// the file it came in under its name.
#include "test_util.h"
#include <kdtest/skip.h>

#include <platform/fs_at.h>
#include <platform/fs_syscalls.h>

#include <algorithm>
#include <functional>
#include <map>

#include <sys/xattr.h>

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

// The sum of the syncs of every kind.
std::size_t all_syncs(const pfs::recording_syscalls& calls) {
    return calls.count(pfs::call::fdatasync) + calls.count(pfs::call::fsync) + calls.count(pfs::call::syncfs) +
           calls.count(pfs::call::journal_checkpoint);
}

// Whether any removal in the records came while a rename in its folder (by
// the folder's descriptor) was not yet synced; removals counts them.
bool removal_before_its_sync(const pfs::recording_syscalls& calls, int& removals) {
    std::map<int, bool> unsynced;
    bool early = false;
    removals = 0;
    for (const auto& r : calls.records()) {
        if (r.what == pfs::call::renameat2 && r.result == 0) unsynced[r.fd] = true;
        if (r.what == pfs::call::fsync && r.result == 0) unsynced[r.fd] = false;
        if (r.what == pfs::call::unlinkat && r.result == 0) {
            ++removals;
            early = early || unsynced[r.fd];
        }
    }
    return early;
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

TEST(FolderFiles, FilesChosenOneByOneShareTheSyncsOfTheirFolder) {
    // Select all in two folders, and wipe: each job path comes on its own,
    // and a chosen folder stands among them.
    temp_dir t;
    const std::string chosen = t / "chosen";
    const int folders = 2, per_folder = 40;
    std::vector<std::string> paths;
    for (int d = 0; d < folders; ++d) {
        const std::string folder = chosen + "/d" + std::to_string(d);
        fs::create_directories(folder + "/" + file_name(20) + "sub");
        write_text(folder + "/" + file_name(20) + "sub/inner", std::string(3000, 'S'));
        paths.push_back(folder + "/" + file_name(20) + "sub");
        for (int n = 0; n < per_folder; ++n) {
            write_text(folder + "/" + file_name(n), std::string(3000, 'S'));
            paths.push_back(folder + "/" + file_name(n));
        }
    }
    pfs::recording_syscalls calls;
    kdengine e;
    {
        pfs::scoped_syscalls use(calls);
        run_files_job(e, paths, zero_pass());
    }
    EXPECT_EQ(e.state(), state_finished);
    for (int d = 0; d < folders; ++d) {
        EXPECT_EQ(list_names(chosen + "/d" + std::to_string(d)), std::vector<std::string>{});
    }
    job_status s;
    e.progress(s);
    EXPECT_EQ(s.removed, folders * (per_folder + 2));

    const int files = folders * (per_folder + 1);
    const std::size_t syncs = all_syncs(calls);
    EXPECT_LE(static_cast<double>(syncs) / files, 1.5) << syncs << " syncs for " << files << " files";
    EXPECT_GE(calls.count(pfs::call::fdatasync), static_cast<std::size_t>(files)) << "every file's pass is flushed";
    int removals = 0;
    EXPECT_FALSE(removal_before_its_sync(calls, removals)) << "a removal before its folder's sync";
    EXPECT_EQ(removals, files + folders);
}

TEST(FolderFiles, AJobThatStopsAtTheFirstErrorWipesChosenFilesOneAtATime) {
    // The removal of the second file fails: nothing after it is touched, so
    // the third file must not have been overwritten before that removal.
    temp_dir t;
    for (const char* name : {"a", "b", "c"}) write_text(t / name, std::string(3000, 'S'));
    pfs::recording_syscalls calls;
    calls.fail_on(pfs::call::renameat2, "b", EROFS, 0, -1);
    job_options o = zero_pass();
    o.abort_on_first_error = true;
    kdengine e;
    corvo::wstring_list lines;
    {
        pfs::scoped_syscalls use(calls);
        lines = run_files_job(e, {t / "a", t / "b", t / "c"}, o);
    }
    EXPECT_EQ(e.state(), state_failed);
    EXPECT_FALSE(exists_nofollow(t / "a"));
    EXPECT_EQ(read_text(t / "b"), "") << "overwritten and emptied, only its name left";
    EXPECT_EQ(read_text(t / "c"), std::string(3000, 'S')) << "nothing after the first error is touched";
    EXPECT_TRUE(has_line(lines, u"WARNING: The data was overwritten, but the name could not be removed."));
}

TEST(FolderFiles, AnAbortAmongChosenFilesRemovesTheFilesDoneBeforeItAndTellsEachInOrder) {
    // A clock slow enough that the files stay in one batch, whose lines wait.
    atomic_clock clock(1700000000000ull, 3);
    corvo::scoped_clock use(clock);
    temp_dir t;
    const std::size_t size = 1 << 20;
    std::vector<std::string> paths;
    for (const char* name : {"a", "b", "c", "d"}) {
        write_text(t / name, std::string(size, 'D'));
        paths.push_back(t / name);
    }
    kdengine e;
    gate g;
    // In the middle of the third file.
    g.attach(e, [size](const job_status& s) { return s.state == state_wiping && s.bytes_done > 2 * size + size / 4; });
    corvo::wstring text;
    for (const auto& p : paths) text += W(p) + u'\0';
    ASSERT_EQ(e.set_job(text, zero_pass(), corvo::wstring(1, u'\0')), err_ok);
    corvo::wstring_list lines;
    ASSERT_NO_FATAL_FAILURE(start_and_abort_at(e, g, lines));
    EXPECT_TRUE(has_line(lines, u"Total Wiped: 2"));
    EXPECT_EQ(sorted_names(t.path()), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(read_text(t / "d"), std::string(size, 'D'));
    EXPECT_NE(read_text(t / "c"), std::string(size, 'D'));
    EXPECT_TRUE(has_line(lines, u"Partly Overwritten: " + W(t / "c") + u" (left under its own name)"));
    // Each file that was reached has its line, in order, the last before the verdict.
    std::vector<corvo::wstring> wiping;
    for (const auto& l : lines)
        if (l.rfind(u"Wiping: ", 0) == 0) wiping.push_back(l);
    EXPECT_EQ(wiping, (std::vector<corvo::wstring>{u"Wiping: " + W(t / "a"), u"Wiping: " + W(t / "b"),
                                                   u"Wiping: " + W(t / "c")}));
}

namespace {

// What happens to chosen files of one folder during their wipe, by their
// names: an open that fails, a removal that is refused, a hold that is
// refused, a file saved over one, an attribute that cannot be removed, a
// file open elsewhere.
class chosen_faults : public pfs::recording_syscalls {
public:
    explicit chosen_faults(const std::string& folder) : folder_(folder) {
        fail_on(pfs::call::openat, "f02", EIO);
        fail_on(pfs::call::renameat2, "f03", EROFS, 0, -1);
        fail_on(pfs::call::remove_attribute, "user.note", EPERM, 0, -1);
        fail_on(pfs::call::openat, "f08", EAGAIN);
        struct stat st {};
        if (::stat((folder + "/f04").c_str(), &st) == 0) not_held_ = st.st_ino;
        if (::stat((folder + "/f05").c_str(), &st) == 0) saved_over_ = st.st_ino;
    }
    int set_lease(int fd, int type) override {
        if (type == F_WRLCK && inode_of(fd) == not_held_) return -EACCES;
        return recording_syscalls::set_lease(fd, type);
    }
    // Another program saves a new f05 over it once its pass is on the disk.
    int fdatasync(int fd) override {
        const int r = recording_syscalls::fdatasync(fd);
        if (!saved_ && inode_of(fd) == saved_over_) {
            saved_ = true;
            write_text(folder_ + "/f05.new", "saved");
            if (::rename((folder_ + "/f05.new").c_str(), (folder_ + "/f05").c_str()) != 0) return -EIO;
        }
        return r;
    }

private:
    static ino_t inode_of(int fd) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
    }
    std::string folder_;
    ino_t not_held_ = 0, saved_over_ = 0;
    bool saved_ = false;
};

// The lines of the wipe, from the first "Wiping: " line up to the removal
// of the job paths, the notes or the totals: one piece for each "Wiping: "
// line, without the blank lines it ends with (the log's own spacing, which
// depends on what comes next).
std::vector<corvo::wstring_list> wipe_pieces(const corvo::wstring_list& lines) {
    std::vector<corvo::wstring_list> out;
    for (const auto& l : lines) {
        if (l == u"REMOVING PATHS..." || l == u"TOTALS" || l.rfind(u"Note.", 0) == 0) break;
        if (l.rfind(u"Wiping: ", 0) == 0) out.emplace_back();
        if (!out.empty()) out.back().push_back(l);
    }
    for (auto& piece : out)
        while (!piece.empty() && piece.back().empty()) piece.pop_back();
    return out;
}

}  // namespace

TEST(FolderFiles, TheLogOfFilesChosenOneByOneIsLineForLineThatOfEachWipedAlone) {
    // On a file system with user attributes, the same everywhere: an ext4
    // image of the test's own.
    if (::geteuid() != 0) GTEST_SKIP() << "an ext4 image of the test's own needs root";
    temp_dir t;
    std::string why;
    const auto image = attached_image(t.path(), 64u << 20, {image_format::kind::ext4, 4096, {}}, why);
    if (!image) KD_FIXTURE_SKIP(why);
    const std::string mnt = t / "mnt";
    ASSERT_TRUE(image->mount(mnt, why)) << why;
    const std::string folder = mnt + "/d";
    // Among the files, a chosen folder and a file of another folder.
    const std::vector<std::string> names = {"f01", "f02",      "f03", "f04", "f045/", "f05",
                                            "f06", "f06d/g01", "f07", "f08", "f09"};
    const auto make_tree = [&] {
        remove_tree(folder);
        fs::create_directories(folder + "/f045");
        fs::create_directories(folder + "/f06d");
        write_text(folder + "/f045/inner", std::string(3000, 'S'));
        for (const auto& n : names)
            if (n.back() != '/') write_text(folder + "/" + n, std::string(3000, 'S'));
        const std::string note(24, 'n');
        ASSERT_EQ(::setxattr((folder + "/f06").c_str(), "user.note", note.data(), note.size(), 0), 0);
    };
    const auto run = [&](const std::vector<std::string>& chosen, corvo::wstring_list& lines, job_status& status) {
        std::vector<std::string> paths;
        for (const auto& n : chosen) paths.push_back(folder + "/" + n);
        chosen_faults calls(folder);
        kdengine e;
        {
            pfs::scoped_syscalls use(calls);
            lines = run_files_job(e, paths, zero_pass());
        }
        e.progress(status);
    };

    // Each alone, in the order of the job; the chosen folder's file comes
    // after every job path.
    ASSERT_NO_FATAL_FAILURE(make_tree());
    std::vector<corvo::wstring_list> alone, folder_pieces;
    for (const auto& n : names) {
        corvo::wstring_list lines;
        job_status status;
        run({n}, lines, status);
        const auto own = wipe_pieces(lines);
        auto& into = n.back() == '/' ? folder_pieces : alone;
        into.insert(into.end(), own.begin(), own.end());
    }
    alone.insert(alone.end(), folder_pieces.begin(), folder_pieces.end());
    ASSERT_EQ(alone.size(), names.size());

    ASSERT_NO_FATAL_FAILURE(make_tree());
    corvo::wstring_list together;
    job_status status;
    run(names, together, status);
    EXPECT_EQ(wipe_pieces(together), alone);
    // Every reason is there, each file with its own result.
    for (const corvo::wstring& line : corvo::wstring_list{
             u"ERROR: Operation failed (Input/output error)",
             u"WARNING: The data was overwritten, but the name could not be removed.",
             u"WARNING: The file was replaced during its wipe.", u"WARNING: The file is open in another program.",
             u"Path: " + W(folder + "/f04"), u"Path: " + W(folder + "/f06")})
        EXPECT_TRUE(has_line(together, line)) << N(line);
    EXPECT_EQ(status.failed, 4) << "f02, f03, f05 and f08";
    EXPECT_EQ(sorted_names(folder), (std::vector<std::string>{"f02", "f03", "f05", "f06d", "f08"}));
    EXPECT_EQ(read_text(folder + "/f05"), "saved");
}
