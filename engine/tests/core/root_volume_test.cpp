// On real file systems, as root in a private mount namespace: an ext4 image
// on a loop device and a small tmpfs. Without root these skip.
#include "test_support.h"

#include <engine/cleaner.h>
#include <engine/writer.h>

#include <corvo/path.h>

#include <platform/fs_syscalls.h>

#include <kdtest/child.h>
#include <kdtest/forked.h>
#include <kdtest/skip.h>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <csignal>
#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace kdura {
namespace {

using engine_test::temp_dir;

const std::string marker = "KDURA-SECRET-MARKER-7f3a9c";

wipe_error run_to_end(kdpoller& p) {
    while (p.step(false)) {
    }
    return p.result().code;
}

void sync_fs(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

std::string reserve_setting(const kdtest::loop_image& image) {
    return "/sys/fs/ext4/" + image.device().substr(image.device().rfind('/') + 1) + "/reserved_clusters";
}

std::uint64_t read_reserve(const std::string& setting) {
    return std::stoull(kdtest::read_text(setting));
}

// An ext4 image of 16 MiB on a loop device, mounted at dir/mnt.
class Ext4Image : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        image_ = kdtest::attached_image(dir_.path(), 16u << 20, {}, why);
        if (!image_) KD_FIXTURE_SKIP(why);
        mnt_ = dir_ / "mnt";
    }

    void mount(bool read_only = false) {
        std::string why;
        ASSERT_TRUE(image_->mount(mnt_, why, read_only)) << why;
    }

    // Mounts the volume and reads how many clusters ext4 keeps back from
    // every writer there (setting_, its file): more than none.
    void mount_and_read_reserve() {
        ASSERT_NO_FATAL_FAILURE(mount());
        setting_ = reserve_setting(*image_);
        ASSERT_TRUE(kdtest::exists_nofollow(setting_));
        reserve_ = read_reserve(setting_);
        ASSERT_GT(reserve_, 0u);
    }

    std::vector<std::uint8_t> image_bytes_after_unmount() {
        EXPECT_TRUE(image_->unmount());
        image_->detach();
        return kdtest::read_file(dir_ / "image");
    }

    temp_dir dir_;
    std::string mnt_;
    std::unique_ptr<kdtest::loop_image> image_;
    std::string setting_;
    std::uint64_t reserve_ = 0;
};

TEST_F(Ext4Image, AWipedFileLeavesNoTraceOfItsData) {
    mount();
    const std::string file = mnt_ + "/secret.txt";
    kdtest::write_file(file, kdtest::marker_bytes(300 * 1024, marker), true);
    sync_fs(mnt_);
    ASSERT_TRUE(kdtest::contains(kdtest::read_file(dir_ / "image"), marker)) << "the marker never reached the image";

    kdfile_writer w;
    ASSERT_EQ(w.open(file, scheme_random, open_existing, 0).code, err_ok);
    ASSERT_EQ(run_to_end(w), err_ok);
    EXPECT_EQ(w.close().code, err_ok);
    EXPECT_FALSE(kdtest::exists_nofollow(file));

    EXPECT_FALSE(kdtest::contains(image_bytes_after_unmount(), marker));
}

// Blocks of the image that its file system counts as free, by dumpe2fs.
struct free_map {
    std::uint64_t block_size = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // first and last block
    std::uint64_t blocks() const {
        std::uint64_t n = 0;
        for (const auto& [a, b] : ranges) n += b - a + 1;
        return n;
    }
};

bool read_free_map(const std::string& image, const std::string& scratch, free_map& out) {
    kdtest::child_options o;
    o.output_path = scratch;
    kdtest::child_process p;
    std::string why;
    int status = -1;
    if (!p.start({"/usr/sbin/dumpe2fs", image}, o, why) || !p.wait(60000, status) || status != 0) return false;
    std::istringstream in(kdtest::read_text(scratch));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Block size:", 0) == 0) out.block_size = std::stoull(line.substr(11));
        const auto at = line.find("Free blocks: ");
        if (at == std::string::npos || line.rfind("  ", 0) != 0) continue;  // the per-group lines only, not the summary
        std::istringstream list(line.substr(at + 13));
        std::string range;
        while (std::getline(list, range, ',')) {
            const auto dash = range.find('-');
            const std::uint64_t a = std::stoull(range);
            const std::uint64_t b = dash == std::string::npos ? a : std::stoull(range.substr(dash + 1));
            out.ranges.emplace_back(a, b);
        }
    }
    return out.block_size > 0;
}

// Whether the block of size bytes at p holds the marker (the C library's
// search: the images are scanned whole, also in the sanitizer builds).
bool holds_marker(const std::uint8_t* p, std::size_t size) {
    return ::memmem(p, size, marker.data(), marker.size()) != nullptr;
}

