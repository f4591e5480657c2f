// The descriptor-relative module: listing, renames that never replace and
// reach the medium, removal by name, links never followed, the read-only lift,
// and faults injected through the seam on a chosen name.
#include <platform/fs_at.h>
#include <platform/fs_syscalls.h>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include <kdtest/files.h>
#include <kdtest/forked.h>
#include <kdtest/process.h>
#include <kdtest/temp_dir.h>

namespace pfs = platform::fs;
using kdtest::temp_dir;
using platform::unique_fd;

namespace {

// Reads the permission bits with lstat, so a link reports its own mode and not its target's. The
// 07777 mask keeps the setuid, setgid and sticky bits with rwx. The 0xFFFFFFFF result on failure
// lies outside any masked mode, so a failed lookup never equals an expected mode.
std::uint32_t mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFF;
}

}  // namespace

// Each row is traced through split_path. A trailing slash is dropped before splitting, so "/a/b/"
// gives "/a" and "b". A bare name gets "." as its folder. "/" alone splits into "/" and ".". A
// backslash is an ordinary byte of the name, not a separator.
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
    // A name with bytes outside ASCII, which the listing has to hand back byte for byte.
    const std::string odd = "n\xff\xfe";
    kdtest::write_text(dir / odd, "y");
    unique_fd folder;
    ASSERT_EQ(pfs::open_folder_path(dir.path(), folder), 0);
    std::vector<std::string> names;
    // list_folder gives no order, so the names are sorted before the comparison.
    ASSERT_EQ(pfs::list_folder(folder.get(), names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"empty", "f", odd, "sub"}));
    // Listed again from the start.
    ASSERT_EQ(pfs::list_folder(folder.get(), names), 0);
    // A count of 4 and not 8 shows that the second call replaces the vector's contents instead of
    // appending to it.
    EXPECT_EQ(names.size(), 4u);
    bool empty = false;
    // is_empty_folder looks up a name relative to the folder descriptor, the same as the other
    // *_at calls.
    ASSERT_EQ(pfs::is_empty_folder(folder.get(), "empty", empty), 0);
    EXPECT_TRUE(empty);
    kdtest::write_text(dir / "sub/x", "z");
    ASSERT_EQ(pfs::is_empty_folder(folder.get(), "sub", empty), 0);
    EXPECT_FALSE(empty);
    // Asked about a regular file, it reports an error instead of an answer.
    EXPECT_NE(pfs::is_empty_folder(folder.get(), "f", empty), 0);
}

TEST(FsAt, NeverFollowsALinkAtTheName) {
    temp_dir dir, outside;
    kdtest::write_text(outside / "keep", "k");
    // "ln" points at a folder outside dir, so any call that followed the link would reach "keep".
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "ln").c_str()), 0);
    unique_fd folder, through;
    ASSERT_EQ(pfs::open_folder_path(dir.path(), folder), 0);
    EXPECT_NE(pfs::open_folder(folder.get(), "ln", through), 0);
    // A refused open leaves the output descriptor invalid.
    EXPECT_FALSE(through.valid());
    EXPECT_NE(pfs::open_at(folder.get(), "ln", O_RDONLY, 0, through), 0);
    pfs::node_status st;
    // status_at describes the link entry itself, so its kind is symlink.
    ASSERT_EQ(pfs::status_at(folder.get(), "ln", st), 0);
    EXPECT_EQ(st.kind, pfs::node_kind::symlink);
    // Removing the name removes only the link; the check below shows the target's file survives.
    EXPECT_EQ(pfs::remove_at(folder.get(), "ln", false), 0);
    EXPECT_EQ(kdtest::read_text(outside / "keep"), "k");
}

