// On real file systems, as root in a private mount namespace: an ext4 image
// on a loop device and a small tmpfs. Without root these skip.
#include "test_support.h"

#include <engine/cleaner.h>
#include <engine/writer.h>

#include <corvo/path.h>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fcntl.h>

namespace kdura {
namespace {

using engine_test::temp_dir;

const std::string marker = "KDURA-SECRET-MARKER-7f3a9c";

wipe_error run_to_end(kdpoller& p)
{
    while (p.step(false)) {
    }
    return p.result();
}

void sync_fs(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

// An ext4 image of 16 MiB on a loop device, mounted at dir/mnt.
class Ext4Image : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!kdtest::private_mounts(why))
            GTEST_SKIP() << why;
        mnt_ = dir_ / "mnt";
        ASSERT_EQ(::mkdir(mnt_.c_str(), 0700), 0);
        image_ = std::make_unique<kdtest::loop_image>(dir_ / "image", 16u << 20);
        if (!image_->format_ext4(why) || !image_->attach(why))
            GTEST_SKIP() << why;
    }

    void mount(bool read_only = false)
    {
        std::string why;
        ASSERT_TRUE(image_->mount(mnt_, why, read_only)) << why;
    }

    std::vector<std::uint8_t> image_bytes_after_unmount()
    {
        EXPECT_TRUE(image_->unmount());
        image_->detach();
        return kdtest::read_file(dir_ / "image");
    }

    temp_dir dir_;
    std::string mnt_;
    std::unique_ptr<kdtest::loop_image> image_;
};

TEST_F(Ext4Image, AWipedFileLeavesNoTraceOfItsData)
{
    mount();
    const std::string file = mnt_ + "/secret.txt";
    kdtest::write_file(file, kdtest::marker_bytes(300 * 1024, marker), true);
    sync_fs(mnt_);
    ASSERT_TRUE(kdtest::contains(kdtest::read_file(dir_ / "image"), marker)) << "the marker never reached the image";

    kdfile_writer w;
    ASSERT_EQ(w.open(file, scheme_random, open_existing, 0), err_ok);
    ASSERT_EQ(run_to_end(w), err_ok);
    EXPECT_EQ(w.close(), err_ok);
    EXPECT_FALSE(kdtest::exists_nofollow(file));

    EXPECT_FALSE(kdtest::contains(image_bytes_after_unmount(), marker));
}

TEST_F(Ext4Image, CleaningFreeSpaceLeavesNoTraceOfDeletedFiles)
{
    mount();
    // ext4 keeps up to 2 % of its clusters (at most 4096) back from every
    // writer, root included; no program can overwrite free space there.
    // This image gives that reserve up so that all free space is reachable.
    const std::string reserve =
        "/sys/fs/ext4/" + image_->device().substr(image_->device().rfind('/') + 1) + "/reserved_clusters";
    if (kdtest::exists_nofollow(reserve))
        kdtest::write_file(reserve, {'0', '\n'});
    for (int i = 0; i < 3; ++i)
        kdtest::write_file(mnt_ + "/deleted" + std::to_string(i), kdtest::marker_bytes(1 << 20, marker), true);
    sync_fs(mnt_);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(::unlink((mnt_ + "/deleted" + std::to_string(i)).c_str()), 0);
    sync_fs(mnt_);
    ASSERT_TRUE(kdtest::contains(kdtest::read_file(dir_ / "image"), marker));
    struct statvfs before {};
    ASSERT_EQ(::statvfs(mnt_.c_str(), &before), 0);

    {
        kdcleaner c;
        ASSERT_EQ(c.begin(mnt_, scheme_zero), err_ok);
        EXPECT_EQ(run_to_end(c), err_ok);
        EXPECT_GT(c.bytes_done(), 3u << 20);
    }
    sync_fs(mnt_);
    EXPECT_EQ(kdtest::list_names(mnt_), std::vector<std::string>{"lost+found"});
    struct statvfs after {};
    ASSERT_EQ(::statvfs(mnt_.c_str(), &after), 0);
    EXPECT_EQ(after.f_bfree, before.f_bfree);

    EXPECT_FALSE(kdtest::contains(image_bytes_after_unmount(), marker));
}

