/*
 * Tests the path-based file calls: status reports that neither follow links nor open the node,
 * file identity when a removed file's inode number is used again, the read-only mode bits, and
 * move with and without replacing. It also covers removal by name, making a single directory,
 * mountinfo parsing with the mount lookup, volume facts, the choice of a private temporary folder
 * and the process's own paths. Every call returns 0 or a negated errno, and each test works in its
 * own temp_dir. The identity test needs private mounts and a loop image and is skipped when it
 * cannot get them.
 */
#include <platform/fs.h>
#include <platform/fs_at.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <kdtest/files.h>
#include <kdtest/mounts.h>
#include <kdtest/skip.h>
#include <kdtest/temp_dir.h>

namespace pfs = platform::fs;
using kdtest::read_text;
using kdtest::temp_dir;
using kdtest::write_text;

using kdtest::mode_of;

TEST(FsStatus, ReportsKindsWithoutFollowingOrOpening) {
    temp_dir dir;
    write_text(dir / "file", "12345");
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir / "sub").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    pfs::node_status st;
    // The size is the byte count of "12345", and a file inside the temporary folder is not a mount
    // root.
    ASSERT_EQ(pfs::status(dir / "file", st), 0);
    EXPECT_EQ(st.kind, pfs::node_kind::regular);
    EXPECT_EQ(st.size, 5u);
    EXPECT_FALSE(st.mount_root);

    ASSERT_EQ(pfs::status(dir / "sub", st), 0);
    EXPECT_EQ(st.kind, pfs::node_kind::directory);
    EXPECT_FALSE(st.mount_root);

    // The link to "sub" is reported as a link, not as the folder it points at.
    ASSERT_EQ(pfs::status(dir / "link", st), 0);
    EXPECT_EQ(st.kind, pfs::node_kind::symlink);

    ASSERT_EQ(pfs::status(dir / "fifo", st), 0);  // would block if it were opened
    EXPECT_EQ(st.kind, pfs::node_kind::other);

    EXPECT_EQ(pfs::status(dir / "missing", st), -ENOENT);
    // On failure the kind is still set, to missing, so callers can test the kind alone.
    EXPECT_EQ(st.kind, pfs::node_kind::missing);
    // An empty path is reported as missing.
    EXPECT_EQ(pfs::status("", st), -ENOENT);

    ASSERT_EQ(pfs::status("/", st), 0);
    // "/" is the root of a mount, which shows that mount_root is really computed.
    EXPECT_TRUE(st.mount_root);
}

namespace {

// A look at name in the folder and one through a descriptor of it.
void look_both_ways(int folder, const std::string& name, pfs::node_status& by_name, pfs::node_status& by_fd) {
    // The same entry is looked at by name and through a descriptor, so that the two stamps can be
    // compared.
    ASSERT_EQ(pfs::status_at(folder, name, by_name), 0);
    platform::unique_fd file;
    ASSERT_EQ(pfs::open_at(folder, name, O_RDONLY, 0, file), 0);
    ASSERT_EQ(pfs::status_of(file.get(), by_fd), 0);
}

}  // namespace