// How many of the free blocks of the image hold the marker.
std::uint64_t marked_free_blocks(const std::vector<std::uint8_t>& image, const free_map& map) {
    std::uint64_t n = 0;
    for (const auto& [a, b] : map.ranges)
        for (std::uint64_t block = a; block <= b; ++block)
            n += holds_marker(image.data() + block * map.block_size, map.block_size);
    return n;
}

// Writes the marker to path until the volume is full: big writes first, then
// smaller ones after a flush, so that the last blocks are taken too.
void fill_with_marker(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    for (const std::size_t chunk : {std::size_t{1} << 16, std::size_t{4096}, std::size_t{512}, std::size_t{26}}) {
        const auto bytes = kdtest::marker_bytes(chunk * 26, marker);
        for (int tries = 0; tries < 2; ++tries) {
            while (::write(fd, bytes.data(), bytes.size()) > 0) {
            }
            ::fsync(fd);
        }
    }
    ::close(fd);
}

TEST_F(Ext4Image, CleaningFreeSpaceReachesEveryFreeBlock) {
    // Every free block gets the marker first: also those that ext4 keeps
    // back from every writer, whose reserve the test lowers meanwhile.
    ASSERT_NO_FATAL_FAILURE(mount_and_read_reserve());
    kdtest::write_text(setting_, "0");
    ASSERT_NO_FATAL_FAILURE(fill_with_marker(mnt_ + "/deleted"));
    ASSERT_EQ(::unlink((mnt_ + "/deleted").c_str()), 0);
    sync_fs(mnt_);
    kdtest::write_text(setting_, std::to_string(reserve_));
    struct statvfs before {};
    ASSERT_EQ(::statvfs(mnt_.c_str(), &before), 0);
    {
        free_map map;
        ASSERT_TRUE(image_->unmount());
        ASSERT_TRUE(read_free_map(image_->device(), dir_ / "dumpe2fs.txt", map));
        ASSERT_GE(marked_free_blocks(kdtest::read_file(dir_ / "image"), map), map.blocks() * 99 / 100)
            << "the marker never reached the free blocks";
        mount();
    }

    {
        kdcleaner c;
        ASSERT_EQ(c.begin(mnt_, scheme_zero).code, err_ok);
        EXPECT_EQ(read_reserve(setting_), 0u) << "the fill may use the reserved clusters";
        EXPECT_EQ(run_to_end(c), err_ok);
        EXPECT_EQ(read_reserve(setting_), reserve_) << "given back when the fill ends";

        // Root reaches every free block: nothing is left to report.
        EXPECT_EQ(c.bytes_left(), 0u);
        EXPECT_EQ(c.why_left(), kdcleaner::left_reason::none);
        // The fill files' own bookkeeping takes a few of the blocks.
        EXPECT_GE(c.bytes_done(), c.total_bytes() / 100 * 99);
        EXPECT_EQ(c.close().code, err_ok);
    }
    sync_fs(mnt_);
    EXPECT_EQ(kdtest::list_names(mnt_), std::vector<std::string>{"lost+found"});
    struct statvfs after {};
    ASSERT_EQ(::statvfs(mnt_.c_str(), &after), 0);
    EXPECT_EQ(after.f_bfree, before.f_bfree);

    ASSERT_TRUE(image_->unmount());
    free_map map;
    ASSERT_TRUE(read_free_map(image_->device(), dir_ / "dumpe2fs.txt", map));
    EXPECT_GT(map.blocks(), 0u);
    EXPECT_EQ(marked_free_blocks(kdtest::read_file(dir_ / "image"), map), 0u);
}

TEST_F(Ext4Image, TheReservedClustersComeBackWhateverEndsTheClean) {
    ASSERT_NO_FATAL_FAILURE(mount_and_read_reserve());
    // A fill fails at a write, or at the sync that gets all of it onto the
    // medium at its end.
    enum class ending { finished, failed, failed_at_sync, destroyed };
    for (const ending how : {ending::finished, ending::failed, ending::failed_at_sync, ending::destroyed}) {
        SCOPED_TRACE(how == ending::finished         ? "finished"
                     : how == ending::failed         ? "failed"
                     : how == ending::failed_at_sync ? "failed at the sync"
                                                     : "destroyed while running");
        platform::fs::recording_syscalls calls;
        platform::fs::scoped_syscalls use(calls);
        {
            kdcleaner c;
            ASSERT_EQ(c.begin(mnt_, scheme_zero).code, err_ok);
            EXPECT_EQ(read_reserve(setting_), 0u);
            if (how == ending::destroyed) {
                for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.step(false));
            } else {
                if (how == ending::failed) calls.fail(platform::fs::call::pwrite, EIO, 2);
                if (how == ending::failed_at_sync) calls.fail(platform::fs::call::syncfs, EIO);
                EXPECT_EQ(run_to_end(c), how == ending::finished ? err_ok : err_failed);
                EXPECT_EQ(read_reserve(setting_), reserve_);
            }
        }
        EXPECT_EQ(read_reserve(setting_), reserve_);
        EXPECT_EQ(kdtest::list_names(mnt_), std::vector<std::string>{"lost+found"});
    }
}