TEST(FsAt, AFolderPathLeadsOnlyThroughLinksOfTheOwnersAllowed) {
    // Giving a link to another uid with lchown needs root.
    if (!kdtest::is_root()) GTEST_SKIP() << "needs root (links given to other users)";
    constexpr uid_t other = 4242, user = 4343;
    temp_dir t;
    std::filesystem::create_directories(t / "r/sub");
    std::filesystem::create_directory(t / "u");
    kdtest::write_text(t / "u/file", "f");
    // "other" is an absolute link owned by a foreign uid, "mine" is a relative link owned by the
    // allowed user, and "roots" is owned by root. "hop" is a root-owned link to the foreign link,
    // and "loop" points at itself.
    const struct {
        const char* name;
        std::string target;
        uid_t owner;
    } links[] = {
        {"other", t / "r", other}, {"mine", "../r", user}, {"roots", t / "r", 0},
        {"hop", "other", 0},       {"loop", "loop", 0},
    };
    for (const auto& l : links) {
        const std::string at = t / "u/" + l.name;
        ASSERT_EQ(::symlink(l.target.c_str(), at.c_str()), 0);
        // lchown changes the owner of the link itself, which is what the owner check inspects.
        ASSERT_EQ(::lchown(at.c_str(), l.owner, l.owner), 0);
    }
    // The default-constructed owners accept a link of any owner (the first row passes through
    // "other"). "only" accepts root and uid 4343.
    const pfs::link_owners any, only = pfs::link_owners::root_and(user);
    // Every link met on the walk is checked. "u/hop/sub" fails because the root-owned hop leads to
    // the foreign link. "u/other/../r" fails because the link is judged before ".." is applied.
    // "u/mine/../u/roots/./sub" goes t/r, then t, then through root's link, and ends at r/sub.
    const struct {
        std::string path;  // below t
        const pfs::link_owners& owners;
        int result;
        std::string folder;  // below t, the folder opened
    } rows[] = {
        {"u/other/sub", any, 0, "r/sub"},   {"u/other/sub", only, -EPERM, ""},
        {"u/other", only, -EPERM, ""},      {"u/hop/sub", only, -EPERM, ""},
        {"u/other/../r", only, -EPERM, ""}, {"u/roots/sub", only, 0, "r/sub"},
        {"u/mine/sub/", only, 0, "r/sub"},  {"u/mine/../u/roots/./sub", only, 0, "r/sub"},
        {"u/loop/sub", any, -ELOOP, ""},    {"u/file/sub", only, -ENOTDIR, ""},
        {"u/none/sub", only, -ENOENT, ""},
    };
    // The loop changes the working folder, so the original one is kept here and restored
    // afterwards.
    unique_fd home;
    ASSERT_EQ(pfs::open_folder_path(".", home), 0);
    for (const auto& r : rows) {
        // From "/", and from the working folder.
        for (const bool relative : {false, true}) {
            SCOPED_TRACE(r.path + (relative ? " from the working folder" : " from /"));
            // A relative path is resolved from t, and an absolute one is tried with "/" as the
            // working folder.
            ASSERT_EQ(::chdir(relative ? t.path().c_str() : "/"), 0);
            unique_fd folder;
            // The flag starts true so that every row shows whether the call wrote it. It must end
            // true exactly when the result is -EPERM.
            bool foreign = true;
            EXPECT_EQ(pfs::open_folder_path(relative ? r.path : t / r.path, folder, r.owners, &foreign), r.result);
            EXPECT_EQ(foreign, r.result == -EPERM);
            if (r.result != 0) {
                EXPECT_FALSE(folder.valid());
                continue;
            }
            struct stat got {
            }, want{};
            // The same inode and device prove that the descriptor opened r/sub and not some other
            // folder.
            ASSERT_EQ(::fstat(folder.get(), &got), 0);
            ASSERT_EQ(::stat((t / r.folder).c_str(), &want), 0);
            EXPECT_EQ(got.st_ino, want.st_ino);
            EXPECT_EQ(got.st_dev, want.st_dev);
            std::vector<std::string> names;
            // The descriptor must be usable for reading entries, not just for lookups.
            EXPECT_EQ(pfs::list_folder(folder.get(), names), 0) << "open for listing";
        }
    }
    ASSERT_EQ(::fchdir(home.get()), 0);
    // A link is read through the seam, and its failure is the path's.
    pfs::recording_syscalls calls;
    pfs::scoped_syscalls use(calls);
    // With readlinkat failing, a path that crosses "roots" has to return that call's error,
    // negated.
    calls.fail(pfs::call::readlinkat, EIO);
    unique_fd folder;
    EXPECT_EQ(pfs::open_folder_path(t / "u/roots/sub", folder, only), -EIO);
}