TEST(FsIdentity, AFileMadeAgainWithTheNumberOfARemovedOneIsAnotherFile) {
    struct row {
        const char* what;
        bool xfs;
        unsigned inode_size;  // ext4: 0 is the default
        std::uint64_t size;
        bool birth;  // the file system keeps birth times; else the generation tells
    } rows[] = {
        {"ext4", false, 0, 64u << 20, true},
        {"ext4 with 128-byte inodes, which keep no birth time", false, 128, 64u << 20, false},
        {"XFS", true, 0, 320u << 20, true},
    };
    std::string why;
    // Loop mounts need private mounts, and without them the whole test is skipped.
    if (!kdtest::private_mounts(why)) KD_FIXTURE_SKIP(why);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        const std::string mnt = dir / "mnt";
        ASSERT_EQ(::mkdir(mnt.c_str(), 0700), 0);
        kdtest::loop_image image(dir / "image", r.size);
        // A row is skipped when its image cannot be formatted or attached.
        if (!(r.xfs ? image.format_xfs(why) : image.format_ext4(why, 0, {}, r.inode_size)) || !image.attach(why))
            KD_FIXTURE_SKIP(why);
        ASSERT_TRUE(image.mount(mnt, why)) << why;
        platform::unique_fd folder;
        ASSERT_EQ(pfs::open_folder_path(mnt, folder), 0);
        write_text(mnt + "/f", "first");
        pfs::node_status first_by_name, first_by_fd;
        look_both_ways(folder.get(), "f", first_by_name, first_by_fd);
        // A file system keeps either birth times or generation numbers in the stamp, never both in
        // these rows.
        EXPECT_EQ(first_by_name.stamp.has_birth, r.birth);
        EXPECT_EQ(first_by_name.stamp.has_generation, !r.birth);
        EXPECT_TRUE(first_by_name.stamp == first_by_fd.stamp) << "a look by name tells what a descriptor does";

        // Removed and made again until the new file has the number (XFS
        // takes it back once the freed inode is put back, which a sync of
        // the file system does, mostly) and is born on a later tick of the
        // file system's clock (a birth time is kept at its tick, a few ms),
        // as a later file is.
        pfs::node_status again_by_name, again_by_fd;
        // Each try unlinks the file and writes it again. For XFS it syncs first, so that the freed
        // inode can be taken again.
        for (int tries = 0; tries < 20000; ++tries) {
            ASSERT_EQ(::unlink((mnt + "/f").c_str()), 0);
            if (r.xfs) {
                ASSERT_EQ(::syncfs(folder.get()), 0);
            }
            write_text(mnt + "/f", "second");
            look_both_ways(folder.get(), "f", again_by_name, again_by_fd);
            // Without birth times any new file counts as later, and the generation alone has to
            // tell the two files apart.
            const bool later = !r.birth || again_by_name.stamp.birth_s != first_by_name.stamp.birth_s ||
                               again_by_name.stamp.birth_ns != first_by_name.stamp.birth_ns;
            if (later && again_by_name.inode == first_by_name.inode) break;
        }
        ASSERT_EQ(again_by_name.inode, first_by_name.inode) << "the number is used again";
        // The same inode number yet a different identity: the birth time or the generation
        // separates the two files, whether they were looked at by name or by descriptor.
        EXPECT_FALSE(pfs::same_file(again_by_name.id(), first_by_name.id()));
        EXPECT_FALSE(pfs::same_file(again_by_fd.id(), first_by_fd.id()));
        EXPECT_FALSE(pfs::same_file(again_by_name.id(), first_by_fd.id()));
        // The name and the descriptor of one file must have the same identity.
        EXPECT_TRUE(pfs::same_file(again_by_name.id(), again_by_fd.id()));
        // The descriptor is closed first, because an open file on the mount would keep the unmount
        // from succeeding.
        folder.reset();
        ASSERT_TRUE(image.unmount());
    }
}

TEST(FsReadOnly, MapsToTheWriteBits) {
    struct row {
        mode_t before;
        bool read_only;
        mode_t after;
    } rows[] = {
        {0644, true, 0444},  {0666, true, 0444},  {0444, true, 0444},
        {0444, false, 0644}, {0400, false, 0600}, {0640, false, 0640},
    };
    temp_dir dir;
    for (const auto& r : rows) {
        // The file is made again for each row, so each row starts from its own mode.
        const std::string path = dir / "f";
        write_text(path, "x");
        ASSERT_EQ(::chmod(path.c_str(), r.before), 0);
        EXPECT_EQ(pfs::set_read_only(path, r.read_only), 0);
        EXPECT_EQ(mode_of(path), r.after) << std::oct << r.before << " ro=" << r.read_only;
        ::unlink(path.c_str());
    }
    EXPECT_EQ(pfs::set_read_only(dir / "missing", true), -ENOENT);
}

TEST(FsReadOnly, NeverChangesALinksTarget) {
    temp_dir dir;
    write_text(dir / "target", "x");
    ASSERT_EQ(::chmod((dir / "target").c_str(), 0644), 0);
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);

    // Marking a link read-only is refused with -ELOOP.
    EXPECT_EQ(pfs::set_read_only(dir / "link", true), -ELOOP);
    // Clearing the flag on the link returns 0, and the check below shows that the target's mode
    // stayed 0644.
    EXPECT_EQ(pfs::set_read_only(dir / "link", false), 0);
    EXPECT_EQ(mode_of(dir / "target"), 0644u);
}

TEST(FsMove, WithoutReplaceLeavesAnExistingTargetIntact) {
    temp_dir dir;
    write_text(dir / "a", "source");
    write_text(dir / "b", "precious");

    // Without replace, the existing target is refused and both files keep their contents.
    EXPECT_EQ(pfs::move(dir / "a", dir / "b", false), -EEXIST);
    EXPECT_EQ(read_text(dir / "a"), "source");
    EXPECT_EQ(read_text(dir / "b"), "precious");

    EXPECT_EQ(pfs::move(dir / "a", dir / "b", true), 0);
    EXPECT_EQ(read_text(dir / "b"), "source");
    // After a replacing move the source name is gone.
    EXPECT_NE(::access((dir / "a").c_str(), F_OK), 0);
}

