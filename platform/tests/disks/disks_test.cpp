/*
 * Tests the platform disk code in three settings: mountinfo text filtered by data_mounts, a sysfs
 * tree built in a temporary folder by the FakeSysfs fixture and read by list_block_devices and
 * whole_disks_of, and the live system through root_disks, is_on_disks and a partitioned loop
 * device. FakeSysfs::SetUp builds the whole tree before each of its tests, and the tests read it
 * only through sys() and the fixture's dev folder. Tests that need mount rights, mkfs.ext4 or a
 * block-backed root skip instead of failing. find_device and find_volume turn a listing into
 * pointers for the assertions.
 */
#include <platform/disks.h>

#include <gtest/gtest.h>

#include <kdtest/files.h>
#include <kdtest/mounts.h>
#include <kdtest/process.h>
#include <kdtest/temp_dir.h>
#include <kdtest/skip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

namespace sfs = std::filesystem;
using platform::block_device;
using platform::mounted_volume;
using Strings = std::vector<std::string>;

// Returns a pointer into list, so it is valid only while list is alive and unchanged; nullptr when
// no device has that name, and the first one when several do.
const block_device* find_device(const std::vector<block_device>& list, const std::string& name) {
    auto it = std::find_if(list.begin(), list.end(), [&](const block_device& d) { return d.name == name; });
    return it == list.end() ? nullptr : &*it;
}

// Same lookup by mount point; nullptr when nothing is mounted there.
const mounted_volume* find_volume(const std::vector<mounted_volume>& list, const std::string& point) {
    auto it = std::find_if(list.begin(), list.end(), [&](const mounted_volume& v) { return v.mount_point == point; });
    return it == list.end() ? nullptr : &*it;
}

// Of these mount lines the test keeps the root, the vfat stick, the tmpfs named scratch, the btrfs
// subvolume, the NFS share and one /mnt/data entry. It drops proc, sysfs, devtmpfs, devpts,
// cgroup2, binfmt_misc, the squashfs snap, overlay, the gvfs FUSE mount and the tmpfs mounts on
// /dev/shm, /run, /run/user/1000 and /tmp.
TEST(DataMounts, KeepsVolumesAndDropsPseudoAndSystemFileSystems) {
    const std::string text =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "22 27 0:21 / /sys rw,nosuid shared:7 - sysfs sysfs rw\n"
        "23 27 0:6 / /dev rw - devtmpfs devtmpfs rw\n"
        "25 23 0:23 / /dev/shm rw shared:3 - tmpfs tmpfs rw\n"
        "26 23 0:24 / /dev/pts rw - devpts devpts rw\n"
        "27 1 254:2 / / rw,relatime shared:1 - ext4 /dev/vda2 rw\n"
        "28 27 0:25 / /run rw - tmpfs tmpfs rw\n"
        "29 28 0:26 / /run/user/1000 rw - tmpfs tmpfs rw\n"
        "30 28 0:27 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
        "31 22 0:28 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
        "32 27 0:29 / /tmp rw - tmpfs tmpfs rw\n"
        "33 27 7:1 / /snap/core/1 ro - squashfs /dev/loop1 ro\n"
        "34 27 0:30 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
        "35 27 8:17 / /media/me/USB\\040STICK rw master:2 shared:9 - vfat /dev/sdb1 rw\n"
        "36 27 0:31 / /mnt/scratch rw - tmpfs scratch rw\n"
        "37 27 0:32 /@home /home rw - btrfs /dev/nvme0n1p3 rw,subvol=/@home\n"
        "38 27 0:33 / /proc/sys/fs/binfmt_misc rw - binfmt_misc binfmt_misc rw\n"
        "39 27 0:34 / /srv/share rw - nfs4 server:/export rw\n"
        "40 27 8:18 / /mnt/data rw - ext4 /dev/sdb2 rw\n"
        "41 27 8:33 / /mnt/data rw - xfs /dev/sdc1 rw\n";
    // The result keeps mount table order, and the escaped \040 in the stick's path comes back as a
    // space.
    const auto mounts = platform::data_mounts(platform::fs::parse_mountinfo(text));
    Strings points, sources;
    for (const auto& m : mounts) {
        points.push_back(m.mount_point);
        sources.push_back(m.source);
    }
    // The second mount on /mnt/data hides the first: one entry, the one on top.
    EXPECT_EQ(points, (Strings{"/", "/media/me/USB STICK", "/mnt/scratch", "/home", "/srv/share", "/mnt/data"}));
    // The later line, xfs on sdc1, is the one kept for /mnt/data, not the ext4 on sdb2 beneath it.
    EXPECT_EQ(sources.back(), "/dev/sdc1");
}

