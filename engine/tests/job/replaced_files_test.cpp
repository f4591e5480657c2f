// A file that another program puts in the place of a chosen one is never
// wiped or removed: made again under its name (with the number the chosen
// one freed, as ext4 and XFS give it), saved or renamed over one of its
// names at any step of its removal. The item fails as replaced, the other
// file stays whole, and the job never ends "All Done OK".
#include "test_util.h"

#include <kdtest/skip.h>

#include <platform/fs_syscalls.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

namespace {

const corvo::wstring replaced_line = u"WARNING: The file was replaced during its wipe.";

job_options wipe_options(std::int32_t renames) {
    job_options o;
    o.type = job_wipe_files;
    o.scheme = scheme_zero;
    o.rename_count = renames;
    return o;
}

// The disks a file's number is used again on.
struct disk {
    const char* what;
    bool xfs;
    unsigned inode_size;  // ext4: 0 is mkfs.ext4's own
    std::uint64_t size;
};
const disk disks[] = {
    {"ext4", false, 0, 64u << 20},
    {"ext4 with 128-byte inodes, which keep no birth time", false, 128, 64u << 20},
    {"XFS", true, 0, 320u << 20},
};

// The disk made in folder and mounted at folder/mnt (in the test's private
// mount namespace); null, with the reason, when it cannot be.
std::unique_ptr<loop_image> mounted_disk(const std::string& folder, const disk& d, std::string& why) {
    if (::mkdir((folder + "/mnt").c_str(), 0700) != 0) {
        why = "cannot make the mount point";
        return nullptr;
    }
    auto image = std::make_unique<loop_image>(folder + "/image", d.size);
    if (!(d.xfs ? image->format_xfs(why) : image->format_ext4(why, 0, {}, d.inode_size)) || !image->attach(why) ||
        !image->mount(folder + "/mnt", why))
        return nullptr;
    return image;
}

struct look {
    bool ok = false;
    std::uint64_t inode = 0;
    bool born = false;  // the file system keeps birth times
    struct statx_timestamp birth {};
};

look look_at(const std::string& path) {
    struct statx sx {};
    look l;
    l.ok = ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx) == 0;
    l.inode = sx.stx_ino;
    l.born = (sx.stx_mask & STATX_BTIME) != 0;
    l.birth = sx.stx_btime;
    return l;
}

// Another program removes path and makes a file of text under its name, as
// often as it takes until the new file has the number the old one freed
// (XFS takes it back once the freed inode is put back, which a sync of the
// file system does) and, where birth times are kept (at the file system's
// clock tick, a few ms), a later one: what a program gets that does it a
// moment later. False when the number never came back.
bool make_again(const std::string& path, const std::string& text, bool xfs) {
    const look old = look_at(path);
    if (!old.ok) return false;
    for (int tries = 0; tries < 20000; ++tries) {
        if (::unlink(path.c_str()) != 0) return false;
        if (xfs) {
            const int fd = ::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0 || ::syncfs(fd) != 0) return false;
            ::close(fd);
        }
        write_text(path, text);
        const look now = look_at(path);
        const bool later =
            !old.born || now.birth.tv_sec != old.birth.tv_sec || now.birth.tv_nsec != old.birth.tv_nsec;
        if (now.ok && now.inode == old.inode && later) return true;
    }
    return false;
}

bool all_done_ok(const std::vector<corvo::wstring>& lines) {
    return has_line(lines, u"FINISHED: All Done OK");
}

// The lines of the item at path that failed as replaced, in order: the
// reason, the error and the item's path (a chosen file's failure may have
// its path in the "Wiping: " line above it instead).
bool told_replaced(const std::vector<corvo::wstring>& lines, const std::string& path) {
    const corvo::wstring named = u"Path: " + W(path);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != replaced_line || lines[i + 1] != u"ERROR: Access denied") continue;
        if (i + 2 < lines.size() && lines[i + 2] == named) return true;
        if (has_line(lines, u"Wiping: " + W(path)) && (i + 2 == lines.size() || lines[i + 2].empty())) return true;
    }
    return false;
}

}  // namespace