TEST(FsMove, ReplacingAnotherNameOfTheSameFileMovesIt) {
    // Two hard links of one file: the source name goes, the file stays under
    // the target. The same entry spelled twice is left as it is.
    temp_dir dir;
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    struct row {
        const char* from;
        const char* to;
        bool hard_link;
        bool from_remains;
    } rows[] = {
        {"a", "b", true, false},
        {"a", "sub/b", true, false},
        {"a", "sub/../a", false, true},
        {"sub/../a", "./a", false, true},
    };
    for (const auto& r : rows) {
        write_text(dir / "a", "content");
        if (r.hard_link) {
            ASSERT_EQ(::link((dir / "a").c_str(), (dir / r.to).c_str()), 0) << r.to;
        }
        EXPECT_EQ(pfs::move(dir / r.from, dir / r.to, true), 0) << r.from << " -> " << r.to;
        EXPECT_EQ(::access((dir / r.from).c_str(), F_OK) == 0, r.from_remains) << r.from << " -> " << r.to;
        EXPECT_EQ(read_text(dir / r.to), "content") << r.from << " -> " << r.to;
        ::unlink((dir / "a").c_str());
        ::unlink((dir / r.to).c_str());
    }
    // Without replace, another name of the same file is an existing target.
    write_text(dir / "a", "content");
    ASSERT_EQ(::link((dir / "a").c_str(), (dir / "b").c_str()), 0);
    // Without replace, a second name of the same file still counts as an existing target.
    EXPECT_EQ(pfs::move(dir / "a", dir / "b", false), -EEXIST);
    EXPECT_EQ(read_text(dir / "a"), "content");
}

TEST(FsMove, RenamesFilesFoldersAndLinksThemselves) {
    temp_dir dir;
    ASSERT_EQ(::mkdir((dir / "outside").c_str(), 0755), 0);
    write_text(dir / "outside/kept", "x");
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);

    // The link is moved as a link, and its target's contents are untouched.
    EXPECT_EQ(pfs::move(dir / "link", dir / "link2", false), 0);
    EXPECT_EQ(read_text(dir / "outside/kept"), "x");
    char target[256] = {};
    // readlink writes no terminating NUL, so the buffer is zeroed and given one byte less than its
    // size.
    ASSERT_GT(::readlink((dir / "link2").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), dir / "outside");

    EXPECT_EQ(pfs::move(dir / "d", dir / "outside/d", false), 0);  // another folder: both are synced
    pfs::node_status st;
    EXPECT_EQ(pfs::status(dir / "outside/d", st), 0);
    EXPECT_EQ(st.kind, pfs::node_kind::directory);

    // Moving a missing source reports -ENOENT.
    EXPECT_EQ(pfs::move(dir / "missing", dir / "x", false), -ENOENT);

    // Within a folder reached through a link (as $HOME often is): the move and its sync succeed.
    write_text(dir / "outside/f", "y");
    // Both paths pass through the moved link into "outside".
    EXPECT_EQ(pfs::move(dir / "link2/f", dir / "link2/g", false), 0);
    EXPECT_EQ(read_text(dir / "outside/g"), "y");
}