// A made-up sysfs: sda (removable, with a model) and its partition sda1, a
// device-mapper volume over sda1 and sdb1, md0 over sdb2 and sdc1, a RAM disk,
// a compressed RAM disk, an unbacked and a backed loop device with a partition,
// an empty card reader.
class FakeSysfs : public ::testing::Test {
protected:
    // Sizes are in 512-byte sectors, so the 2048 of sda is 1048576 bytes. loop0 has no backing
    // file and zero size, and sdd has zero size; the listing test expects neither, nor ram0 or
    // zram0.
    void SetUp() override {
        disk("sda", "8:0", 2048, "  Fake Disk  \n", "1");
        part("sda", "sda1", "8:1", 1024);
        disk("sdb", "8:16", 4096, "Other", "0");
        part("sdb", "sdb1", "8:17", 2048);
        part("sdb", "sdb2", "8:18", 2048);
        disk("sdc", "8:32", 4096, "", "0");
        part("sdc", "sdc1", "8:33", 4096);
        disk("dm-0", "253:0", 3072, "", "0");
        slave("dm-0", "sda/sda1");
        slave("dm-0", "sdb/sdb1");
        disk("md0", "9:0", 2048, "", "0");
        slave("md0", "sdb/sdb2");
        slave("md0", "sdc/sdc1");
        part("md0", "md0p1", "259:1", 1024);
        disk("ram0", "1:0", 8192, "", "0");
        disk("zram0", "252:0", 8192, "", "0");
        disk("loop0", "7:0", 0, "", "0");
        disk("loop1", "7:1", 8192, "", "0");
        sfs::create_directories(devices() + "/loop1/loop");
        kdtest::write_text(devices() + "/loop1/loop/backing_file", "/srv/image\n");
        part("loop1", "loop1p1", "259:0", 4096);
        disk("sdd", "8:48", 0, "Card Reader", "1");
        // This must come after part("sda", "sda1"), which writes "0" to the same ro file and would
        // undo it.
        kdtest::write_text(devices() + "/sda/sda1/ro", "1\n");
        // The dev folder starts empty, so devices have no node unless a test writes one.
        sfs::create_directories(dir_ / "dev");
    }

    std::string sys() const { return dir_ / "sys"; }
    std::string devices() const { return dir_ / "sys/devices/virtual/block"; }

    // Writes the major:minor pair and a uevent naming the device. It then links the device both by
    // name under class/block and by number under dev/block, relative to sys/devices/virtual/block.
    // DEVTYPE is disk even for partitions: a partition is told apart only by its partition file.
    void node(const std::string& name, const std::string& rel, const std::string& dev) {
        kdtest::write_text(devices() + "/" + rel + "/dev", dev + "\n");
        kdtest::write_text(devices() + "/" + rel + "/uevent", "MAJOR=x\nDEVNAME=" + name + "\nDEVTYPE=disk\n");
        sfs::create_directories(dir_ / "sys/class/block");
        sfs::create_directories(dir_ / "sys/dev/block");
        sfs::create_directory_symlink("../../devices/virtual/block/" + rel, dir_ / "sys/class/block" + "/" + name);
        sfs::create_directory_symlink("../../devices/virtual/block/" + rel, dir_ / "sys/dev/block" + "/" + dev);
    }
    // The model is written as given, without an added newline; the "  Fake Disk  \n" of sda is
    // expected back trimmed.
    void disk(const std::string& name, const std::string& dev, int sectors, const std::string& model,
              const std::string& removable) {
        sfs::create_directories(devices() + "/" + name + "/device");
        kdtest::write_text(devices() + "/" + name + "/size", std::to_string(sectors) + "\n");
        kdtest::write_text(devices() + "/" + name + "/removable", removable + "\n");
        kdtest::write_text(devices() + "/" + name + "/ro", "0\n");
        if (!model.empty()) kdtest::write_text(devices() + "/" + name + "/device/model", model);
        node(name, name, dev);
    }
    // A partition's folder nests inside its disk's folder, so rel is "sda/sda1", and node links to
    // that nested path.
    void part(const std::string& disk, const std::string& name, const std::string& dev, int sectors) {
        const std::string rel = disk + "/" + name;
        sfs::create_directories(devices() + "/" + rel);
        kdtest::write_text(devices() + "/" + rel + "/size", std::to_string(sectors) + "\n");
        kdtest::write_text(devices() + "/" + rel + "/partition", "1\n");
        kdtest::write_text(devices() + "/" + rel + "/ro", "0\n");
        node(name, rel, dev);
    }
    // Records the stacking both ways: a slaves link in the holder's folder and a holders link in
    // the lower device's folder.
    void slave(const std::string& holder, const std::string& rel) {
        sfs::create_directories(devices() + "/" + holder + "/slaves");
        sfs::create_directory_symlink("../../" + rel,
                                      devices() + "/" + holder + "/slaves/" + sfs::path(rel).filename().string());
        sfs::create_directories(devices() + "/" + rel + "/holders");
        sfs::create_directory_symlink("../../" + holder, devices() + "/" + rel + "/holders/" + holder);
    }

