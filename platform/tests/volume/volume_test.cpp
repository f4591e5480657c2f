#include <platform/volume.h>

#include <gtest/gtest.h>

#include <kdtest/mounts.h>
#include <kdtest/files.h>
#include <kdtest/process.h>
#include <kdtest/temp_dir.h>
#include <kdtest/skip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kdtest::scoped_env;

// Unmounts what a test mounted below the folder before it is removed.
class temp_dir : public kdtest::temp_dir {
public:
    ~temp_dir() {
        ::umount2((*this / "mnt/.Trash-" + std::to_string(::getuid()) + "/files/inner").c_str(), MNT_DETACH);
        ::umount2((*this / "mnt").c_str(), MNT_DETACH);
    }
};

void touch(const std::string& p) {
    std::ofstream(p) << "x";
}

// Root only: a private mount namespace and a tmpfs at where.
bool private_tmpfs(const std::string& where, std::string& why) {
    if (!kdtest::private_mounts(why)) return false;
    fs::create_directories(where);
    return kdtest::mount_tmpfs(where, 1 << 20, why);
}

TEST(MaxFileSize, FollowsTheFileSystemAndTheProcessLimit) {
    temp_dir dir;
    EXPECT_GE(platform::max_file_size(dir.path()), std::uint64_t{1} << 40);
    EXPECT_EQ(platform::max_file_size(dir / "missing"), 0u);

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    const std::uint64_t limited = platform::max_file_size(dir.path());
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(limited, 1u << 20);
}

class fixed_resolver : public platform::volume_resolver {
public:
    std::string device_of(const std::string& volume) override { return volume == "/vol" ? "/images/vol.img" : ""; }
};

TEST(VolumeResolver, AnInstalledResolverIsAskedUntilRemoved) {
    fixed_resolver r;
    platform::set_volume_resolver(&r);
    EXPECT_EQ(platform::resolve_volume_device("/vol"), "/images/vol.img");
    EXPECT_EQ(platform::resolve_volume_device("/other"), "");
    platform::set_volume_resolver(nullptr);
    EXPECT_EQ(platform::resolve_volume_device("/vol"), "");
}

TEST(VolumeResolver, OnlyMountPointsOfBlockDevicesAndBlockDevicesAreVolumes) {
    temp_dir dir;
    touch(dir / "file");
    platform::system_volume_resolver sys;
    for (const std::string& name : {std::string(), std::string("relative"), dir.path(), dir / "file", dir / "missing",
                                    std::string("/proc"), std::string("/dev/null")})
        EXPECT_EQ(sys.device_of(name), "") << name;
    std::string why;
    if (!private_tmpfs(dir / "mnt", why)) KD_FIXTURE_SKIP(why);
    EXPECT_EQ(sys.device_of(dir / "mnt"), "");  // a tmpfs has no device
}