TEST(FsAt, RenamesWithoutReplacing) {
    temp_dir dir;
    kdtest::write_text(dir / "a", "a");
    kdtest::write_text(dir / "b", "b");
    unique_fd folder;
    ASSERT_EQ(pfs::open_folder_path(dir.path(), folder), 0);
    pfs::recording_syscalls calls;
    // The recorder is installed after the folder is opened, so it sees only the calls made below.
    pfs::scoped_syscalls use(calls);
    // The existing "b" is kept, and the call reports -EEXIST instead of replacing it.
    EXPECT_EQ(pfs::rename_at(folder.get(), "a", "b"), -EEXIST);
    EXPECT_EQ(kdtest::read_text(dir / "b"), "b");
    ASSERT_EQ(pfs::rename_at(folder.get(), "a", "c"), 0);
    EXPECT_EQ(kdtest::read_text(dir / "c"), "a");
    // Both attempts went through renameat2, the refused one included, and each is recorded by its
    // source name.
    EXPECT_EQ(calls.names(pfs::call::renameat2), (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(pfs::remove_at(folder.get(), "c", false), 0);
    EXPECT_EQ(pfs::remove_at(folder.get(), "c", false), -ENOENT);
    // An empty name is reported as missing.
    EXPECT_EQ(pfs::remove_at(folder.get(), "", false), -ENOENT);
    // The name holds three bytes with an embedded NUL. A name cut at the NUL would have renamed
    // "b" and returned 0, so -ENOENT shows that the whole name is used.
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
    // The statuses are taken first because lift checks the entry against an expected identity.
    ASSERT_EQ(pfs::status_at(folder.get(), "ro", ro), 0);
    ASSERT_EQ(pfs::status_at(folder.get(), "other", other), 0);
    {
        pfs::read_only_lift lift;
        // The lift adds the owner's write bit, turning 0444 into 0644.
        ASSERT_EQ(lift.lift(folder.get(), "ro", ro.id()), 0);
        EXPECT_EQ(mode_of(dir / "ro"), 0644u);
    }
    // Leaving the scope restored the mode, with no explicit restore call.
    EXPECT_EQ(mode_of(dir / "ro"), 0444u);
    {
        // A descriptor opened for writing while the mode is lifted keeps its
        // access after restore(): the file is read-only again at once.
        pfs::read_only_lift lift;
        ASSERT_EQ(lift.lift(folder.get(), "ro", ro.id()), 0);
        unique_fd writer;
        ASSERT_EQ(pfs::open_at(folder.get(), "ro", O_WRONLY, 0, writer), 0);
        EXPECT_EQ(lift.restore(), 0);
        EXPECT_EQ(mode_of(dir / "ro"), 0444u);
        // The write succeeds because access is checked when the descriptor is opened, not on each
        // write.
        EXPECT_EQ(::pwrite(writer.get(), "w", 1, 0), 1);
        // A second restore does nothing and still returns 0.
        EXPECT_EQ(lift.restore(), 0) << "once only";
    }
    EXPECT_EQ(mode_of(dir / "ro"), 0444u);
    // The one-byte write replaced "r", the only byte of the file.
    EXPECT_EQ(kdtest::read_text(dir / "ro"), "w");
    {
        pfs::read_only_lift lift;
        // The identity belongs to "ro", so lifting "other" with it is refused with -ESTALE, and
        // the check below shows the mode of "other" was left as it was.
        EXPECT_EQ(lift.lift(folder.get(), "other", ro.id()), -ESTALE);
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
    // fail_on limits a fault to one name, so a statx on "a" still goes through.
    calls.fail_on(pfs::call::statx, "b", EIO);
    calls.fail_on(pfs::call::unlinkat, "a", EROFS);
    // fail applies to every name. Here every folder read fails with EMFILE.
    calls.fail(pfs::call::read_folder, EMFILE);
    pfs::node_status st;
    EXPECT_EQ(pfs::status_at(folder.get(), "a", st), 0);
    EXPECT_EQ(pfs::status_at(folder.get(), "b", st), -EIO);
    // A named fault fires once; the same look succeeds the second time.
    EXPECT_EQ(pfs::status_at(folder.get(), "b", st), 0) << "once";
    // The unlink fault is on "a", so removing "b" still succeeds.
    EXPECT_EQ(pfs::remove_at(folder.get(), "b", false), 0);
    EXPECT_EQ(pfs::remove_at(folder.get(), "a", false), -EROFS);
    std::vector<std::string> names;
    EXPECT_EQ(pfs::list_folder(folder.get(), names), -EMFILE);
    // Both unlinkat calls are recorded in order, the failed one too.
    EXPECT_EQ(calls.names(pfs::call::unlinkat), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(pfs::error_text(EROFS), "Read-only file system");
    // error_text accepts an errno value of either sign and gives the same text.
    EXPECT_EQ(pfs::error_text(-ENOSPC), "No space left on device");
}

TEST(FsAt, DescriptorsAreOwnedAndMoved) {
    temp_dir dir;
    pfs::recording_syscalls calls;
    pfs::scoped_syscalls use(calls);
    {
        unique_fd a;
        ASSERT_EQ(pfs::open_folder_path(dir.path(), a), 0);
        // After this, the only closes that can be counted are those of a and its duplicate.
        calls.clear();  // the walk's own descriptors of the folders above are closed already
        const int fd = a.get();
        unique_fd b(std::move(a));
        // Moving out leaves the source invalid, so it closes nothing when destroyed.
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), fd);
        unique_fd c;
        ASSERT_EQ(pfs::duplicate(b.get(), c), 0);
        EXPECT_NE(c.get(), fd);
        // Move-assigning into c first closes the duplicate that c held, which is one of the two
        // counted closes.
        c = std::move(b);
        EXPECT_EQ(c.get(), fd);
    }
    // The second close is the original descriptor, closed when c leaves the scope.
    EXPECT_EQ(calls.count(pfs::call::close), 2u) << "the original and the copy, each closed once";
}

namespace {

// Answers fstatfs with a chosen file-system type.
class fake_statfs : public pfs::syscalls {
public:
    // The f_type value reported by each fstatfs call, set per row by the tests.
    unsigned long type = 0;
    int fstatfs(int, struct statfs& out) override {
        // The whole struct is zeroed, so only the type carries information.
        out = {};
        out.f_type = static_cast<decltype(out.f_type)>(type);
        return 0;
    }
};

}  // namespace

// Only the types marked true may report overwriting in place. The "unknown" row shows that a type
// the code does not recognise is answered false.
TEST(FsAt, OnlyFileSystemsKnownToOverwriteInPlaceAreTrusted) {
    struct row {
        const char* name;
        unsigned long magic;
        bool in_place;
    } rows[] = {
        {"ext2/3/4", 0xEF53, true},   {"XFS", 0x58465342, true},  {"FAT", 0x4d44, true},
        {"exFAT", 0x2011BAB0, true},  {"NTFS", 0x5346544e, true}, {"tmpfs", 0x01021994, true},
        {"btrfs", 0x9123683E, false}, {"ZFS", 0x2FC12FC1, false}, {"overlayfs", 0x794c7630, false},
        {"F2FS", 0xF2F52010, false},  {"NILFS2", 0x3434, false},  {"bcachefs", 0xca451a4e, false},
        {"FUSE", 0x65735546, false},  {"NFS", 0x6969, false},     {"unknown", 0x12345678, false},
    };
    temp_dir dir;
    unique_fd folder;
    ASSERT_EQ(pfs::open_folder_path(dir.path(), folder), 0);
    fake_statfs calls;
    pfs::scoped_syscalls use(calls);
    for (const auto& r : rows) {
        calls.type = r.magic;
        // The flag starts at the opposite of the expected value, so a call that never wrote it
        // would fail the check.
        bool in_place = !r.in_place;
        ASSERT_EQ(pfs::overwrites_in_place(folder.get(), in_place), 0) << r.name;
        EXPECT_EQ(in_place, r.in_place) << r.name;
    }
}

// Only the listed network types answer true. FUSE is answered false here, like the local file
// systems.
TEST(FsAt, NetworkFileSystemsAreToldByTheirType) {
    struct row {
        const char* name;
        unsigned long magic;
        bool network;
    } rows[] = {
        {"NFS", 0x6969, true},        {"SMB2/3", 0xFE534D42, true}, {"CIFS", 0xFF534D42, true},
        {"smbfs", 0x517B, true},      {"Ceph", 0x00c36400, true},   {"9p", 0x01021997, true},
        {"AFS", 0x5346414F, true},    {"ext2/3/4", 0xEF53, false},  {"XFS", 0x58465342, false},
        {"tmpfs", 0x01021994, false}, {"FUSE", 0x65735546, false},  {"btrfs", 0x9123683E, false},
    };
    temp_dir dir;
    unique_fd folder;
    ASSERT_EQ(pfs::open_folder_path(dir.path(), folder), 0);
    fake_statfs calls;
    pfs::scoped_syscalls use(calls);
    for (const auto& r : rows) {
        calls.type = r.magic;
        bool network = !r.network;
        ASSERT_EQ(pfs::on_network_file_system(folder.get(), network), 0) << r.name;
        EXPECT_EQ(network, r.network) << r.name;
    }
}

TEST(FsAt, WriteBehindStartsAndWaitsForTheRangeItIsGiven) {
    temp_dir dir;
    unique_fd folder, file;
    ASSERT_EQ(pfs::open_folder_path(dir.path(), folder), 0);
    ASSERT_EQ(pfs::open_at(folder.get(), "f", O_RDWR | O_CREAT, 0600, file), 0);
    // The data is written before the recorder is installed, so only the write-back calls are
    // recorded.
    ASSERT_EQ(::pwrite(file.get(), std::string(8192, 'x').data(), 8192, 0), 8192);
    pfs::recording_syscalls calls;
    pfs::scoped_syscalls use(calls);
    EXPECT_EQ(pfs::start_writeback(file.get(), 0, 4096), 0);
    EXPECT_EQ(pfs::wait_writeback(file.get(), 4096, 4096), 0);
    // A zero length makes no sync_range call, which is why exactly two records follow.
    EXPECT_EQ(pfs::start_writeback(file.get(), 0, 0), 0) << "an empty range asks nothing";
    const auto r = calls.records(pfs::call::sync_range);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].offset, 0);
    EXPECT_EQ(r[0].length, 4096);
    EXPECT_EQ(r[1].offset, 4096);
    EXPECT_EQ(r[1].length, 4096);
    calls.fail(pfs::call::sync_range, EIO);
    // The failure of sync_range comes back from wait_writeback as the negated errno.
    EXPECT_EQ(pfs::wait_writeback(file.get(), 0, 8192), -EIO) << "a failed write-back is reported";
}

