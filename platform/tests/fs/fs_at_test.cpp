// The descriptor-relative module: listing, renames that never replace and
// reach the medium, removal by name, links never followed, the read-only lift,
// and faults injected through the seam on a chosen name.
#include <platform/fs_at.h>
#include <platform/fs_syscalls.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include <kdtest/files.h>
#include <kdtest/temp_dir.h>

namespace pfs = platform::fs;
using kdtest::temp_dir;
using platform::unique_fd;

namespace {

std::uint32_t mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFF;
}

}  // namespace

TEST(FsAt, SplitsPathsIntoFolderAndName) {
    struct row {
        std::string path, folder, name;
    } rows[] = {
        {"/a/b", "/a", "b"}, {"/a/b/", "/a", "b"}, {"b", ".", "b"},
        {"/b", "/", "b"},    {"/", "/", "."},      {"a\\b", ".", "a\\b"},
    };
    for (const auto& r : rows) {
        std::string folder, name;
        pfs::split_path(r.path, folder, name);
        EXPECT_EQ(folder, r.folder) << r.path;
        EXPECT_EQ(name, r.name) << r.path;
    }
}

TEST(FsAt, ListsEveryEntryAndTellsAnEmptyFolder) {
    temp_dir dir;
    kdtest::write_text(dir / "f", "x");
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_directory(dir / "empty");
    const std::string odd = "n\xff\xfe";
    kdtest::write_text(dir / odd, "y");
    unique_fd folder;
    ASSERT_EQ(pfs::open_folder_path(dir.path(), folder), 0);
    std::vector<std::string> names;
    ASSERT_EQ(pfs::list_folder(folder.get(), names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"empty", "f", odd, "sub"}));
    // Listed again from the start.
    ASSERT_EQ(pfs::list_folder(folder.get(), names), 0);
    EXPECT_EQ(names.size(), 4u);
    bool empty = false;
    ASSERT_EQ(pfs::is_empty_folder(folder.get(), "empty", empty), 0);
    EXPECT_TRUE(empty);
    kdtest::write_text(dir / "sub/x", "z");
    ASSERT_EQ(pfs::is_empty_folder(folder.get(), "sub", empty), 0);
    EXPECT_FALSE(empty);
    EXPECT_NE(pfs::is_empty_folder(folder.get(), "f", empty), 0);
}

TEST(FsAt, NeverFollowsALinkAtTheName) {
    temp_dir dir, outside;
    kdtest::write_text(outside / "keep", "k");
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "ln").c_str()), 0);
    unique_fd folder, through;
    ASSERT_EQ(pfs::open_folder_path(dir.path(), folder), 0);
    EXPECT_NE(pfs::open_folder(folder.get(), "ln", through), 0);
    EXPECT_FALSE(through.valid());
    EXPECT_NE(pfs::open_at(folder.get(), "ln", O_RDONLY, 0, through), 0);
    pfs::node_status st;
    ASSERT_EQ(pfs::status_at(folder.get(), "ln", st), 0);
    EXPECT_EQ(st.kind, pfs::node_kind::symlink);
    EXPECT_EQ(pfs::remove_at(folder.get(), "ln", false), 0);
    EXPECT_EQ(kdtest::read_text(outside / "keep"), "k");
}