TEST_F(Ext4Image, AKilledCleanLeavesTheReserveForTheNextCleanToPutBack) {
    ASSERT_NO_FATAL_FAILURE(mount_and_read_reserve());
    std::mt19937 random(20261215);
    int lowered_at_kill = 0;
    for (int round = 0; round < 6; ++round) {
        // Killed after a random number of steps (0: wherever it is).
        const int steps = std::uniform_int_distribution<int>(0, 40)(random);
        SCOPED_TRACE("killed after " + std::to_string(steps) + " steps");
        {
            kdtest::forked_child child;
            std::string why;
            ASSERT_TRUE(child.start(
                [&](kdtest::forked_child& self) {
                    auto* killed = new kdcleaner;  // never destroyed: no clean-up
                    if (killed->begin(mnt_, scheme_zero).code != err_ok) return 1;
                    while (killed->step(false)) self.tell('s');
                    self.tell('e');
                    return 0;
                },
                why))
                << why;
            for (int i = 0; i < steps; ++i)
                if (child.heard(std::chrono::seconds(20)) != 's') break;
            child.kill_now();
            ASSERT_TRUE(child.wait_for(std::chrono::seconds(20)).has_value());
        }
        if (read_reserve(setting_) == 0) ++lowered_at_kill;
        kdcleaner c;
        ASSERT_EQ(c.begin(mnt_, scheme_zero).code, err_ok);
        EXPECT_EQ(run_to_end(c), err_ok);
        EXPECT_EQ(c.close().code, err_ok);
        EXPECT_EQ(read_reserve(setting_), reserve_);
        EXPECT_EQ(kdtest::list_names(mnt_), std::vector<std::string>{"lost+found"});
    }
    EXPECT_GT(lowered_at_kill, 0) << "no kill came while the reserve was lowered";
}

TEST_F(Ext4Image, ACleanKilledAtTheFullVolumeIsUndoneBeforeTheNextCleanMakesAnything) {
    ASSERT_NO_FATAL_FAILURE(mount_and_read_reserve());
    {
        // Killed once the fill has taken every free block, the reserve still lowered.
        kdtest::forked_child child;
        std::string why;
        ASSERT_TRUE(child.start(
            [&](kdtest::forked_child& self) {
                auto* killed = new kdcleaner;  // never destroyed: no clean-up
                if (killed->begin(mnt_, scheme_zero).code != err_ok) return 1;
                while (killed->step(false)) {
                    struct statvfs now {};
                    if (::statvfs(mnt_.c_str(), &now) == 0 && now.f_bfree == 0) {
                        self.tell('f');
                        ::pause();
                    }
                }
                return 2;
            },
            why))
            << why;
        ASSERT_EQ(child.heard(std::chrono::seconds(120)), 'f') << "the fill never filled the volume";
        child.kill_now();
        ASSERT_TRUE(child.wait_for(std::chrono::seconds(20)).has_value());
    }
    ASSERT_EQ(read_reserve(setting_), 0u);
    const auto left = kdtest::list_names(mnt_);
    ASSERT_EQ(left.size(), 2u);  // lost+found and the fill folder
    const std::string leftover = mnt_ + "/" + (left[0] == "lost+found" ? left[1] : left[0]);

    {
        // A clean of another user cannot remove it, and says so.
        ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
        ASSERT_EQ(::chmod(mnt_.c_str(), 0777), 0);
        kdtest::forked_child child;
        std::string why;
        ASSERT_TRUE(child.start(
            [&](kdtest::forked_child&) {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
                kdcleaner c;
                // Nothing is free for its own folder either: it ends at once.
                if (!c.begin(mnt_, scheme_zero).ok() || c.step(false)) return 13;
                if (c.leftovers().size() != 1) return 11;
                const kdcleaner::leftover& l = c.leftovers()[0];
                if (l.path != leftover || l.removed || l.os_error != EACCES) return 12;
                return 0;
            },
            why))
            << why;
        EXPECT_EQ(child.wait_for(std::chrono::seconds(60)), 0);
        ASSERT_EQ(::chmod(mnt_.c_str(), 0755), 0);
    }

    kdcleaner c;
    ASSERT_EQ(c.begin(mnt_, scheme_zero).code, err_ok) << "the volume stayed full";
    ASSERT_EQ(c.leftovers().size(), 1u);
    EXPECT_EQ(c.leftovers()[0].path, leftover);
    EXPECT_TRUE(c.leftovers()[0].removed);
    EXPECT_FALSE(kdtest::exists_nofollow(leftover));
    EXPECT_EQ(run_to_end(c), err_ok);
    EXPECT_EQ(c.bytes_left(), 0u);
    EXPECT_EQ(c.close().code, err_ok);
    EXPECT_EQ(read_reserve(setting_), reserve_) << "the killed clean's reserve is back";
    EXPECT_EQ(kdtest::list_names(mnt_), std::vector<std::string>{"lost+found"});
}

