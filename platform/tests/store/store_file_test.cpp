/*
 * Tests the store-file helpers. They check which temporary save names count as belonging to a
 * target, and that reads take only regular files within a size cap, with a distinct error for
 * every other case. They also check that replace writes the new file whole, keeps or sets its
 * mode, never goes through a link and leaves no extra names behind. The last test checks that
 * replace clears temporaries of killed saves but spares one whose flock is held, which
 * remove_stale_temporaries takes once the lock is gone.
 */
#include <platform/store_file.h>

#include <gtest/gtest.h>

#include <kdtest/files.h>
#include <kdtest/temp_dir.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace sf = platform::store_file;
using kdtest::list_names;
using kdtest::read_text;
using kdtest::temp_dir;
using kdtest::write_text;

namespace {

// Takes the vector by value and sorts the copy, so folder listings compare regardless of directory
// order.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(StoreFileNames, TemporaryNamesBelongToOneFile) {
    struct row {
        const char* name;
        const char* target;
        bool temporary;
    };
    // The true rows show the form: a dot, the whole target name, ".save-" and six letters or
    // digits.
    const row rows[] = {
        {".a.cfg.save-Ab3xY9", "a.cfg", true},
        {".a.cfg.save-Ab3xY", "a.cfg", false},    // too short
        {".a.cfg.save-Ab3xY90", "a.cfg", false},  // too long
        {".a.cfg.save-Ab3x.9", "a.cfg", false},   // not a letter or digit
        {"a.cfg.save-Ab3xY9", "a.cfg", false},    // not hidden
        {".b.cfg.save-Ab3xY9", "a.cfg", false},   // another file's
        {".a.cfg.save-Ab3xY9", "a", false},
        {"a.cfg.Ab3xY9", "a.cfg", false},  // the form of older versions is left alone
        {".HKCU.hive.save-000000", "HKCU.hive", true},
    };
    for (const auto& r : rows) EXPECT_EQ(sf::is_temporary_name(r.name, r.target), r.temporary) << r.name;
}

TEST(StoreFileRead, ReadsOnlyRegularFilesWithoutWaiting) {
    temp_dir dir;
    write_text(dir / "file", "content");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
    write_text(dir / "big", std::string(101, 'x'));
    struct row {
        const char* name;
        int result;
        const char* content;
    };
    // The cap passed is 100, so the 101-byte file is just over it.
    const row rows[] = {
        {"file", 0, "content"}, {"fifo", -EINVAL, ""}, {"folder", -EINVAL, ""},
        {"link", -ELOOP, ""},   {"big", -EFBIG, ""},   {"missing", -ENOENT, ""},
    };
    // In a child that a hang cannot take down with the test program.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::alarm(20);
        // Bit 1 marks a wrong result and bit 2 wrong content; the exit status carries both to the
        // parent.
        int bad = 0;
        for (const auto& r : rows) {
            // out starts non-empty, so each row also checks what read leaves in it, even on
            // failure.
            std::vector<std::uint8_t> out{1, 2, 3};
            if (sf::read(dir / r.name, 100, out) != r.result) bad |= 1;
            if (std::string(out.begin(), out.end()) != r.content) bad |= 2;
        }
        ::_exit(bad);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // If the alarm fires, the child dies by a signal instead of exiting, which WIFEXITED catches.
    ASSERT_TRUE(WIFEXITED(status)) << "a read waited on a FIFO";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StoreFileReplace, ReplacesWholeAndKeepsOrTakesTheMode) {
    temp_dir dir;
    write_text(dir / "outside", "precious");
    const std::string data = "new content";
    struct row {
        const char* name;
        const char* existing;  // nullptr, "file" or "link"
        bool keep_existing;
        int result;
        const char* content;
        mode_t mode;
    };
    // The mode passed is always 0600, and keep_existing decides whether the existing 0640
    // survives. In the link row, stat follows the link, so 0644 is the mode of outside.
    const row rows[] = {
        {"new file", nullptr, true, 0, "new content", 0600},
        {"existing file keeps its mode", "file", true, 0, "new content", 0640},
        {"existing file takes the given mode", "file", false, 0, "new content", 0600},
        {"a link is never replaced", "link", true, -EEXIST, "precious", 0644},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string target = dir / "target";
        ::unlink(target.c_str());
        if (r.existing && std::string(r.existing) == "file") {
            // Longer than the new data, so the content check shows the file was replaced whole,
            // not overwritten in place.
            write_text(target, "old content that is longer");
            ::chmod(target.c_str(), 0640);
        } else if (r.existing) {
            ASSERT_EQ(::symlink((dir / "outside").c_str(), target.c_str()), 0);
        }
        ::chmod((dir / "outside").c_str(), 0644);
        EXPECT_EQ(sf::replace(target, data.data(), data.size(), 0600, r.keep_existing), r.result);
        EXPECT_EQ(read_text(target), r.content);
        EXPECT_EQ(read_text(dir / "outside"), "precious");
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, r.mode);
        // Only outside and target remain, so the save leaves no temporary behind.
        EXPECT_EQ(sorted(list_names(dir.path())), (std::vector<std::string>{"outside", "target"}));
    }
    EXPECT_EQ(sf::replace(dir / "missing/x", data.data(), data.size(), 0600, true), -ENOENT);
}

// What a save killed half-way leaves, and what a save in progress elsewhere
// holds, seen by the next save of the same file.
TEST(StoreFileReplace, RemovesWhatKilledSavesLeftAndNothingElse) {
    temp_dir dir;
    const std::string target = dir / "KDura Main.cfg";
    write_text(target, "old");
    const std::vector<std::string> stale = {".KDura Main.cfg.save-a1B2c3", ".KDura Main.cfg.save-ZZZZZZ"};
    for (const auto& name : stale) write_text(dir / name, std::string(1000, 's'));
    const std::vector<std::string> kept = {
        ".KDura Main.cfg.save-live00",    // a save in progress: its lock is held
        ".KDura Window.cfg.save-a1B2c3",  // another file's
        "KDura Main.cfg.a1B2c3",          // not of this form
        ".KDura Main.cfg.save-folder",    // not a file
    };
    write_text(dir / kept[0], "being written");
    write_text(dir / kept[1], "other");
    write_text(dir / kept[2], "a user's file");
    ASSERT_EQ(::mkdir((dir / kept[3]).c_str(), 0700), 0);
    // O_RDONLY is enough for flock; the lock lasts until live is closed.
    const int live = ::open((dir / kept[0]).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    const std::string data = "new";
    ASSERT_EQ(sf::replace(target, data.data(), data.size(), 0600, true), 0);
    std::vector<std::string> expected = kept;
    expected.push_back("KDura Main.cfg");
    EXPECT_EQ(sorted(list_names(dir.path())), sorted(expected));
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(read_text(dir / kept[0]), "being written");

    // Once that save is gone too, its file is stale like the others.
    ::close(live);
    int removed = -1;
    EXPECT_EQ(sf::remove_stale_temporaries(target, &removed), 0);
    // The two stale temporaries already went with the earlier replace, so only the formerly locked
    // one is left to remove.
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(kdtest::exists_nofollow(dir / kept[0]));
    EXPECT_TRUE(kdtest::exists_nofollow(dir / kept[1]));
}

}  // namespace