namespace {

// A file's extents and data as a file system would tell them.
class fake_allocation : public pfs::syscalls {
public:
    // Each entry is a logical start, a length and FIEMAP flags, sorted by offset.
    std::vector<pfs::file_extent> extents;  // the whole map, in order
    int extents_error = 0;                  // FIEMAP fails with it
    std::vector<pfs::byte_range> data;      // what SEEK_DATA finds
    int seek_error = 0;                     // SEEK_DATA fails with it
    // Counts file_extents calls, so a test can tell that the map was read in more than one call.
    int looks = 0;

    // Returns the extents that overlap [offset, offset + length), at most room of them, the way a
    // FIEMAP call limited by its buffer would. The extents past room are left for a later call.
    int file_extents(int, std::uint64_t offset, std::uint64_t length, std::size_t room,
                     std::vector<pfs::file_extent>& out) override {
        out.clear();
        ++looks;
        // The error is handed back negated, as the real call would report it.
        if (extents_error) return -extents_error;
        for (const auto& e : extents)
            if (e.logical + e.length > offset && e.logical < offset + length && out.size() < room) out.push_back(e);
        return 0;
    }
    // Answers as lseek's SEEK_DATA and SEEK_HOLE would. With data {{0, 2k}}, seek_data(0, false)
    // gives 0 and seek_data(0, true) gives 2k. Past the last data range, a hole search gets an
    // offset 1 GiB further on, and a data search gets -ENXIO.
    long seek_data(int, std::int64_t offset, bool hole) override {
        if (seek_error) return -seek_error;
        const auto at = static_cast<std::uint64_t>(offset);
        for (const auto& d : data) {
            if (d.second <= at) continue;
            if (hole) return static_cast<long>(d.first > at ? at : d.second);
            return static_cast<long>(std::max(d.first, at));
        }
        return hole ? static_cast<long>(offset) + (1 << 30) : -ENXIO;
    }
};

}  // namespace