    // Root of the fake tree; sys() and devices() are paths under it.
    kdtest::temp_dir dir_;
};

// The expected names come back sorted and include the backed loop1 with its partition, but no RAM
// disk, unbacked loop or empty reader.
TEST_F(FakeSysfs, ListsDisksAndPartitionsWithoutRamDisksUnbackedLoopsOrEmptyDrives) {
    // A labelled ext4 image stands in for the node of sda1 (libblkid reads files as well as devices).
    const std::string image = dir_ / "dev/sda1";
    // A 4 MiB zeroed file (4 << 20 bytes), large enough for mkfs.ext4 to format.
    kdtest::write_file(image, std::vector<std::uint8_t>(4u << 20));
    if (kdtest::run_program({"/usr/sbin/mkfs.ext4", "-q", "-F", "-L", "Holiday Photos", image}) != 0)
        KD_FIXTURE_SKIP("mkfs.ext4 failed or is missing");

    // No mounts are passed, so every mount point list is empty here.
    const auto list = platform::list_block_devices(sys(), dir_ / "dev", {});
    Strings names;
    for (const auto& d : list) names.push_back(d.name);
    EXPECT_EQ(names, (Strings{"dm-0", "loop1", "loop1p1", "md0", "md0p1", "sda", "sda1", "sdb", "sdb1", "sdb2", "sdc",
                              "sdc1"}));

    const block_device* sda = find_device(list, "sda");
    const block_device* sda1 = find_device(list, "sda1");
    const block_device* loop1p1 = find_device(list, "loop1p1");
    ASSERT_TRUE(sda && sda1 && loop1p1);
    EXPECT_TRUE(sda->whole_disk);
    EXPECT_EQ(sda->disk, "sda");
    EXPECT_EQ(sda->model, "Fake Disk");
    EXPECT_EQ(sda->size_bytes, 2048u * 512);
    EXPECT_EQ(sda->device, makedev(8, 0));
    EXPECT_TRUE(sda->removable);
    EXPECT_FALSE(sda->read_only);
    // sda has no node under dev, so label probing is skipped without failing the listing.
    EXPECT_TRUE(sda->label.empty());  // no node: no label, no error

    EXPECT_FALSE(sda1->whole_disk);
    EXPECT_EQ(sda1->disk, "sda");
    EXPECT_EQ(sda1->node, dir_ / "dev/sda1");
    EXPECT_EQ(sda1->size_bytes, 1024u * 512);
    EXPECT_EQ(sda1->model, "Fake Disk");  // a partition shows its disk's model
    EXPECT_TRUE(sda1->removable);
    // removable comes from the disk sda; read_only comes from the partition's own ro file.
    EXPECT_TRUE(sda1->read_only);
    EXPECT_EQ(sda1->label, "Holiday Photos");
    EXPECT_EQ(sda1->fs_type, "ext4");

    EXPECT_EQ(loop1p1->disk, "loop1");
}

// 8:17 is mounted twice, once as a bind of a subfolder. 8:33 is given under a source path that
// matches no node, and a tmpfs claims sda1 as its source.
TEST_F(FakeSysfs, TellsWhereEachDeviceIsMountedAndWhatIsBuiltOnIt) {
    const auto mounts = platform::fs::parse_mountinfo(
        "27 1 8:17 / /media/me/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
        "28 27 8:17 /sub /mnt/bind rw - vfat /dev/sdb1 rw\n"
        "29 27 8:33 / /srv rw - xfs /dev/not-this-name rw\n"
        "30 27 0:40 / /mnt/tmp rw - tmpfs sda1 rw\n");
    const auto list = platform::list_block_devices(sys(), dir_ / "dev", mounts);
    const struct {
        const char* name;
        Strings mount_points;
        Strings holders;
    } rows[] = {
        {"sdb1", {"/media/me/USB STICK", "/mnt/bind"}, {"dm-0"}},
        {"sdb2", {}, {"md0"}},
        {"sdb", {"/media/me/USB STICK", "/mnt/bind"}, {"dm-0", "md0"}},  // a disk has what its partitions have
        {"sdc1", {"/srv"}, {"md0"}},  // by the device's number, not the source's text
        {"sda1", {}, {"dm-0"}},       // a tmpfs names no device, whatever its source text says
        {"sda", {}, {"dm-0"}},
        {"dm-0", {}, {}},
    };
    for (const auto& r : rows) {
        const block_device* d = find_device(list, r.name);
        ASSERT_NE(d, nullptr) << r.name;
        EXPECT_EQ(d->mount_points, r.mount_points) << r.name;
        EXPECT_EQ(d->holders, r.holders) << r.name;
        // busy stays false because no real node exists to try.
        EXPECT_FALSE(d->busy) << r.name;  // no real node to try
    }
}