TEST(FsMove, RefusesToCopyAcrossFileSystems) {
    temp_dir dir;
    struct stat a {
    }, b{};
    // /dev/shm serves as a second file system, and the test is skipped when it shares the
    // temporary folder's device.
    if (::stat("/dev/shm", &b) != 0 || ::stat(dir.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system (/dev/shm) beside the temporary folder";
    write_text(dir / "f", "x");
    // The pid in the name keeps concurrent runs apart.
    const std::string there = "/dev/shm/kdfs-move-" + std::to_string(::getpid());
    // A move across devices is refused with -EXDEV instead of being copied, and the source stays
    // where it was.
    EXPECT_EQ(pfs::move(dir / "f", there, false), -EXDEV);
    EXPECT_EQ(read_text(dir / "f"), "x");
    ::unlink(there.c_str());
}

TEST(FsRemove, RemovesEntriesByNameOnly) {
    temp_dir dir;
    ASSERT_EQ(::mkdir((dir / "outside").c_str(), 0755), 0);
    write_text(dir / "outside/kept", "x");
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "dirlink").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    write_text(dir / "ro", "x");
    ASSERT_EQ(::chmod((dir / "ro").c_str(), 0444), 0);
    ASSERT_EQ(::mkdir((dir / "empty").c_str(), 0755), 0);

    // A link to a folder, a fifo, a read-only file and an empty folder are each removed by name.
    for (const char* name : {"dirlink", "fifo", "ro", "empty"}) {
        EXPECT_EQ(pfs::remove(dir / name), 0) << name;
        EXPECT_NE(::access((dir / name).c_str(), F_OK), 0) << name;
    }
    EXPECT_EQ(read_text(dir / "outside/kept"), "x");  // the link's target is untouched
    // A folder that still holds entries is refused with -ENOTEMPTY.
    EXPECT_EQ(pfs::remove(dir / "outside"), -ENOTEMPTY);
    EXPECT_EQ(pfs::remove(dir / "missing"), -ENOENT);
}

TEST(FsMakeDirectory, OneLevelOnly) {
    temp_dir dir;
    EXPECT_EQ(pfs::make_directory(dir / "a", 0700), 0);
    // Only the owner bits are checked, since the umask may clear the others.
    EXPECT_EQ(mode_of(dir / "a") & 0700, 0700u);
    EXPECT_EQ(pfs::make_directory(dir / "a", 0700), -EEXIST);
    // The parent is not created, so the missing "x" gives -ENOENT.
    EXPECT_EQ(pfs::make_directory(dir / "x/y", 0700), -ENOENT);
}

TEST(FsMountinfo, ParsesEscapesAndOptionalFields) {
    // The optional fields ("shared:1", "master:2 shared:7") come before the "-" separator. The
    // octal escapes \040 and \134 stand for a space and a backslash, and the line without fields
    // is dropped, which leaves three mounts.
    const std::string text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,nodelalloc,data=journal\n"
        "30 22 8:17 / /media/my\\040disk rw master:2 shared:7 - vfat /dev/sdb1 rw\n"
        "31 22 0:45 /sub /mnt rw - tmpfs tmp\\134fs rw\n"
        "garbage line\n";
    const auto mounts = pfs::parse_mountinfo(text);
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0].mount_point, "/");
    EXPECT_EQ(mounts[0].fs_type, "ext4");
    EXPECT_EQ(mounts[0].super_options, "rw,nodelalloc,data=journal");
    EXPECT_EQ(mounts[1].super_options, "rw");
    EXPECT_EQ(mounts[1].major, 8u);
    EXPECT_EQ(mounts[1].minor, 17u);
    EXPECT_EQ(mounts[1].mount_point, "/media/my disk");
    EXPECT_EQ(mounts[1].source, "/dev/sdb1");
    EXPECT_EQ(mounts[2].root, "/sub");
    EXPECT_EQ(mounts[2].source, "tmp\\fs");

    struct row {
        const char* path;
        const char* mount;
    } rows[] = {
        {"/", "/"},
        {"/media/my disk", "/media/my disk"},
        {"/media/my disk/x", "/media/my disk"},
        {"/media/my disks", "/"},
        {"/mnt2", "/"},
        {"/mnt/a/b", "/mnt"},
    };
    for (const auto& r : rows) {
        const auto* m = pfs::mount_of(mounts, r.path);
        // Since "/" covers every absolute path, the lookup never comes back empty for these rows.
        ASSERT_NE(m, nullptr) << r.path;
        EXPECT_EQ(m->mount_point, r.mount) << r.path;
    }
}

TEST(FsVolume, DescribesTheVolumeOfAPath) {
    temp_dir dir;
    write_text(dir / "f", "x");
    pfs::volume_facts facts;
    ASSERT_EQ(pfs::volume(dir / "f", facts), 0);
    EXPECT_GT(facts.total_bytes, 0u);
    EXPECT_LE(facts.free_bytes, facts.total_bytes);
    EXPECT_GT(facts.max_name, 0u);
    EXPECT_FALSE(facts.fs_type.empty());
    // The temporary folder may be reached through links, so its real path is checked against the
    // mount point as a prefix.
    const std::string real = pfs::real_path(dir.path());
    EXPECT_EQ(real.compare(0, facts.mount_point.size(), facts.mount_point), 0) << facts.mount_point;

    pfs::volume_facts untouched;
    untouched.total_bytes = 7;
    // A failed lookup leaves the output struct untouched, as the value 7 left in place shows.
    EXPECT_NE(pfs::volume(dir / "missing", untouched), 0);
    EXPECT_EQ(untouched.total_bytes, 7u);
}