TEST_F(Ext4Image, ASparseFileLargerThanTheVolumeIsWipedWhole) {
    mount();
    // 2 GiB on a 16 MiB volume, with data at four places.
    const std::string file = mnt_ + "/sparse";
    const std::uint64_t size = 2ull << 30;
    const auto block = kdtest::marker_bytes(64 * 1024, marker);
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        for (const std::uint64_t at :
             {std::uint64_t{0}, std::uint64_t{300} << 20, std::uint64_t{1} << 30, size - block.size()})
            ASSERT_EQ(::pwrite(fd, block.data(), block.size(), static_cast<off_t>(at)),
                      static_cast<ssize_t>(block.size()));
        ::fsync(fd);
        ::close(fd);
    }
    sync_fs(mnt_);

    kdfile_writer w;
    ASSERT_EQ(w.open(file, scheme_dod_e, open_existing, 0).code, err_ok);
    EXPECT_EQ(w.bytes_per_pass(), 4 * block.size()) << "only the data is overwritten";
    EXPECT_EQ(run_to_end(w), err_ok);
    EXPECT_EQ(w.bytes_done(), w.total_bytes());
    EXPECT_EQ(w.close().code, err_ok);
    EXPECT_FALSE(kdtest::exists_nofollow(file));
    EXPECT_FALSE(kdtest::contains(image_bytes_after_unmount(), marker));
}

TEST(Ext4Images, EveryRangeWithBlocksIsOverwrittenAlsoWhereItReadsAsZeros) {
    // A range zeroed by fallocate keeps its blocks, and the file's old data
    // in them, under an unwritten extent: it reads as zeros and SEEK_DATA
    // calls it a hole.
    struct row {
        const char* what;
        std::uint64_t zero_from, zero_length;
        bool synced;  // the data reached the disk before the zeroing
    } rows[] = {
        {"a range zeroed in the middle", 1u << 20, 2u << 20, true},
        {"the whole file zeroed", 0, 4u << 20, true},
        {"a range zeroed, the rest still in the page cache", 1u << 20, 1u << 20, false},
    };
    const std::uint64_t size = 4u << 20;
    for (const unsigned block_size : {4096u, 1024u}) {
        SCOPED_TRACE("blocks of " + std::to_string(block_size));
        temp_dir dir;
        std::string why;
        const auto image =
            kdtest::attached_image(dir.path(), 16u << 20, {kdtest::image_format::kind::ext4, block_size, {}}, why);
        if (!image) KD_FIXTURE_SKIP(why);
        const std::string mnt = dir / "mnt";
        for (const row& r : rows) {
            SCOPED_TRACE(r.what);
            ASSERT_TRUE(image->mount(mnt, why)) << why;
            const std::string mark = marker + "-" + r.what;
            const std::string file = mnt + "/secret";
            {
                const auto bytes = kdtest::marker_bytes(size, mark);
                const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(size));
                if (r.synced) {
                    ASSERT_EQ(::fsync(fd), 0);
                }
                ASSERT_EQ(::fallocate(fd, FALLOC_FL_ZERO_RANGE, static_cast<off_t>(r.zero_from),
                                      static_cast<off_t>(r.zero_length)),
                          0);
                ::close(fd);
            }
            if (r.synced) {
                sync_fs(mnt);
                ASSERT_TRUE(image->unmount());
                ASSERT_TRUE(kdtest::contains(kdtest::read_file(dir / "image"), mark))
                    << "the marker never reached the image";
                ASSERT_TRUE(image->mount(mnt, why)) << why;
            }

            kdfile_writer w;
            ASSERT_EQ(w.open(file, scheme_zero, open_existing, 0).code, err_ok);
            EXPECT_EQ(w.bytes_per_pass(), size) << "every block of the file is overwritten";
            EXPECT_EQ(run_to_end(w), err_ok);
            EXPECT_EQ(w.close().code, err_ok);
            EXPECT_FALSE(kdtest::exists_nofollow(file));
            sync_fs(mnt);
            ASSERT_TRUE(image->unmount());
            EXPECT_FALSE(kdtest::contains(kdtest::read_file(dir / "image"), mark));
        }
    }
}

// Another writer of a file that is being wiped: it appends the marker
// through a descriptor of its own before chosen writes of the wipe.
class appending_writer : public platform::fs::syscalls {
public:
    int fd = -1;      // the other writer's descriptor (O_APPEND)
    int every = 1;    // before every so many writes of the wipe
    int appends = 0;  // how many appends are left (-1: no end)
    std::size_t writes = 0;

    long pwrite(int f, const void* buffer, std::size_t n, std::int64_t offset) override {
        if (f != fd && appends != 0 && ++writes % static_cast<std::size_t>(every) == 0) {
            const auto more = kdtest::marker_bytes(40 * 1024, marker);
            // On the disk at once, as a log writer has it.
            if (::write(fd, more.data(), more.size()) != static_cast<ssize_t>(more.size()) || ::fdatasync(fd) != 0)
                return -EIO;
            if (appends > 0) --appends;
        }
        return syscalls::pwrite(f, buffer, n, offset);
    }
};