// 253:0 (dm-0) reaches sda and sdb through sda1 and sdb1. 259:1 (md0p1) goes through md0 to sdb
// and sdc. The unknown 8:99 gives an empty list.
TEST_F(FakeSysfs, FollowsPartitionsDeviceMapperAndRaidToTheirDisks) {
    struct row {
        unsigned major, minor;
        Strings disks;
    } rows[] = {
        {8, 0, {"sda"}},
        {8, 1, {"sda"}},
        {253, 0, {"sda", "sdb"}},
        {9, 0, {"sdb", "sdc"}},
        {259, 1, {"sdb", "sdc"}},
        {259, 0, {"loop1"}},
        {8, 99, {}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(platform::whole_disks_of(makedev(r.major, r.minor), sys()), r.disks) << r.major << ":" << r.minor;
}

TEST(DiskSource, ReplacesBothListsUntilRestored) {
    struct fake : platform::disk_source {
        std::vector<block_device> block_devices() override {
            block_device d;
            d.name = "sdz";
            return {d};
        }
        std::vector<mounted_volume> data_volumes() override {
            mounted_volume v;
            v.mount_point = "/media/z";
            return {v};
        }
    } source;
    // The fake source is removed before any ASSERT, since a failed ASSERT returns early and would
    // leave it in place for later tests.
    platform::set_disk_source(&source);
    const auto devices = platform::list_block_devices();
    const auto volumes = platform::list_data_volumes();
    platform::set_disk_source(nullptr);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "sdz");
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].mount_point, "/media/z");
    // Once restored, the listing comes from the system again, where no sdz is expected.
    EXPECT_EQ(find_device(platform::list_block_devices(), "sdz"), nullptr);
}

// Reads the live system; the skip covers roots with no backing block device.
TEST(RootDisks, RootIsOnThemAndMissingPathsAreNot) {
    const auto& disks = platform::root_disks();
    if (disks.empty()) GTEST_SKIP() << "the root file system lives on no block device here (overlay or network root)";
    EXPECT_TRUE(platform::is_on_disks("/", disks));
    EXPECT_TRUE(platform::is_on_disks("/dev/" + disks[0], disks));  // the disk's own node, by its device number
    EXPECT_FALSE(platform::is_on_disks("/no/such/path", disks));
    EXPECT_FALSE(platform::is_on_disks("/", {}));
    EXPECT_FALSE(platform::is_on_disks("/", {"no-such-disk"}));
}

// Unmounts at the end of the test, before the loop device is detached.
struct unmount_at {
    Strings points;
    // MNT_DETACH unmounts lazily even if files are still open; failures, such as a point never
    // mounted, are ignored.
    ~unmount_at() {
        for (const auto& p : points) ::umount2(p.c_str(), MNT_DETACH);
    }
};