TEST(FsPrivateTemp, UsesAPrivateRuntimeFolder) {
    temp_dir dir;
    ASSERT_EQ(::mkdir((dir / "run").c_str(), 0700), 0);
    std::string out;
    ASSERT_EQ(pfs::private_temp_folder(dir / "run", dir / "base", "app-", ::getuid(), out), 0);
    // A runtime folder with mode 0700 is used as it is, and the result ends in "/".
    EXPECT_EQ(out, dir / "run/");
    // Without a fall-back (no home) only the runtime folder can do.
    ASSERT_EQ(pfs::private_temp_folder(dir / "run", "", "app-", ::getuid(), out), 0);
    EXPECT_EQ(out, dir / "run/");
    ASSERT_EQ(::chmod((dir / "run").c_str(), 0755), 0);
    // With the runtime folder at 0755 and no base to fall back on, the call reports -ENOENT and
    // empties the output.
    EXPECT_EQ(pfs::private_temp_folder(dir / "run", "", "app-", ::getuid(), out), -ENOENT);
    EXPECT_TRUE(out.empty());
}

TEST(FsPrivateTemp, FallsBackToAFolderOfItsOwn) {
    temp_dir dir;
    ASSERT_EQ(::mkdir((dir / "run").c_str(), 0755), 0);  // not private: ignored
    ASSERT_EQ(::mkdir((dir / "base").c_str(), 0777), 0);
    const std::string own = dir / ("base/app-" + std::to_string(::getuid()));
    // The umask is restored as soon as the call returns, so it affects only the creation of the
    // folder.
    const mode_t old_mask = ::umask(0077);
    std::string out;
    const int r = pfs::private_temp_folder(dir / "run", dir / "base", "app-", ::getuid(), out);
    ::umask(old_mask);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(out, own + "/");
    // The fall-back folder is base/ followed by the prefix and the uid, with mode 0700.
    EXPECT_EQ(mode_of(own), 0700u);
    // Found again as it is.
    ASSERT_EQ(pfs::private_temp_folder("", dir / "base", "app-", ::getuid(), out), 0);
    EXPECT_EQ(out, own + "/");
    // A relative runtime folder is never used, nor a link to a private one
    // (however it is spelled).
    ASSERT_EQ(::mkdir((dir / "private").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((dir / "private").c_str(), (dir / "runlink").c_str()), 0);
    // A relative path, a link, and a link with a trailing "/" all fall back to the base folder.
    for (const std::string& runtime : {std::string("relative"), dir / "runlink", dir / "runlink/"}) {
        ASSERT_EQ(pfs::private_temp_folder(runtime, dir / "base", "app-", ::getuid(), out), 0) << runtime;
        EXPECT_EQ(out, own + "/") << runtime;
    }
    // A private runtime folder spelled with its "/" is taken as it is.
    ASSERT_EQ(pfs::private_temp_folder(dir / "private/", dir / "base", "app-", ::getuid(), out), 0);
    EXPECT_EQ(out, dir / "private/");
    // The caller's prefix names one folder below the base, never a path.
    EXPECT_EQ(pfs::private_temp_folder("", dir / "base", "../app-", ::getuid(), out), -EINVAL);
}

TEST(FsPrivateTemp, RefusesAFolderSomeoneElseCouldControl) {
    temp_dir dir;
    ASSERT_EQ(::mkdir((dir / "base").c_str(), 0777), 0);
    const std::string own = dir / ("base/app-" + std::to_string(::getuid()));
    std::string out = "stale";

    ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), own.c_str()), 0);
    // A link in place of the folder is refused, and the stale output is emptied.
    EXPECT_NE(pfs::private_temp_folder("", dir / "base", "app-", ::getuid(), out), 0);
    EXPECT_TRUE(out.empty());
    ::unlink(own.c_str());

    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
    // A folder that others can read and enter (0755) is refused.
    EXPECT_NE(pfs::private_temp_folder("", dir / "base", "app-", ::getuid(), out), 0);

    // Another owner: asked for as a user it does not belong to.
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    const uid_t other = ::getuid() + 1;
    const std::string theirs = dir / ("base/app-" + std::to_string(other));
    ASSERT_EQ(::rename(own.c_str(), theirs.c_str()), 0);
    // The folder is named for the other uid but owned by the test user, so asking on behalf of
    // that uid fails.
    EXPECT_NE(pfs::private_temp_folder("", dir / "base", "app-", other, out), 0);
}

TEST(FsProcess, KnowsItsOwnExecutableAndFolder) {
    const std::string exe = pfs::executable_path();
    ASSERT_FALSE(exe.empty());
    // The executable's path is absolute and names the test binary.
    EXPECT_EQ(exe[0], '/');
    EXPECT_NE(exe.find("platform_fs_tests"), std::string::npos);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // current_directory has to match what getcwd reports.
    EXPECT_EQ(pfs::current_directory(), cwd);
}