TEST_F(Ext4Image, DataWrittenToAFileDuringItsWipeIsOverwrittenOrTheWipeFails) {
    mount();
    struct row {
        const char* what;
        int every;
        int appends;
        wipe_error code;
    } rows[] = {
        {"appended once", 2, 1, err_ok},
        {"appended a few times", 3, 3, err_ok},
        {"appended all the time", 2, -1, err_failed},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string file = mnt_ + "/log.txt";
        kdtest::write_file(file, kdtest::marker_bytes(300 * 1024, "other data"), true);
        appending_writer other;
        other.fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(other.fd, 0);
        other.every = r.every;
        other.appends = r.appends;
        kdfile_writer w;
        {
            platform::fs::scoped_syscalls use(other);
            ASSERT_EQ(w.open(file, scheme_zero, open_existing, 0).code, err_ok);
            EXPECT_EQ(run_to_end(w), r.code);
        }
        EXPECT_EQ(w.written_meanwhile(), r.code != err_ok);
        ::close(other.fd);
        if (r.code == err_ok) {
            // All that was written is overwritten, also what came after a pass.
            EXPECT_GT(w.bytes_done(), 300u * 1024);
            EXPECT_EQ(w.close().code, err_ok);
            EXPECT_FALSE(kdtest::exists_nofollow(file));
            sync_fs(mnt_);
            ASSERT_TRUE(image_->unmount());
            EXPECT_FALSE(kdtest::contains(kdtest::read_file(dir_ / "image"), marker));
            mount();
        } else {
            // Told apart from a failed call: no system reason.
            EXPECT_EQ(w.result().os_error, 0);
            w.reset();
            ASSERT_EQ(::unlink(file.c_str()), 0);
        }
    }
}

TEST_F(Ext4Image, AMountedVolumeIsRefusedAndUntouched) {
    mount(true);  // read-only, so that the image stays byte for byte
    const auto before = kdtest::read_file(dir_ / "image");
    for (const std::string& name : {mnt_, image_->device()}) {
        kddrive_writer w;
        EXPECT_EQ(w.open(name, scheme_zero).code, err_access_denied) << name;
        EXPECT_EQ(w.state(), poller_idle);
        EXPECT_FALSE(w.step(true));
    }
    EXPECT_EQ(kddrive_writer::volume_device_path(mnt_), image_->device());
    EXPECT_TRUE(image_bytes_after_unmount() == before);
}

TEST_F(Ext4Image, AnUnmountedDeviceIsOverwrittenWhole) {
    const std::string device = image_->device();
    EXPECT_EQ(kddrive_writer::volume_size(device).bytes, 16u << 20);
    kddrive_writer w;
    ASSERT_EQ(w.open(device, scheme_zero).code, err_ok);
    EXPECT_EQ(w.bytes_per_pass(), 16u << 20);
    EXPECT_EQ(run_to_end(w), err_ok);
    EXPECT_EQ(w.close().code, err_ok);
    image_->detach();
    EXPECT_TRUE(kdtest::read_file(dir_ / "image") == std::vector<std::uint8_t>(16u << 20, 0));
}

// Whether every 64 KiB block of bytes is the first one, and that one is
// the 64 KiB given (null: any, but neither all 0x00 nor all 0xFF).
bool blocks_repeat(const std::vector<std::uint8_t>& bytes, const std::uint8_t* expected) {
    const std::size_t block = 65536;
    if (bytes.size() < block || bytes.size() % block != 0) return false;
    if (expected && std::memcmp(bytes.data(), expected, block) != 0) return false;
    if (!expected) {
        const bool zeros = std::all_of(bytes.begin(), bytes.begin() + block, [](std::uint8_t b) { return b == 0; });
        const bool ones = std::all_of(bytes.begin(), bytes.begin() + block, [](std::uint8_t b) { return b == 0xFF; });
        if (zeros || ones) return false;
    }
    for (std::size_t at = block; at < bytes.size(); at += block)
        if (std::memcmp(bytes.data(), bytes.data() + at, block) != 0) return false;
    return true;
}

// Whether the open descriptor fd bypasses the page cache, from the kernel's
// own view of its flags.
bool descriptor_is_direct(int fd) {
    std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
    std::string key;
    while (in >> key) {
        if (key == "flags:") {
            std::string octal;
            in >> octal;
            return (std::stoul(octal, nullptr, 8) & O_DIRECT) != 0;
        }
    }
    return false;
}