TEST(FsAt, AllocatedRangesAreEveryExtentWithinTheFile) {
    using ranges = std::vector<pfs::byte_range>;
    // Unwritten, delayed and inline extents each carry their own flags. LAST marks the final
    // extent of the map.
    const std::uint32_t unwritten = FIEMAP_EXTENT_UNWRITTEN, last = FIEMAP_EXTENT_LAST;
    const std::uint32_t delayed = FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_UNKNOWN;
    const std::uint32_t in_inode = FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_NOT_ALIGNED;
    const std::uint64_t k = 4096;
    struct row {
        const char* what;
        std::uint64_t size;
        std::vector<pfs::file_extent> extents;
        int extents_error;
        ranges data;  // by SEEK_DATA
        int result;
        // The first row shows that unwritten and delayed extents count as allocated even though
        // SEEK_DATA finds only [0, 2k). The inline extent, k long, is clipped to the size of 100
        // bytes. The preallocation from 6k meets the extent before it and is clipped to 8k, which
        // gives one range.
        ranges expected;
    } rows[] = {
        {"data, a zeroed or preallocated range and data waiting for its blocks",
         64 * k,
         {{0, 2 * k, 0}, {4 * k, 2 * k, unwritten}, {8 * k, k, delayed | last}},
         0,
         {{0, 2 * k}},
         0,
         {{0, 2 * k}, {4 * k, 6 * k}, {8 * k, 9 * k}}},
        {"extents that meet are one range",
         8 * k,
         {{0, 4 * k, 0}, {4 * k, 4 * k, unwritten | last}},
         0,
         {},
         0,
         {{0, 8 * k}}},
        {"data in the inode, up to the size", 100, {{0, k, in_inode | last}}, 0, {}, 0, {{0, 100}}},
        {"a preallocation beyond the end is not the file's",
         8 * k,
         {{0, 6 * k, 0}, {6 * k, 64 * k, unwritten | last}},
         0,
         {},
         0,
         {{0, 8 * k}}},
        {"no extent: a hole throughout", 64 * k, {}, 0, {}, 0, {}},
        {"no FIEMAP: what SEEK_DATA finds", 64 * k, {}, EOPNOTSUPP, {{4 * k, 8 * k}}, 0, {{4 * k, 8 * k}}},
        {"no such ioctl: what SEEK_DATA finds", 64 * k, {}, ENOTTY, {{4 * k, 8 * k}}, 0, {{4 * k, 8 * k}}},
        {"a failed look", 64 * k, {{0, k, last}}, EIO, {}, -EIO, {}},
    };
    temp_dir dir;
    unique_fd file;
    ASSERT_EQ(pfs::open_at(AT_FDCWD, dir / "f", O_RDWR | O_CREAT, 0600, file), 0);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fake_allocation calls;
        calls.extents = r.extents;
        calls.extents_error = r.extents_error;
        calls.data = r.data;
        pfs::scoped_syscalls use(calls);
        // The result vector is filled beforehand to show that it is replaced, and left empty when
        // the call fails, as in the EIO row.
        ranges got{{1, 2}};
        EXPECT_EQ(pfs::allocated_ranges(file.get(), r.size, got), r.result);
        EXPECT_EQ(got, r.expected);
    }

    // More extents than one look returns: looked at again from where the last ended.
    fake_allocation calls;
    ranges expected;
    // There are 1500 extents, each k long and 2k apart, so none meet and each becomes its own
    // range. Every other extent is unwritten.
    for (std::uint64_t n = 0; n < 1500; ++n) {
        calls.extents.push_back({n * 2 * k, k, n % 2 ? unwritten : 0u});
        expected.push_back({n * 2 * k, n * 2 * k + k});
    }
    calls.extents.back().flags |= last;
    pfs::scoped_syscalls use(calls);
    ranges got;
    ASSERT_EQ(pfs::allocated_ranges(file.get(), 3000 * k, got), 0);
    EXPECT_EQ(got, expected);
    // More than one look shows that the map was read again from where the previous batch ended.
    EXPECT_GT(calls.looks, 1);

    // A file system that tells neither: the whole file.
    calls.extents_error = EOPNOTSUPP;
    calls.seek_error = EINVAL;
    ASSERT_EQ(pfs::allocated_ranges(file.get(), 3000 * k, got), 0);
    EXPECT_EQ(got, (ranges{{0, 3000 * k}}));
}