TEST_F(Ext4Image, AMountedVolumeIsRefusedAndUntouched)
{
    mount(true);  // read-only, so that the image stays byte for byte
    const auto before = kdtest::read_file(dir_ / "image");
    for (const std::string& name : {mnt_, image_->device()}) {
        kddrive_writer w;
        EXPECT_EQ(w.open(name, scheme_zero), err_access_denied) << name;
        EXPECT_EQ(w.state(), poller_idle);
        EXPECT_FALSE(w.step(true));
    }
    EXPECT_EQ(kddrive_writer::volume_device_path(mnt_),
              image_->device());
    EXPECT_TRUE(image_bytes_after_unmount() == before);
}

TEST_F(Ext4Image, AnUnmountedDeviceIsOverwrittenWhole)
{
    const std::string device = image_->device();
    EXPECT_EQ(kddrive_writer::volume_size(device), 16u << 20);
    kddrive_writer w;
    ASSERT_EQ(w.open(device, scheme_zero), err_ok);
    EXPECT_EQ(w.bytes_per_pass(), 16u << 20);
    EXPECT_EQ(run_to_end(w), err_ok);
    EXPECT_EQ(w.close(), err_ok);
    image_->detach();
    EXPECT_TRUE(kdtest::read_file(dir_ / "image") == std::vector<std::uint8_t>(16u << 20, 0));
}

class SmallTmpfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!kdtest::private_mounts(why))
            GTEST_SKIP() << why;
        mnt_ = dir_ / "small";
        ASSERT_EQ(::mkdir(mnt_.c_str(), 0700), 0);
        ASSERT_TRUE(kdtest::mount_tmpfs(mnt_, 1u << 20, why)) << why;
        mounted_ = true;
    }
    void TearDown() override
    {
        if (mounted_)
            ::umount2(mnt_.c_str(), MNT_DETACH);
    }

    temp_dir dir_;
    std::string mnt_;
    bool mounted_ = false;
};

TEST_F(SmallTmpfs, AFillFileEndsItsFirstPassAtTheFullDisk)
{
    const std::string file = mnt_ + "/fill";
    kdfile_writer w;
    ASSERT_EQ(w.open(file, scheme_gost, open_until_full, 0), err_ok);
    EXPECT_EQ(w.bytes_per_pass(), 0u);
    EXPECT_EQ(run_to_end(w), err_ok);
    EXPECT_TRUE(w.reached_disk_full());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(w.bytes_per_pass(), static_cast<std::uint64_t>(st.st_size));
    EXPECT_GT(w.bytes_per_pass(), 900u * 1024);
    EXPECT_EQ(w.total_bytes(), 2 * w.bytes_per_pass());
    EXPECT_EQ(w.bytes_done(), w.total_bytes());
    EXPECT_EQ(w.close(), err_ok);
    EXPECT_TRUE(kdtest::list_names(mnt_).empty());
}

TEST_F(SmallTmpfs, APreallocationBeyondTheFreeSpaceFails)
{
    kdfile_writer w;
    EXPECT_EQ(w.open(mnt_ + "/big", scheme_zero, open_preallocated, 4u << 20), err_failed);
    EXPECT_EQ(w.state(), poller_idle);
}

TEST_F(SmallTmpfs, TheCleanerFillsTheVolumeAndLeavesNothing)
{
    kdtest::write_file(mnt_ + "/kept", kdtest::marker_bytes(100 * 1024, marker));
    {
        kdcleaner c;
        ASSERT_EQ(c.begin(mnt_, scheme_dod_e), err_ok);
        EXPECT_GT(c.bytes_per_pass(), 800u * 1024);
        EXPECT_EQ(run_to_end(c), err_ok);
        EXPECT_EQ(c.bytes_left(), 0u);
        EXPECT_GE(c.bytes_done(), c.total_bytes() - 3 * 64 * 1024);
        EXPECT_EQ(c.close(), err_ok);
    }
    EXPECT_EQ(kdtest::list_names(mnt_), std::vector<std::string>{"kept"});
    EXPECT_EQ(kdtest::read_file(mnt_ + "/kept"), kdtest::marker_bytes(100 * 1024, marker));
}

}  // namespace
}  // namespace kdura