TEST_F(Ext4Image, ADeviceIsWrittenPastThePageCacheAndEachPassIsOnTheMedium) {
    // Overwritten with garbage first, so that no pass can pass by chance.
    {
        std::vector<std::uint8_t> noise(16u << 20);
        std::mt19937 g(7);
        for (auto& b : noise) b = static_cast<std::uint8_t>(g());
        const int fd = ::open(image_->device().c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, noise.data(), noise.size(), 0), static_cast<ssize_t>(noise.size()));
        ASSERT_EQ(::fsync(fd), 0);
        ::close(fd);
    }
    platform::fs::recording_syscalls calls;
    platform::fs::scoped_syscalls use(calls);
    kddrive_writer w;
    ASSERT_EQ(w.open(image_->device(), scheme_dod_e).code, err_ok);
    ASSERT_EQ(calls.records(platform::fs::call::set_direct).size(), 1u);
    const int device_fd = calls.records(platform::fs::call::set_direct)[0].fd;
    EXPECT_TRUE(descriptor_is_direct(device_fd));
    const std::vector<std::uint8_t> zeros(65536, 0), ones(65536, 0xFF);
    const std::uint8_t* expected[3] = {zeros.data(), ones.data(), nullptr};
    int pass = 0;
    bool more = true;
    while (more) {
        more = w.step(false);
        if (!more || w.current_pass() != pass) {
            // The pass just ended is on the device, whole, before the next begins.
            SCOPED_TRACE("pass " + std::to_string(pass));
            EXPECT_TRUE(blocks_repeat(kdtest::read_file(dir_ / "image"), expected[pass]));
            ++pass;
        }
    }
    EXPECT_EQ(pass, 3);
    EXPECT_EQ(w.result().code, err_ok);
    for (const auto& r : calls.records(platform::fs::call::pwrite)) {
        if (r.fd != device_fd) continue;
        EXPECT_EQ(r.length, 4 << 20) << "at " << r.offset;
        EXPECT_EQ(r.offset % (4 << 20), 0);
    }
    EXPECT_EQ(calls.records(platform::fs::call::pwrite).size(), 12u) << "three passes of four writes";
    EXPECT_EQ(w.close().code, err_ok);
}

TEST_F(Ext4Image, TheVerifyPassOfADeviceReadsTheMedium) {
    // Changed on the medium behind the writer's back after the random pass:
    // only a read of the medium, not of a cache, sees it.
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed" : "as written");
        kddrive_writer w;
        ASSERT_EQ(w.open(image_->device(), scheme_dod_d).code, err_ok);
        bool more = true;
        while (more && w.current_pass() < 3) more = w.step(false);
        ASSERT_TRUE(more);
        if (changed) {
            const int fd = ::open((dir_ / "image").c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const std::uint8_t other[512] = {1, 2, 3};
            ASSERT_EQ(::pwrite(fd, other, sizeof other, 9u << 20), static_cast<ssize_t>(sizeof other));
            ASSERT_EQ(::fsync(fd), 0);
            ::close(fd);
        }
        while (w.step(false)) {
        }
        EXPECT_EQ(w.result().code, changed ? err_verify_failed : err_ok);
        EXPECT_EQ(w.bytes_done(), changed ? (3u << 24) + (12u << 20) : 4u << 24)
            << "the verify pass stops at the changed block";
        EXPECT_EQ(w.kdwriter_base::close().code, err_ok);
    }
}

TEST_F(Ext4Image, ADeviceThatRefusesDirectWritesIsWrittenThroughTheCache) {
    platform::fs::recording_syscalls calls;
    platform::fs::scoped_syscalls use(calls);
    calls.fail(platform::fs::call::set_direct, EINVAL);
    kddrive_writer w;
    ASSERT_EQ(w.open(image_->device(), scheme_dod_d).code, err_ok);
    EXPECT_EQ(run_to_end(w), err_ok);
    const auto writes = calls.records(platform::fs::call::pwrite);
    ASSERT_FALSE(writes.empty());
    for (const auto& r : writes) EXPECT_EQ(r.length, 65536) << "at " << r.offset;
    EXPECT_EQ(w.close().code, err_ok);
    image_->detach();
    EXPECT_TRUE(blocks_repeat(kdtest::read_file(dir_ / "image"), nullptr)) << "the last pass, random";
}

// An XFS image of 320 MiB (about XFS's smallest), sparse on the disk,
// mounted at dir/mnt.
class XfsImage : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        image_ = kdtest::attached_image(dir_.path(), 320u << 20, {kdtest::image_format::kind::xfs, 0, {}}, why);
        if (!image_) KD_FIXTURE_SKIP(why);
        mnt_ = dir_ / "mnt";
        ASSERT_TRUE(image_->mount(mnt_, why)) << why;
    }

    // The 4 KiB blocks of the unmounted image that hold the marker.
    std::uint64_t marked_blocks() {
        EXPECT_TRUE(image_->unmount());
        const auto bytes = kdtest::read_file(dir_ / "image");
        std::uint64_t n = 0;
        for (std::size_t at = 0; at + 4096 <= bytes.size(); at += 4096) n += holds_marker(bytes.data() + at, 4096);
        return n;
    }

    // A file that takes all but `free` bytes of what the volume gives, its
    // blocks allocated and never written (they hold no marker).
    void keep_all_but(const std::string& path, std::uint64_t free) {
        struct statvfs st {};
        ASSERT_EQ(::statvfs(mnt_.c_str(), &st), 0);
        const std::uint64_t available = std::uint64_t{st.f_bavail} * st.f_frsize;
        ASSERT_GT(available, free);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::fallocate(fd, 0, 0, static_cast<off_t>(available - free)), 0) << std::strerror(errno);
        EXPECT_EQ(::fsync(fd), 0);
        ::close(fd);
    }

    temp_dir dir_;
    std::string mnt_;
    std::unique_ptr<kdtest::loop_image> image_;
};

