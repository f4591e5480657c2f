// Device mode on a real block device: a loop device over an image file in a
// temporary folder. Needs root; skipped otherwise.
#include <corvo/file_stream.h>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <corvo/path.h>
#include <gtest/gtest.h>

#include <kdtest/temp_dir.h>
#include <kdtest/skip.h>

using namespace corvo;
using kdtest::temp_dir;

namespace {

// A loop device attached to an image file for the lifetime of the object.
class loop_device {
public:
    explicit loop_device(const std::string& image) {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        // Another test may take the free device first: ask again.
        for (int attempt = 0; control >= 0 && backing >= 0 && fd_ < 0 && attempt < 10; ++attempt) {
            const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (n < 0) break;
            const std::string path = "/dev/loop" + std::to_string(n);
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) continue;
            if (::ioctl(fd, LOOP_SET_FD, backing) == 0) {
                fd_ = fd;
                path_ = path;
            } else {
                ::close(fd);
            }
        }
        if (backing >= 0) ::close(backing);
        if (control >= 0) ::close(control);
    }
    ~loop_device() {
        if (fd_ >= 0) {
            ::ioctl(fd_, LOOP_CLR_FD, 0);
            ::close(fd_);
        }
    }
    loop_device(const loop_device&) = delete;
    loop_device& operator=(const loop_device&) = delete;
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace

TEST(BlockDevice, OpenedExclusivelyAndSizedByTheKernel) {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    if (::access("/dev/loop-control", F_OK) != 0) KD_FIXTURE_SKIP("no /dev/loop-control");
    temp_dir dir;
    const std::string image = dir / "disk.img";
    const std::uint64_t length = 1 << 20;
    {
        const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
        ::close(fd);
    }
    loop_device loop(image);
    if (loop.path().empty()) KD_FIXTURE_SKIP("no loop device could be attached");

    file_stream device;
    ASSERT_TRUE(device.open(to_wide_default(loop.path()), open_read_write | open_device));
    EXPECT_EQ(device.size(), length);

    file_stream second;
    EXPECT_FALSE(second.open(to_wide_default(loop.path()), open_read | open_device));  // claimed

    device.seek(4096, seek_begin);
    EXPECT_EQ(device.write("pattern!", 8), 8u);
    EXPECT_TRUE(device.flush());
    EXPECT_TRUE(device.drop_cache(0, 0));
    EXPECT_THROW(device.set_size(10), std::runtime_error);
    device.close();

    char back[8] = {};
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, back, 8, 4096), 8);
    ::close(fd);
    EXPECT_EQ(std::memcmp(back, "pattern!", 8), 0);
}