TEST(ReplacedFiles, AChosenFileReplacedBeforeTheJobReachesItIsToldAsReplaced) {
    // Between the analysis and the start another file takes its name: the
    // reason is the same as when that happens during the wipe.
    struct row {
        const char* what;
        bool in_folder;
    } rows[] = {{"a chosen file", false}, {"a file of a chosen folder", true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir t;
        fs::create_directories(t / "d");
        const std::string file = r.in_folder ? t / "d/report.txt" : t / "report.txt";
        write_text(file, "chosen");
        write_text(t / "d/beside", "beside");
        kdengine e;
        corvo::wstring text = W(t / "d") + u'\0';
        if (!r.in_folder) text += W(file) + u'\0';
        ASSERT_EQ(e.set_job(text, wipe_options(3), corvo::wstring(1, u'\0')), err_ok);
        ASSERT_EQ(e.start_analysis(), err_ok);
        ASSERT_TRUE(wait_state(e, state_waiting));
        replace_file(file, "the other file");
        ASSERT_EQ(e.confirm_start(), err_ok);
        ASSERT_TRUE(wait_final(e));
        corvo::wstring_list lines;
        e.take_log(lines, true);
        EXPECT_FALSE(all_done_ok(lines));
        EXPECT_TRUE(told_replaced(lines, file));
        EXPECT_EQ(read_text(file), "the other file");
        EXPECT_FALSE(exists_nofollow(t / "d/beside")) << "the job goes on with the rest";
    }
}

TEST(ReplacedFiles, AFileMadeAgainWithTheNumberOfTheChosenOneIsNotWiped) {
    // Removed and made again under its name between the analysis and the
    // start: the new file has the number the analysis saw.
    struct row {
        const char* what;
        bool in_folder;
    } rows[] = {{"a chosen file", false}, {"a file of a chosen folder", true}};
    std::string why;
    if (!private_mounts(why)) KD_FIXTURE_SKIP(why);
    for (const disk& d : disks) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(d.what) + ", " + r.what);
            temp_dir t;
            const auto image = mounted_disk(t.path(), d, why);
            if (!image) KD_FIXTURE_SKIP(why);
            const std::string mnt = t / "mnt";
            fs::create_directories(mnt + "/d");
            const std::string file = r.in_folder ? mnt + "/d/report.txt" : mnt + "/report.txt";
            write_file(file, marker_bytes(64 * 1024, "qzchosenqz"), true);
            write_text(mnt + "/beside", "beside");
            kdengine e;
            corvo::wstring text;
            for (const std::string& p : {r.in_folder ? mnt + "/d" : file, mnt + "/beside"}) text += W(p) + u'\0';
            ASSERT_EQ(e.set_job(text, wipe_options(3), corvo::wstring(1, u'\0')), err_ok);
            ASSERT_EQ(e.start_analysis(), err_ok);
            ASSERT_TRUE(wait_state(e, state_waiting));
            ASSERT_TRUE(make_again(file, "the other file", d.xfs)) << "the number was not used again";
            ASSERT_EQ(e.confirm_start(), err_ok);
            ASSERT_TRUE(wait_final(e));
            corvo::wstring_list lines;
            e.take_log(lines, true);
            EXPECT_FALSE(all_done_ok(lines));
            EXPECT_TRUE(told_replaced(lines, file));
            EXPECT_EQ(read_text(file), "the other file");
            EXPECT_FALSE(exists_nofollow(mnt + "/beside")) << "the job goes on with the rest";
        }
    }
}

namespace {

// Another program that, once the job has removed a name of a file it
// wiped, removes the file's other name and makes a new file there, right
// before the job looks at that name (under the random name it may have
// taken by then: two chosen names of one folder are renamed together). The
// new file gets the number.
class name_taker : public platform::fs::syscalls {
public:
    std::string folder;  // where the other name is
    std::string name;    // the other name, as the job renames it
    bool xfs = false;
    bool armed = false;  // a name of the file was removed
    bool done = false;
    bool made = false;

    int unlinkat(int dir_fd, const char* n, int flags) override {
        const int r = syscalls::unlinkat(dir_fd, n, flags);
        if (r == 0 && flags == 0) armed = true;
        return r;
    }
    int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) override {
        const int r = syscalls::renameat2(from_dir, from, to_dir, to, flags);
        if (r == 0 && !armed && name == from) name = to;
        return r;
    }
    int statx(int dir_fd, const char* n, unsigned mask, struct statx& out) override {
        if (armed && !done && name == n) {
            done = true;
            made = make_again(folder + "/" + name, "the other file", xfs);
        }
        return syscalls::statx(dir_fd, n, mask, out);
    }
};

}  // namespace

TEST(ReplacedFiles, AFileMadeWithTheNumberOfAWipedOneUnderItsOtherNameIsNotRemoved) {
    // The file has two chosen names: once the first is gone, the other one
    // alone keeps it; a program removes that one too and makes a new file
    // under it, which takes the number the file freed.
    struct row {
        const char* what;
        std::string first, other;  // the names, below the disk
        std::vector<std::string> chosen;
    } rows[] = {
        {"two chosen names of one file", "a", "b", {"a", "b"}},
        {"a chosen file and its other name in a chosen folder", "a", "d/b", {"a", "d"}},
    };
    std::string why;
    if (!private_mounts(why)) KD_FIXTURE_SKIP(why);
    for (const disk& d : disks) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(d.what) + ", " + r.what);
            temp_dir t;
            const auto image = mounted_disk(t.path(), d, why);
            if (!image) KD_FIXTURE_SKIP(why);
            const std::string mnt = t / "mnt";
            fs::create_directories(mnt + "/d");
            write_file(mnt + "/" + r.first, marker_bytes(64 * 1024, "qzchosenqz"), true);
            ASSERT_EQ(::link((mnt + "/" + r.first).c_str(), (mnt + "/" + r.other).c_str()), 0);
            std::vector<std::string> paths;
            for (const auto& c : r.chosen) paths.push_back(mnt + "/" + c);
            name_taker other;
            other.folder = fs::path(mnt + "/" + r.other).parent_path();
            other.name = fs::path(r.other).filename();
            other.xfs = d.xfs;
            kdengine e;
            std::vector<corvo::wstring> lines;
            {
                platform::fs::scoped_syscalls use(other);
                lines = run_files_job(e, paths, wipe_options(3));
            }
            ASSERT_TRUE(other.made) << "the number was not used again";
            EXPECT_FALSE(all_done_ok(lines));
            EXPECT_TRUE(told_replaced(lines, mnt + "/" + r.other));
            EXPECT_EQ(read_text(mnt + "/" + r.other), "the other file");
            EXPECT_FALSE(exists_nofollow(mnt + "/" + r.first));
        }
    }
}