TEST_F(XfsImage, ACleanEndsAtTheFullVolumeAndNamesAllThatStaysFree) {
    // XFS's smallest volume is large: a kept file leaves 32 MiB of it to the
    // test, which is all the clean writes. Its end at the full volume, the
    // reserve pool and the blocks XFS gives no fill file are the same.
    ASSERT_NO_FATAL_FAILURE(keep_all_but(mnt_ + "/kept", 32u << 20));
    // Removed files left the marker in every block that is free now.
    ASSERT_NO_FATAL_FAILURE(fill_with_marker(mnt_ + "/deleted"));
    ASSERT_EQ(::unlink((mnt_ + "/deleted").c_str()), 0);
    sync_fs(mnt_);
    ASSERT_GT(marked_blocks(), 7000u) << "the marker never reached the free blocks";
    std::string why;
    ASSERT_TRUE(image_->mount(mnt_, why)) << why;

    kdcleaner c;
    ASSERT_EQ(c.begin(mnt_, scheme_zero).code, err_ok);
    EXPECT_EQ(run_to_end(c), err_ok);
    // XFS keeps a pool of free blocks for itself that no file reaches: they
    // are named, with the few blocks it would not give to another fill file.
    EXPECT_GT(c.bytes_left(), 0u);
    EXPECT_EQ(c.why_left(), kdcleaner::left_reason::reserve_pool);
    const std::uint64_t named = c.bytes_left();
    EXPECT_EQ(c.close().code, err_ok);
    EXPECT_EQ(kdtest::list_names(mnt_), std::vector<std::string>{"kept"});
    EXPECT_LE(marked_blocks() * 4096, named) << "the marker stays beyond what the clean named";
}

class SmallTmpfs : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!kdtest::private_mounts(why)) KD_FIXTURE_SKIP(why);
        mnt_ = dir_ / "small";
        ASSERT_EQ(::mkdir(mnt_.c_str(), 0700), 0);
        ASSERT_TRUE(kdtest::mount_tmpfs(mnt_, 1u << 20, why)) << why;
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) ::umount2(mnt_.c_str(), MNT_DETACH);
    }

    temp_dir dir_;
    std::string mnt_;
    bool mounted_ = false;
};

TEST_F(SmallTmpfs, AFillFileEndsItsFirstPassAtTheFullDisk) {
    const std::string file = mnt_ + "/fill";
    kdfile_writer w;
    ASSERT_EQ(w.open(file, scheme_gost, open_until_full, 0).code, err_ok);
    EXPECT_EQ(w.bytes_per_pass(), 0u);
    EXPECT_EQ(run_to_end(w), err_ok);
    EXPECT_TRUE(w.reached_disk_full());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(w.bytes_per_pass(), static_cast<std::uint64_t>(st.st_size));
    EXPECT_GT(w.bytes_per_pass(), 900u * 1024);
    EXPECT_EQ(w.total_bytes(), 2 * w.bytes_per_pass());
    EXPECT_EQ(w.bytes_done(), w.total_bytes());
    EXPECT_EQ(w.close().code, err_ok);
    EXPECT_TRUE(kdtest::list_names(mnt_).empty());
}

TEST_F(SmallTmpfs, APreallocationBeyondTheFreeSpaceFails) {
    kdfile_writer w;
    EXPECT_EQ(w.open(mnt_ + "/big", scheme_zero, open_preallocated, 4u << 20).code, err_failed);
    EXPECT_EQ(w.state(), poller_idle);
}

TEST_F(SmallTmpfs, TheCleanerFillsTheVolumeAndLeavesNothing) {
    kdtest::write_file(mnt_ + "/kept", kdtest::marker_bytes(100 * 1024, marker));
    {
        kdcleaner c;
        ASSERT_EQ(c.begin(mnt_, scheme_dod_e).code, err_ok);
        EXPECT_GT(c.bytes_per_pass(), 800u * 1024);
        EXPECT_EQ(run_to_end(c), err_ok);
        EXPECT_EQ(c.bytes_left(), 0u);
        EXPECT_GE(c.bytes_done(), c.total_bytes() - 3 * 64 * 1024);
        EXPECT_EQ(c.close().code, err_ok);
    }
    EXPECT_EQ(kdtest::list_names(mnt_), std::vector<std::string>{"kept"});
    EXPECT_EQ(kdtest::read_file(mnt_ + "/kept"), kdtest::marker_bytes(100 * 1024, marker));
}