// The source text of a mount is whatever the mounting program passed: a
// file system without a device (or a device node that no longer is the
// mounted one) may carry the name of an unrelated block device. Only the
// device the mount really lives on is its volume.
TEST(VolumeResolver, AMountNamedAfterAnotherDeviceIsNotThatDevice) {
    temp_dir dir;
    std::string why;
    if (!private_tmpfs(dir / "scratch", why))  // only for the private mount namespace
        KD_FIXTURE_SKIP(why);
    ::umount2((dir / "scratch").c_str(), MNT_DETACH);
    const std::string node = dir / "blockdev";
    ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, ::makedev(7, 250)), 0) << std::strerror(errno);
    fs::create_directories(dir / "mnt");
    ASSERT_EQ(::mount(node.c_str(), (dir / "mnt").c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    platform::system_volume_resolver sys;
    EXPECT_EQ(sys.device_of(dir / "mnt"), "");
    EXPECT_EQ(sys.device_of(node), node);  // the node itself still names its device
}

TEST(Trash, TheHomeTrashCountsWhenItIsOnTheVolume) {
    temp_dir dir;
    scoped_env data("XDG_DATA_HOME", dir / "data");
    EXPECT_TRUE(platform::trash_folders(dir.path()).empty());
    EXPECT_EQ(platform::trash_item_count(dir.path()), 0);

    fs::create_directories(dir / "data/Trash/files");
    fs::create_directories(dir / "data/Trash/info");
    touch(dir / "data/Trash/files/a");
    touch(dir / "data/Trash/files/b");
    touch(dir / "data/Trash/info/a.trashinfo");
    EXPECT_EQ(platform::trash_folders(dir.path()), std::vector<std::string>{dir / "data/Trash"});
    EXPECT_EQ(platform::trash_item_count(dir.path()), 3);
    EXPECT_TRUE(platform::empty_trash(dir.path()));
    EXPECT_EQ(platform::trash_item_count(dir.path()), 0);
    EXPECT_TRUE(fs::is_directory(dir / "data/Trash/files"));
}

TEST(Trash, TopDirectoryTrashesFollowTheRules) {
    temp_dir dir;
    std::string why;
    if (!private_tmpfs(dir / "mnt", why)) KD_FIXTURE_SKIP(why);
    scoped_env data("XDG_DATA_HOME", dir / "data");  // not on the tmpfs
    fs::create_directories(dir / "data/Trash/files");
    const std::string top = dir / "mnt";
    const std::string uid = std::to_string(::getuid());

    // .Trash without the sticky bit is not used; .Trash-$uid is.
    fs::create_directories(top + "/.Trash/" + uid + "/files");
    touch(top + "/.Trash/" + uid + "/files/unsafe");
    fs::create_directories(top + "/.Trash-" + uid + "/files");
    touch(top + "/.Trash-" + uid + "/files/mine");
    EXPECT_EQ(platform::trash_folders(top), std::vector<std::string>{top + "/.Trash-" + uid});
    EXPECT_EQ(platform::trash_item_count(top), 1);

    ASSERT_EQ(::chmod((top + "/.Trash").c_str(), 01777), 0);
    EXPECT_EQ(platform::trash_folders(top), (std::vector<std::string>{top + "/.Trash/" + uid, top + "/.Trash-" + uid}));
    EXPECT_EQ(platform::trash_item_count(top), 2);

    // A mount inside the trash is never entered.
    fs::create_directories(top + "/.Trash-" + uid + "/files/inner");
    ASSERT_EQ(::mount("tmpfs", (top + "/.Trash-" + uid + "/files/inner").c_str(), "tmpfs", 0, "size=64k"), 0);
    touch(top + "/.Trash-" + uid + "/files/inner/other-volume");
    EXPECT_FALSE(platform::empty_trash(top));
    EXPECT_TRUE(fs::exists(top + "/.Trash-" + uid + "/files/inner/other-volume"));
    EXPECT_FALSE(fs::exists(top + "/.Trash-" + uid + "/files/mine"));
    EXPECT_FALSE(fs::exists(top + "/.Trash/" + uid + "/files/unsafe"));
}

TEST(Trash, ALinkedTopTrashIsNotATrash) {
    temp_dir dir;
    std::string why;
    if (!private_tmpfs(dir / "mnt", why)) KD_FIXTURE_SKIP(why);
    scoped_env data("XDG_DATA_HOME", dir / "data");
    const std::string top = dir / "mnt";
    const std::string uid = std::to_string(::getuid());
    fs::create_directories(top + "/elsewhere/" + uid + "/files");
    touch(top + "/elsewhere/" + uid + "/files/keep");
    ASSERT_EQ(::chmod((top + "/elsewhere").c_str(), 01777), 0);
    ASSERT_EQ(::symlink((top + "/elsewhere").c_str(), (top + "/.Trash").c_str()), 0);
    ASSERT_EQ(::symlink((top + "/elsewhere/" + uid).c_str(), (top + "/.Trash-" + uid).c_str()), 0);
    EXPECT_TRUE(platform::trash_folders(top).empty());
    EXPECT_TRUE(platform::empty_trash(top));
    EXPECT_TRUE(fs::exists(top + "/elsewhere/" + uid + "/files/keep"));
}

// Elevated through pkexec, the process empties the trash of the user it
// works for, never root's, and only folders that user owns.
TEST(Trash, AnElevatedProcessEmptiesTheTrashOfTheUserItWorksFor) {
    temp_dir dir;
    std::string why;
    if (!private_tmpfs(dir / "mnt", why)) KD_FIXTURE_SKIP(why);
    struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0) GTEST_SKIP() << "no user \"nobody\" here";
    // The trash is looked at as the user: the volume is one the user reaches.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string top = dir / "mnt";
    const std::string user = std::to_string(nobody->pw_uid);
    fs::create_directories(top + "/.Trash-0/files");
    touch(top + "/.Trash-0/files/roots");
    fs::create_directories(top + "/.Trash-" + user + "/files");
    touch(top + "/.Trash-" + user + "/files/users");

    scoped_env data("XDG_DATA_HOME", dir / "data");
    scoped_env acting("PKEXEC_UID", user);
    // Not the user's until the user owns it.
    EXPECT_TRUE(platform::trash_folders(top).empty());
    for (const char* path : {"", "/files", "/files/users"})
        ASSERT_EQ(::lchown((top + "/.Trash-" + user + path).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    EXPECT_EQ(platform::trash_folders(top), std::vector<std::string>{top + "/.Trash-" + user});
    EXPECT_TRUE(platform::empty_trash(top));
    EXPECT_FALSE(fs::exists(top + "/.Trash-" + user + "/files/users"));
    EXPECT_TRUE(fs::exists(top + "/.Trash-0/files/roots"));
}

// ext4 on a loop image (root only): the reserve is 0 while the object lives
// and comes back after; a reserve that is already 0 stays untouched; nothing
// that is not ext4 is touched, and the journal settles on both.
TEST(Ext4Reserve, IsLoweredForTheObjectsLifeOnlyAndOnlyOnExt4) {
    temp_dir dir;
    std::string why;
    if (!private_tmpfs(dir / "mnt", why)) KD_FIXTURE_SKIP(why);
    {
        const int fd = ::open((dir / "mnt").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        platform::ext4_reserve_lift lift;
        EXPECT_EQ(lift.lift(fd), -EOPNOTSUPP);
        EXPECT_FALSE(lift.lifted());
        EXPECT_EQ(platform::settle_journal(fd), 0);
        ::close(fd);
    }
    ASSERT_EQ(::umount2((dir / "mnt").c_str(), MNT_DETACH), 0);

    kdtest::loop_image image(dir / "image", 16u << 20);
    if (!image.format_ext4(why) || !image.attach(why)) KD_FIXTURE_SKIP(why);
    ASSERT_TRUE(image.mount(dir / "mnt", why)) << why;
    const std::string setting =
        "/sys/fs/ext4/" + image.device().substr(image.device().rfind('/') + 1) + "/reserved_clusters";
    auto reserve = [&] { return std::stoull(kdtest::read_text(setting)); };
    const std::uint64_t old = reserve();
    ASSERT_GT(old, 0u);
    const int fd = ::open((dir / "mnt").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::settle_journal(fd), 0);
    {
        platform::ext4_reserve_lift lift;
        ASSERT_EQ(lift.lift(fd), 0);
        EXPECT_TRUE(lift.lifted());
        EXPECT_EQ(lift.old_value(), old);
        EXPECT_EQ(reserve(), 0u);
        EXPECT_EQ(lift.lift(fd), -EINVAL);  // once per object
    }
    EXPECT_EQ(reserve(), old);
    // Someone set it to 0 already: whoever did puts it back, not this object.
    kdtest::write_text(setting, "0");
    {
        platform::ext4_reserve_lift lift;
        EXPECT_EQ(lift.lift(fd), 0);
        EXPECT_FALSE(lift.lifted());
        kdtest::write_text(setting, "7");
    }
    EXPECT_EQ(reserve(), 7u);
    kdtest::write_text(setting, std::to_string(old));
    ::close(fd);
}

}  // namespace