TEST(FsAt, RenamesWithoutReplacing) {
    temp_dir dir;
    kdtest::write_text(dir / "a", "a");
    kdtest::write_text(dir / "b", "b");
    unique_fd folder;
    ASSERT_EQ(pfs::open_folder_path(dir.path(), folder), 0);
    pfs::recording_syscalls calls;
    pfs::scoped_syscalls use(calls);
    EXPECT_EQ(pfs::rename_at(folder.get(), "a", "b"), -EEXIST);
    EXPECT_EQ(kdtest::read_text(dir / "b"), "b");
    ASSERT_EQ(pfs::rename_at(folder.get(), "a", "c"), 0);
    EXPECT_EQ(kdtest::read_text(dir / "c"), "a");
    EXPECT_EQ(calls.names(pfs::call::renameat2), (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(pfs::remove_at(folder.get(), "c", false), 0);
    EXPECT_EQ(pfs::remove_at(folder.get(), "c", false), -ENOENT);
    EXPECT_EQ(pfs::remove_at(folder.get(), "", false), -ENOENT);
    EXPECT_EQ(pfs::rename_at(folder.get(), std::string("b\0x", 3), "d"), -ENOENT);
}

TEST(FsAt, ReadOnlyLiftRestoresTheModeAndRefusesAnotherFile) {
    temp_dir dir;
    kdtest::write_text(dir / "ro", "r");
    kdtest::write_text(dir / "other", "o");
    ASSERT_EQ(::chmod((dir / "ro").c_str(), 0444), 0);
    unique_fd folder;
    ASSERT_EQ(pfs::open_folder_path(dir.path(), folder), 0);
    pfs::node_status ro, other;
    ASSERT_EQ(pfs::status_at(folder.get(), "ro", ro), 0);
    ASSERT_EQ(pfs::status_at(folder.get(), "other", other), 0);
    {
        pfs::read_only_lift lift;
        ASSERT_EQ(lift.lift(folder.get(), "ro", ro.device, ro.inode), 0);
        EXPECT_EQ(mode_of(dir / "ro"), 0644u);
    }
    EXPECT_EQ(mode_of(dir / "ro"), 0444u);
    {
        pfs::read_only_lift lift;
        EXPECT_EQ(lift.lift(folder.get(), "other", ro.device, ro.inode), -ESTALE);
    }
    EXPECT_EQ(mode_of(dir / "other"), 0644u);
}

TEST(FsAt, FaultsHitTheChosenNameWithTheirOwnError) {
    temp_dir dir;
    kdtest::write_text(dir / "a", "a");
    kdtest::write_text(dir / "b", "b");
    unique_fd folder;
    ASSERT_EQ(pfs::open_folder_path(dir.path(), folder), 0);
    pfs::recording_syscalls calls;
    pfs::scoped_syscalls use(calls);
    calls.fail_on(pfs::call::statx, "b", EIO);
    calls.fail_on(pfs::call::unlinkat, "a", EROFS);
    calls.fail(pfs::call::read_folder, EMFILE);
    pfs::node_status st;
    EXPECT_EQ(pfs::status_at(folder.get(), "a", st), 0);
    EXPECT_EQ(pfs::status_at(folder.get(), "b", st), -EIO);
    EXPECT_EQ(pfs::status_at(folder.get(), "b", st), 0) << "once";
    EXPECT_EQ(pfs::remove_at(folder.get(), "b", false), 0);
    EXPECT_EQ(pfs::remove_at(folder.get(), "a", false), -EROFS);
    std::vector<std::string> names;
    EXPECT_EQ(pfs::list_folder(folder.get(), names), -EMFILE);
    EXPECT_EQ(calls.names(pfs::call::unlinkat), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(pfs::error_text(EROFS), "Read-only file system");
    EXPECT_EQ(pfs::error_text(-ENOSPC), "No space left on device");
}

TEST(FsAt, DescriptorsAreOwnedAndMoved) {
    temp_dir dir;
    pfs::recording_syscalls calls;
    pfs::scoped_syscalls use(calls);
    {
        unique_fd a;
        ASSERT_EQ(pfs::open_folder_path(dir.path(), a), 0);
        const int fd = a.get();
        unique_fd b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), fd);
        unique_fd c;
        ASSERT_EQ(pfs::duplicate(b.get(), c), 0);
        EXPECT_NE(c.get(), fd);
        c = std::move(b);
        EXPECT_EQ(c.get(), fd);
    }
    EXPECT_EQ(calls.count(pfs::call::close), 2u) << "the original and the copy, each closed once";
}