TEST(FsAt, DescriptorRoomCountsWhatIsOpen) {
    std::size_t before = 0, after = 0;
    ASSERT_EQ(pfs::descriptor_room(before), 0);
    EXPECT_GT(before, 0u);
    temp_dir dir;
    unique_fd a, b;
    ASSERT_EQ(pfs::open_folder_path(dir.path(), a), 0);
    ASSERT_EQ(pfs::open_folder_path(dir.path(), b), 0);
    ASSERT_EQ(pfs::descriptor_room(after), 0);
    // Two open folders take exactly two descriptors from the room, which shows that
    // open_folder_path keeps none of its own open.
    EXPECT_EQ(after + 2, before);
}

TEST(FsAt, AHeldFileKeepsEveryOtherOpenOutAndABreakIsSeenWithoutASignal) {
    temp_dir t;
    const std::string file = t / "held";
    kdtest::write_text(file, "held");
    unique_fd folder;
    ASSERT_EQ(pfs::open_folder_path(t.path(), folder), 0);
    // Held in a child: a break told by SIGIO's default would end it.
    kdtest::forked_child holder;
    std::string why;
    ASSERT_TRUE(holder.start(
        [&](kdtest::forked_child& self) {
            unique_fd fd;
            // Each exit code from 10 to 15 names the step that failed in the child.
            if (pfs::open_at(folder.get(), "held", O_RDWR, 0, fd) != 0 || pfs::hold_file(fd.get()) != 0) return 10;
            bool held = false;
            // The holder's own renames and its descriptors' copies keep it.
            if (pfs::rename_at(folder.get(), "held", "renamed") != 0) return 11;
            unique_fd copy;
            if (pfs::duplicate(fd.get(), copy) != 0) return 12;
            // Only the duplicate is left open, and the hold has to survive through it.
            fd.reset();
            if (pfs::still_held(copy.get(), held) != 0 || !held) return 13;
            // Tells the test that the file is held, so the test's open comes only after the hold
            // is in place.
            self.tell('h');
            // Until the test's open breaks it.
            for (int i = 0; i < 20000 && pfs::still_held(copy.get(), held) == 0 && held; ++i) ::usleep(1000);
            if (held) return 14;
            // The break's signal interrupts nothing either.
            return ::usleep(20000) == 0 ? 0 : 15;
        },
        why))
        << why;
    ASSERT_EQ(holder.heard(std::chrono::seconds(30)), std::optional<char>('h'));
    // Another open is held back (here refused at once), and breaks the hold.
    const int other = ::open((t / "renamed").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // errno is saved before EXPECT_EQ, which could change it.
    const int err = errno;
    EXPECT_EQ(other, -1);
    EXPECT_EQ(err, EWOULDBLOCK);
    if (other >= 0) ::close(other);
    // An exit code of 0 means that the child saw the break and that its sleep was not interrupted.
    EXPECT_EQ(holder.wait_for(std::chrono::seconds(30)), 0);
}

TEST(FsAt, AFileOpenElsewhereForWritingCannotBeHeld) {
    temp_dir t;
    const std::string file = t / "busy";
    kdtest::write_text(file, "busy");
    const int writer = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    unique_fd folder, fd;
    ASSERT_EQ(pfs::open_folder_path(t.path(), folder), 0);
    ASSERT_EQ(pfs::open_at(folder.get(), "busy", O_RDWR, 0, fd), 0);
    // Another descriptor open for writing makes the hold fail with -EAGAIN.
    EXPECT_EQ(pfs::hold_file(fd.get()), -EAGAIN);
    ::close(writer);
    EXPECT_EQ(pfs::hold_file(fd.get()), 0) << "held once the other descriptor is gone";
    bool held = false;
    EXPECT_EQ(pfs::still_held(fd.get(), held), 0);
    EXPECT_TRUE(held);
}

TEST(FsAt, AttributesAreListedReplacedInPlaceAndRemoved) {
    temp_dir dir;
    const std::string path = dir / "f";
    kdtest::write_text(path, "data");
    // A 3012-byte value, large enough to check lengths and whole reads.
    const std::string origin(3012, 'o');
    if (::setxattr(path.c_str(), "user.origin", origin.data(), origin.size(), 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system takes no user attributes";
    ASSERT_EQ(::setxattr(path.c_str(), "user.note", "n", 1, 0), 0);
    platform::unique_fd fd;
    ASSERT_EQ(pfs::open_at(AT_FDCWD, path, O_RDONLY, 0, fd), 0);

    std::vector<std::string> names;
    ASSERT_EQ(pfs::attribute_names(fd.get(), names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"user.note", "user.origin"}));
    std::size_t length = 0;
    ASSERT_EQ(pfs::attribute_length(fd.get(), "user.origin", length), 0);
    EXPECT_EQ(length, origin.size());

    const std::vector<std::uint8_t> other(3012, 'x');
    ASSERT_EQ(pfs::replace_attribute(fd.get(), "user.origin", other), 0);
    char back[4096];
    // The buffer is larger than the value, so fgetxattr returns the full length.
    ASSERT_EQ(::fgetxattr(fd.get(), "user.origin", back, sizeof back), 3012);
    EXPECT_EQ(std::string(back, 3012), std::string(3012, 'x'));
    // A replacement never makes an attribute that is not there.
    EXPECT_EQ(pfs::replace_attribute(fd.get(), "user.absent", other), -ENODATA);
    EXPECT_EQ(pfs::attribute_length(fd.get(), "user.absent", length), -ENODATA);

    EXPECT_EQ(pfs::remove_attribute(fd.get(), "user.origin"), 0);
    // Removing again reports -ENODATA.
    EXPECT_EQ(pfs::remove_attribute(fd.get(), "user.origin"), -ENODATA);
    ASSERT_EQ(pfs::attribute_names(fd.get(), names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"user.note"});

    // A value read whole, and a removed one set again.
    std::vector<std::uint8_t> value;
    ASSERT_EQ(pfs::attribute_value(fd.get(), "user.note", value), 0);
    EXPECT_EQ(value, std::vector<std::uint8_t>{'n'});
    // The removed attribute cannot be read, but set_attribute creates it again, unlike
    // replace_attribute.
    EXPECT_EQ(pfs::attribute_value(fd.get(), "user.origin", value), -ENODATA);
    ASSERT_EQ(pfs::set_attribute(fd.get(), "user.origin", other), 0);
    ASSERT_EQ(pfs::attribute_value(fd.get(), "user.origin", value), 0);
    EXPECT_EQ(value, other);
}