TEST_F(SmallTmpfs, AFolderSwappedForALinkNeverLeadsTheFillOrTheRemovalElsewhere) {
    // Another volume, which a link could lead the fill to.
    const std::string sentinel = dir_ / "sentinel";
    ASSERT_EQ(::mkdir(sentinel.c_str(), 0700), 0);
    std::string why;
    ASSERT_TRUE(kdtest::mount_tmpfs(sentinel, 4u << 20, why)) << why;
    struct unmount_at_end {
        std::string where;
        ~unmount_at_end() { ::umount2(where.c_str(), MNT_DETACH); }
    } unmount{sentinel};
    kdtest::write_file(sentinel + "/precious", kdtest::marker_bytes(100 * 1024, marker));
    struct statvfs sentinel_before {};
    ASSERT_EQ(::statvfs(sentinel.c_str(), &sentinel_before), 0);

    kdcleaner c;
    ASSERT_EQ(c.begin(mnt_, scheme_zero).code, err_ok);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(c.step(false));
    // Someone who can write the volume's root moves the folder away and puts
    // a link to the other volume under its name.
    const auto names = kdtest::list_names(mnt_);
    ASSERT_EQ(names.size(), 1u);
    const std::string folder = mnt_ + "/" + names[0];
    ASSERT_EQ(::rename(folder.c_str(), (mnt_ + "/moved").c_str()), 0);
    ASSERT_EQ(::symlink(sentinel.c_str(), folder.c_str()), 0);

    EXPECT_EQ(run_to_end(c), err_ok);
    // The fill stayed in the folder it made, up to the end of its own volume,
    // and measured that volume.
    EXPECT_EQ(c.bytes_left(), 0u);
    struct statvfs full {};
    ASSERT_EQ(::statvfs(mnt_.c_str(), &full), 0);
    EXPECT_EQ(full.f_bfree, 0u);
    EXPECT_FALSE(kdtest::list_names(mnt_ + "/moved").empty());
    // The fill files go through the folder's descriptor; the link under the
    // folder's old name is not this clean's and stays.
    EXPECT_EQ(c.close().code, err_access_denied);
    EXPECT_TRUE(kdtest::list_names(mnt_ + "/moved").empty());
    char target[4096] = {};
    ASSERT_GT(::readlink(folder.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), sentinel);

    EXPECT_EQ(kdtest::list_names(sentinel), std::vector<std::string>{"precious"});
    EXPECT_EQ(kdtest::read_file(sentinel + "/precious"), kdtest::marker_bytes(100 * 1024, marker));
    struct statvfs sentinel_after {};
    ASSERT_EQ(::statvfs(sentinel.c_str(), &sentinel_after), 0);
    EXPECT_EQ(sentinel_after.f_bfree, sentinel_before.f_bfree);
}

TEST_F(SmallTmpfs, ACleanAfterAKilledCleanRemovesTheFillThatOneLeft) {
    // A clean killed before its clean-up (a crash, a power loss) leaves its
    // folder full of fill files, and the volume full.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        kdcleaner* killed = new kdcleaner;  // never destroyed: no clean-up
        if (killed->begin(mnt_, scheme_zero).code != err_ok) ::_exit(1);
        while (killed->step(false)) {
        }
        ::raise(SIGKILL);
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the killed clean did not run to its end";
    const auto left = kdtest::list_names(mnt_);
    ASSERT_EQ(left.size(), 1u);
    const std::size_t fill_files = kdtest::list_names(mnt_ + "/" + left[0]).size();
    ASSERT_GT(fill_files, 0u);
    struct statvfs full {};
    ASSERT_EQ(::statvfs(mnt_.c_str(), &full), 0);
    ASSERT_EQ(full.f_bfree, 0u);

    kdcleaner c;
    ASSERT_EQ(c.begin(mnt_, scheme_zero).code, err_ok);
    ASSERT_EQ(c.leftovers().size(), 1u);
    const kdcleaner::leftover& l = c.leftovers()[0];
    EXPECT_EQ(l.path, mnt_ + "/" + left[0]);
    EXPECT_TRUE(l.removed);
    EXPECT_EQ(l.files, fill_files);
    EXPECT_GT(l.bytes, 900u * 1024);
    EXPECT_FALSE(kdtest::exists_nofollow(l.path));
    // All of the volume's free space is this clean's to overwrite.
    EXPECT_GT(c.bytes_per_pass(), 900u * 1024);
    EXPECT_EQ(run_to_end(c), err_ok);
    EXPECT_EQ(c.bytes_left(), 0u);
    EXPECT_GE(c.bytes_done(), c.total_bytes());
    EXPECT_EQ(c.close().code, err_ok);
    EXPECT_TRUE(kdtest::list_names(mnt_).empty());
}

}  // namespace
}  // namespace kdura
