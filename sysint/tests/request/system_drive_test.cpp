#include <sysint/os_facts.h>

#include <gtest/gtest.h>

#include <corvo/path.h>
#include <kdtest/files.h>
#include <kdtest/mounts.h>
#include <kdtest/process.h>
#include <kdtest/temp_dir.h>
#include <kdtest/skip.h>
#include <platform/disks.h>

#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

corvo::wstring w(const std::string& path) {
    return corvo::to_wide_default(path);
}

// The partitions the kernel lists for a disk: /sys/class/block/<disk>/<disk>*.
std::vector<std::string> partitions_of(const std::string& disk) {
    std::vector<std::string> out;
    for (const auto& name : kdtest::list_names("/sys/class/block/" + disk))
        if (name.rfind(disk, 0) == 0 && name != disk && kdtest::exists_nofollow("/dev/" + name))
            out.push_back("/dev/" + name);
    return out;
}

TEST(SystemDrive, ByDeviceIdentityOnAPartitionedLoopDisk) {
    std::string why;
    if (!kdtest::private_mounts(why)) KD_FIXTURE_SKIP(why);
    kdtest::temp_dir dir;
    kdtest::loop_image image(dir / "image", 16u << 20);
    if (!image.attach_partitioned({{2048, 8192}, {10240, 8192}}, why)) KD_FIXTURE_SKIP(why);
    const std::string p1 = image.partition(1), p2 = image.partition(2);
    ASSERT_FALSE(p1.empty());
    ASSERT_FALSE(p2.empty());

    // The loop disk, its partitions and what lives on them are not the system's.
    for (const std::string& path : {image.device(), p1, p2}) EXPECT_FALSE(kdura::is_on_system_drive(w(path))) << path;
    ::mkdir((dir / "vol").c_str(), 0700);
    ASSERT_EQ(kdtest::run_program({"/usr/sbin/mkfs.ext4", "-q", "-F", p1}), 0);
    ASSERT_EQ(::mount(p1.c_str(), (dir / "vol").c_str(), "ext4", 0, nullptr), 0);
    kdtest::write_text(dir / "vol/file", "x");
    EXPECT_FALSE(kdura::is_on_system_drive(w(dir / "vol/file")));
    EXPECT_FALSE(kdura::is_on_system_drive(w(dir / "vol")));
    ::umount2((dir / "vol").c_str(), MNT_DETACH);

    // A file on a tmpfs lives on no disk.
    ::mkdir((dir / "tmp").c_str(), 0700);
    ASSERT_TRUE(kdtest::mount_tmpfs(dir / "tmp", 1 << 20, why)) << why;
    kdtest::write_text(dir / "tmp/file", "x");
    EXPECT_FALSE(kdura::is_on_system_drive(w(dir / "tmp/file")));
    struct unmount_tmp {
        std::string where;
        ~unmount_tmp() { ::umount2(where.c_str(), MNT_DETACH); }
    } tmp{dir / "tmp"};

    const auto& root = platform::root_disks();
    if (root.empty()) GTEST_SKIP() << "the root file system of this machine lives on no disk";
    std::string joined;
    for (const auto& disk : root) joined += (joined.empty() ? "" : ",") + disk;
    EXPECT_EQ(corvo::to_narrow_default(kdura::system_drive()), joined);
    // "/" and everything beside the test's own mounts, the disk itself and
    // every partition of it, by their nodes...
    EXPECT_TRUE(kdura::is_on_system_drive(u"/"));
    EXPECT_TRUE(kdura::is_on_system_drive(w(dir / "image")));
    const std::string disk_node = "/dev/" + root[0];
    ASSERT_TRUE(kdtest::exists_nofollow(disk_node));
    EXPECT_TRUE(kdura::is_on_system_drive(w(disk_node)));
    for (const auto& part : partitions_of(root[0])) EXPECT_TRUE(kdura::is_on_system_drive(w(part))) << part;
    // ...and under any other name, kept on the tmpfs (no disk of its own): a
    // link to the disk (as /dev/disk/by-id has), a node of its number, the
    // path list's NUL after it and blanks around it.
    ASSERT_EQ(::symlink(disk_node.c_str(), (dir / "tmp/by-id").c_str()), 0);
    EXPECT_TRUE(kdura::is_on_system_drive(w(dir / "tmp/by-id")));
    struct stat st {};
    ASSERT_EQ(::stat(disk_node.c_str(), &st), 0);
    ASSERT_EQ(::mknod((dir / "tmp/node").c_str(), S_IFBLK | 0600, st.st_rdev), 0);
    EXPECT_TRUE(kdura::is_on_system_drive(w(dir / "tmp/node")));
    EXPECT_TRUE(kdura::is_on_system_drive(w(disk_node) + corvo::wstring(1, u'\0')));
    EXPECT_TRUE(kdura::is_on_system_drive(u"  " + w(disk_node) + u" "));
    // Text alone decides nothing: a name that begins like the disk's node but
    // is no device, and nothing at all.
    EXPECT_FALSE(kdura::is_on_system_drive(w(dir / "tmp/") + w(root[0])));
    kdtest::write_text(dir / "tmp/" + root[0], "x");
    EXPECT_FALSE(kdura::is_on_system_drive(w(dir / "tmp/") + w(root[0])));
    EXPECT_FALSE(kdura::is_on_system_drive(u""));
}

}  // namespace