namespace {

// Another program that renames a file of its own over the name the wiped
// file has just taken, after the job's k-th rename of it (its next step is
// the next rename or, after the last, the removal), and then, if asked,
// takes the file's own name with a new file too.
class renaming_program : public platform::fs::syscalls {
public:
    std::string folder;  // of the wiped file
    std::string current;  // the wiped file's name there, as the job renames it
    std::string own;      // the other program's file
    int at = 1;           // after this rename of the file
    bool take_name = false;
    std::string original;  // the wiped file's own name
    int renames = 0;
    std::string over;  // the name the other file was renamed over
    bool failed = false;

    int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) override {
        const int r = syscalls::renameat2(from_dir, from, to_dir, to, flags);
        if (r != 0 || current != from) return r;
        current = to;
        if (++renames != at) return r;
        over = to;
        if (::rename(own.c_str(), (folder + "/" + over).c_str()) != 0) failed = true;
        if (take_name) write_text(folder + "/" + original, "a new file under the name");
        return r;
    }
};

}  // namespace

TEST(ReplacedFiles, AFileRenamedOverTheWipedOneAtAnyOfItsRenamesStaysWhole) {
    // Another user who may write the folder sees its random names (a
    // watcher of the folder shows them) and renames a file of their own
    // over one of them.
    struct row {
        const char* what;
        bool in_folder;  // a file of a chosen folder (renamed in rounds with the folder's), else a chosen file
        std::int32_t renames;
        int at;
        bool take_name;  // the file's own name is taken again meanwhile
    } rows[] = {
        {"a chosen file, at its first rename", false, 3, 1, false},
        {"a chosen file, at its second rename", false, 3, 2, false},
        {"a chosen file, at its last rename, before the removal", false, 3, 3, false},
        {"a chosen file without renames, at the move before the removal", false, 0, 1, false},
        {"a chosen file whose name is taken again", false, 3, 2, true},
        {"a file of a chosen folder, at its first rename", true, 3, 1, false},
        {"a file of a chosen folder, at its second rename", true, 3, 2, false},
        {"a file of a chosen folder, at its last rename, before the removal", true, 3, 3, false},
        {"a file of a chosen folder without renames, at the move before the removal", true, 0, 1, false},
        {"a file of a chosen folder whose name is taken again", true, 3, 3, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir t;
        fs::create_directories(t / "d");
        const std::string folder = r.in_folder ? t / "d" : t.path();
        const std::string file = folder + "/report.txt";
        write_text(file, "chosen");
        write_text(t / "d/beside", "beside");
        write_text(t / "theirs", "the other file");
        renaming_program other;
        other.folder = folder;
        other.current = other.original = "report.txt";
        other.own = t / "theirs";
        other.at = r.at;
        other.take_name = r.take_name;
        kdengine e;
        std::vector<corvo::wstring> lines;
        {
            platform::fs::scoped_syscalls use(other);
            lines = run_files_job(e, r.in_folder ? std::vector<std::string>{t / "d"}
                                                 : std::vector<std::string>{file, t / "d"},
                                  wipe_options(r.renames));
        }
        ASSERT_FALSE(other.over.empty()) << "the other program came to act";
        ASSERT_FALSE(other.failed);
        EXPECT_FALSE(all_done_ok(lines));
        EXPECT_TRUE(told_replaced(lines, file));
        if (r.take_name) {
            // Where it stays is named, with the item's path.
            const std::string left = folder + "/" + other.over;
            EXPECT_EQ(read_text(left), "the other file");
            EXPECT_EQ(read_text(file), "a new file under the name");
            const auto at = std::find(lines.begin(), lines.end(),
                                      u"WARNING: The other file is left under the name " + W(left) + u".");
            EXPECT_TRUE(at != lines.end() && at + 1 != lines.end() && at[1] == u"Path: " + W(file));
        } else {
            EXPECT_EQ(read_text(file), "the other file") << "it gets the name back";
            EXPECT_FALSE(exists_nofollow(folder + "/" + other.over));
        }
        EXPECT_FALSE(exists_nofollow(t / "d/beside")) << "the job goes on with the rest";
    }
}