TEST(LoopDisk, PartitionsAppearWithLabelsAndAreNotOnTheRootDisks) {
    std::string why;
    if (!kdtest::private_mounts(why)) KD_FIXTURE_SKIP(why);
    kdtest::temp_dir dir;
    kdtest::loop_image image(dir / "image", 16u << 20);
    // Declared after image, so it is destroyed first and the unmounts happen before the loop
    // device goes away.
    const unmount_at unmount{{dir / "vol", dir / "tmp"}};
    // Two partitions of 8192 sectors (4 MiB each) starting at sectors 2048 and 10240, inside the
    // 16 MiB image.
    if (!image.attach_partitioned({{2048, 8192}, {10240, 8192}}, why)) KD_FIXTURE_SKIP(why);
    const std::string p1 = image.partition(1), p2 = image.partition(2);
    ASSERT_FALSE(p1.empty());
    ASSERT_FALSE(p2.empty());
    if (kdtest::run_program({"/usr/sbin/mkfs.ext4", "-q", "-F", "-L", "kd test", p1}) != 0)
        KD_FIXTURE_SKIP("mkfs.ext4 failed or is missing");
    // Drops the leading "/dev/" (five characters) from the device path.
    const std::string loop = image.device().substr(5);  // "loopN"

    const auto devices = platform::list_block_devices();
    const block_device* disk = find_device(devices, loop);
    const block_device* part1 = find_device(devices, loop + "p1");
    const block_device* part2 = find_device(devices, loop + "p2");
    ASSERT_TRUE(disk && part1 && part2);
    EXPECT_TRUE(disk->whole_disk);
    EXPECT_EQ(disk->size_bytes, 16u << 20);
    EXPECT_EQ(part1->size_bytes, 8192u * 512);
    EXPECT_EQ(part1->disk, loop);
    EXPECT_EQ(part1->node, p1);
    EXPECT_EQ(part1->label, "kd test");
    EXPECT_EQ(part1->fs_type, "ext4");
    EXPECT_TRUE(part2->label.empty());
    EXPECT_FALSE(disk->busy);
    EXPECT_FALSE(part1->busy);

    struct stat st {};
    ASSERT_EQ(::stat(p1.c_str(), &st), 0);
    // st_rdev of the partition node is its device number, which maps back to the whole loop disk.
    EXPECT_EQ(platform::whole_disks_of(st.st_rdev), Strings{loop});

    ASSERT_EQ(::mkdir((dir / "vol").c_str(), 0755), 0);
    ASSERT_EQ(::mount(p1.c_str(), (dir / "vol").c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
    kdtest::write_text(dir / "vol/file", "x");
    {
        // Mounted: the partition and its disk are tied up; the other partition is free.
        const auto now = platform::list_block_devices();
        const block_device* d = find_device(now, loop);
        const block_device* p = find_device(now, loop + "p1");
        const block_device* q = find_device(now, loop + "p2");
        ASSERT_TRUE(d && p && q);
        EXPECT_EQ(p->mount_points, Strings{dir / "vol"});
        EXPECT_EQ(d->mount_points, Strings{dir / "vol"});
        // A mounted partition and the disk holding it both count as busy; the unmounted p2 does
        // not.
        EXPECT_TRUE(p->busy);
        EXPECT_TRUE(d->busy);
        EXPECT_TRUE(q->mount_points.empty());
        EXPECT_FALSE(q->busy);
        block_device found;
        ASSERT_TRUE(platform::find_block_device(p1, found));
        EXPECT_EQ(found.size_bytes, 8192u * 512);
        EXPECT_EQ(found.disk, loop);
        // A mount point path is not a block device node, so the lookup fails.
        EXPECT_FALSE(platform::find_block_device(dir / "vol", found));
    }
    const auto volumes = platform::list_data_volumes();
    const mounted_volume* vol = find_volume(volumes, dir / "vol");
    ASSERT_NE(vol, nullptr);
    EXPECT_EQ(vol->source, p1);
    EXPECT_EQ(vol->fs_type, "ext4");
    EXPECT_EQ(vol->label, "kd test");
    EXPECT_GT(vol->total_bytes, 2u << 20);
    // A 4 MiB partition with ext4 overhead gives a total between 2 MiB and 4194304 bytes.
    EXPECT_LE(vol->total_bytes, 8192u * 512);  // the file system, not the disk
    EXPECT_GT(vol->free_bytes, 0u);
    EXPECT_LE(vol->free_bytes, vol->total_bytes);

    EXPECT_TRUE(platform::is_on_disks(dir / "vol/file", {loop}));
    // p2 is not mounted, yet its node is on the loop disk by device number.
    EXPECT_TRUE(platform::is_on_disks(p2, {loop}));
    EXPECT_TRUE(platform::is_on_disks(image.device(), {loop}));
    const auto& root = platform::root_disks();
    if (root.empty()) GTEST_SKIP() << "the root file system lives on no block device here (overlay or network root)";
    for (const std::string& p : {p1, p2, image.device(), dir / "vol/file"})
        EXPECT_FALSE(platform::is_on_disks(p, root)) << p;

    // A tmpfs is on no disk, wherever it is mounted.
    ASSERT_EQ(::mkdir((dir / "tmp").c_str(), 0755), 0);
    // tmpfs has no backing device, so neither the folder nor a file in it lies on any disk.
    ASSERT_TRUE(kdtest::mount_tmpfs(dir / "tmp", 1u << 20, why)) << why;
    kdtest::write_text(dir / "tmp/f", "x");
    EXPECT_FALSE(platform::is_on_disks(dir / "tmp/f", root));
    EXPECT_FALSE(platform::is_on_disks(dir / "tmp", root));
}

}  // namespace
