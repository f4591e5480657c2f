// The free-space cleaner against a fake volume: chunk sizes, the end at a
// full disk, the file cap, failures and the clean-up; and the trash.
#include "test_support.h"

#include <engine/cleaner.h>

#include <corvo/path.h>

#include <platform/fs_syscalls.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kdura {
namespace {

namespace pfs = platform::fs;
using engine_test::temp_dir;

std::uint64_t bytes_under(const std::string& folder) {
    std::uint64_t sum = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) sum += static_cast<std::uint64_t>(st.st_size);
    }
    return sum;
}

// Answers fstatvfs with a free space in bytes (blocks of one byte); a
// nullopt fails the call, as a volume that cannot be asked.
void set_space(struct statvfs& out, std::optional<std::uint64_t> free, std::uint64_t available) {
    out = {};
    out.f_frsize = out.f_bsize = 1;
    out.f_bfree = *free;
    out.f_bavail = available;
}

// A volume of a fixed capacity over a temporary folder: growing a file past
// the capacity fails with ENOSPC (a write lands what fits first), and
// chosen calls can fail with other errors. Of its free space, reserved
// bytes are kept back from every file, as ext4 does.
class fake_volume : public pfs::syscalls {
public:
    fake_volume(std::string folder, std::uint64_t capacity, std::uint64_t reserved = 0)
        : folder_(std::move(folder)), capacity_(capacity), reserved_(reserved) {}

    std::uint64_t free_bytes() const {
        const std::uint64_t used = bytes_under(folder_);
        return used >= capacity_ ? 0 : capacity_ - used;
    }
    std::uint64_t available_bytes() const {
        const std::uint64_t free = free_bytes();
        return free > reserved_ ? free - reserved_ : 0;
    }

    std::vector<std::int64_t> preallocations;
    int creates_allowed = -1;  // creations that succeed before create_error; -1 no limit
    int create_error = EACCES;
    bool no_room_for_folders = false;
    int writes_before_eio = -1;

    int openat(int dir_fd, const char* path, int flags, mode_t mode) override {
        if ((flags & O_CREAT) && creates_allowed == 0) return -create_error;
        if ((flags & O_CREAT) && creates_allowed > 0) --creates_allowed;
        return syscalls::openat(dir_fd, path, flags, mode);
    }
    int fallocate(int fd, std::int64_t offset, std::int64_t length) override {
        if (growth(fd, offset, length) > available_bytes()) return -ENOSPC;
        preallocations.push_back(length);
        return syscalls::fallocate(fd, offset, length);
    }
    long pwrite(int fd, const void* buffer, std::size_t n, std::int64_t offset) override {
        if (writes_before_eio == 0) return -EIO;
        if (writes_before_eio > 0) --writes_before_eio;
        const std::uint64_t grow = growth(fd, offset, static_cast<std::int64_t>(n));
        const std::uint64_t free = available_bytes();
        if (grow > free) {
            const std::uint64_t cut = grow - free;
            if (cut >= n) return -ENOSPC;
            n -= static_cast<std::size_t>(cut);
        }
        return syscalls::pwrite(fd, buffer, n, offset);
    }
    int fstatvfs(int, struct statvfs& out) override {
        set_space(out, free_bytes(), available_bytes());
        return 0;
    }
    int mkdirat(int dir_fd, const char* name, mode_t mode) override {
        if (no_room_for_folders) return -ENOSPC;
        return syscalls::mkdirat(dir_fd, name, mode);
    }

private:
    std::uint64_t growth(int fd, std::int64_t offset, std::int64_t length) {
        struct stat st {};
        syscalls::fstat(fd, st);
        const std::int64_t end = offset + length;
        return end > st.st_size ? static_cast<std::uint64_t>(end - st.st_size) : 0;
    }

    std::string folder_;
    std::uint64_t capacity_;
    std::uint64_t reserved_;
};

// A hard bound on what a test may write to the real temporary folder: past
// limit bytes every growth is a full disk, so that a fill file that goes
// wrong cannot fill the machine's memory or disk.
class bounded_writes : public pfs::syscalls {
public:
    explicit bounded_writes(std::uint64_t limit) : left_(limit) {}
    // The free space the volume reports.
    std::function<std::optional<std::uint64_t>()> free_fn;

    int fstatvfs(int fd, struct statvfs& out) override {
        if (!free_fn) return syscalls::fstatvfs(fd, out);
        const std::optional<std::uint64_t> free = free_fn();
        if (!free) return -EIO;
        set_space(out, free, *free);
        return 0;
    }
    int fallocate(int fd, std::int64_t offset, std::int64_t length) override {
        if (!take(static_cast<std::uint64_t>(length))) return -ENOSPC;
        return syscalls::fallocate(fd, offset, length);
    }
    long pwrite(int fd, const void* buffer, std::size_t n, std::int64_t offset) override {
        if (!take(n)) return -ENOSPC;
        return syscalls::pwrite(fd, buffer, n, offset);
    }

private:
    bool take(std::uint64_t n) {
        if (n > left_) return false;
        left_ -= n;
        return true;
    }
    std::uint64_t left_;
};

class fake_cleaner : public kdcleaner {
public:
    std::uint64_t largest = 0;
    std::uint64_t largest_file(int) override { return largest; }
};

wipe_error run_to_end(kdpoller& p) {
    while (p.step(false)) {
    }
    return p.result().code;
}

std::vector<std::string> kdura_folders(const std::string& parent) {
    std::vector<std::string> out;
    for (const auto& n : kdtest::list_names(parent))
        if (n.rfind("kdura_", 0) == 0) out.push_back(n);
    return out;
}

TEST(Cleaner, ChunksFollowTheFreeSpaceAndEndWhenTheVolumeIsFull) {
    struct row {
        const char* name;
        std::uint64_t capacity;
        std::uint64_t largest;
        std::vector<std::int64_t> chunks;  // preallocated fill files, in order
        std::uint64_t last_file;           // the file written until the disk was full
    };
    std::vector<std::int64_t> first(49, 200000);
    first.push_back(40000);
    const row rows[] = {
        // 2 % of the start while that leaves more than 32 KiB, then 20 % of
        // the rest, then one file grows until the disk is full.
        {"10 MB", 10000000, 0, first, 160000},
        // 2 % is below 32 KiB: only a file written until full.
        {"100 KiB", 100 * 1024, 0, {}, 100 * 1024},
        // No chunk exceeds the largest file the volume takes.
        {"largest file 150000", 10000000, 150000, std::vector<std::int64_t>(66, 150000), 100000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir dir(kdtest::memory_base());
        fake_volume volume(dir.path(), r.capacity);
        fake_cleaner c;
        c.largest = r.largest;
        {
            pfs::scoped_syscalls use(volume);
            ASSERT_EQ(c.begin(dir.path(), scheme_gost).code, err_ok);
            EXPECT_EQ(c.bytes_per_pass(), r.capacity);
            EXPECT_EQ(c.total_bytes(), 2 * r.capacity);
            EXPECT_EQ(run_to_end(c), err_ok);
        }
        EXPECT_EQ(volume.preallocations, r.chunks);
        EXPECT_EQ(volume.free_bytes(), 0u);
        EXPECT_EQ(c.bytes_done(), 2 * r.capacity);
        // After the preallocated files, one grew until the disk was full
        // and one more got nothing, which ends the clean.
        EXPECT_EQ(c.fill_file_count(), r.chunks.size() + 2);
        EXPECT_EQ(c.bytes_left(), 0u);
        const auto folders = kdura_folders(dir.path());
        ASSERT_EQ(folders.size(), 1u);
        std::vector<std::int64_t> sizes;
        for (const auto& n : kdtest::list_names(dir / folders[0])) {
            struct stat st {};
            ::stat((dir / folders[0] + "/" + n).c_str(), &st);
            sizes.push_back(st.st_size);
        }
        std::vector<std::int64_t> want = r.chunks;
        want.push_back(static_cast<std::int64_t>(r.last_file));
        want.push_back(0);
        std::sort(sizes.begin(), sizes.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(sizes, want);

        EXPECT_EQ(c.close().code, err_ok);
        EXPECT_TRUE(kdtest::list_names(dir.path()).empty());
    }
}

TEST(Cleaner, TheFileCapEndsTheCleanAndTellsWhetherTheVolumeWasFull) {
    // 2 % of the start is just above 32 KiB and the free space never
    // shrinks: every fill file is a small preallocated one.
    const std::uint64_t start = 1650000;
    enum class at_cap { space_left, full, unknown };
    for (const at_cap how : {at_cap::space_left, at_cap::full, at_cap::unknown}) {
        SCOPED_TRACE(how == at_cap::full      ? "full at the cap"
                     : how == at_cap::unknown ? "volume cannot be asked at the cap"
                                              : "free space left at the cap");
        temp_dir dir(kdtest::memory_base());
        fake_cleaner c;
        // 2000 files of 33000 bytes, preallocated and written once, fit.
        bounded_writes bound(2000u * 2 * 33000 + (1u << 20));
        bound.free_fn = [&]() -> std::optional<std::uint64_t> {
            if (c.fill_file_count() < kdcleaner::max_fill_files || how == at_cap::space_left) return start;
            if (how == at_cap::full) return 0;
            return std::nullopt;
        };
        pfs::scoped_syscalls use(bound);
        ASSERT_EQ(c.begin(dir.path(), scheme_zero).code, err_ok);
        const wipe_error r = run_to_end(c);
        EXPECT_EQ(c.fill_file_count(), 2000u);
        const auto folders = kdura_folders(dir.path());
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_EQ(kdtest::list_names(dir / folders[0]).size(), 2000u);
        EXPECT_EQ(c.bytes_done(), 2000u * (start * 2 / 100));
        if (how == at_cap::full) {
            EXPECT_EQ(r, err_ok);
            EXPECT_EQ(c.bytes_left(), 0u);
        } else {
            // Not all of the free space was reached, or nobody can tell: a
            // failure, with the bytes left, and no pretended progress.
            EXPECT_EQ(r, err_failed);
            EXPECT_EQ(c.bytes_left(), how == at_cap::space_left ? start : 0u);
        }
    }
}

TEST(Cleaner, FailuresOtherThanAFullDiskAreFailures) {
    struct row {
        const char* name;
        std::uint64_t capacity;
        int creates_allowed;
        int writes_before_eio;
        wipe_error code;
        std::size_t fill_files;  // the clean stops at the first failure
    };
    const row rows[] = {
        {"the third fill file cannot be created", 10000000, 2, -1, err_access_denied, 3},
        // The first file takes four writes per pass, the second fails.
        {"a write to a preallocated file fails", 10000000, -1, 5, err_failed, 2},
        // Only a full disk ends a file written until full.
        {"a write to a growing fill file fails", 100 * 1024, -1, 1, err_failed, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir dir(kdtest::memory_base());
        fake_volume volume(dir.path(), r.capacity);
        fake_cleaner c;
        {
            pfs::scoped_syscalls use(volume);
            ASSERT_EQ(c.begin(dir.path(), scheme_zero).code, err_ok);
            volume.creates_allowed = r.creates_allowed < 0 ? -1 : r.creates_allowed - 1;
            volume.writes_before_eio = r.writes_before_eio;
            EXPECT_EQ(run_to_end(c), r.code);
        }
        EXPECT_EQ(c.fill_file_count(), r.fill_files);
        EXPECT_GT(volume.free_bytes(), 0u);
        // The free space the clean did not reach is told (the job log shows it).
        EXPECT_EQ(c.bytes_left(), volume.free_bytes());
        EXPECT_LT(c.bytes_done(), c.total_bytes());
        EXPECT_LE(c.bytes_done(), bytes_under(dir.path()));
    }
}

TEST(Cleaner, NoRoomForANewFillFileOrTheFolderIsAFullVolume) {
    // A file system may refuse a new file (XFS: a new chunk of inodes) or
    // folder while it still has free blocks for the files it has: the fill
    // ends there, and what stays free is told.
    struct row {
        const char* name;
        int creates_allowed;  // -1: no limit
        bool folder;          // no room for the clean's own folder
        std::size_t fill_files;
    };
    const row rows[] = {
        {"the third fill file", 2, false, 3},
        {"the first fill file", 0, false, 1},
        {"the clean's own folder", -1, true, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir dir(kdtest::memory_base());
        fake_volume volume(dir.path(), 10000000);
        volume.create_error = ENOSPC;
        volume.no_room_for_folders = r.folder;
        if (r.creates_allowed == 0) volume.creates_allowed = 0;
        fake_cleaner c;
        {
            pfs::scoped_syscalls use(volume);
            ASSERT_EQ(c.begin(dir.path(), scheme_zero).code, err_ok);
            if (r.creates_allowed > 0) volume.creates_allowed = r.creates_allowed - 1;
            EXPECT_EQ(run_to_end(c), err_ok);
        }
        EXPECT_EQ(c.state(), poller_done);
        EXPECT_EQ(c.fill_file_count(), r.fill_files);
        EXPECT_GT(volume.free_bytes(), 1000000u);
        EXPECT_EQ(c.bytes_left(), volume.free_bytes());
        EXPECT_EQ(c.why_left(), kdcleaner::left_reason::kept_back);
        EXPECT_EQ(c.close().code, err_ok);
        EXPECT_TRUE(kdtest::list_names(dir.path()).empty());
    }
}

TEST(Cleaner, BeginRefusesWhatIsNotAFolder) {
    temp_dir dir;
    kdtest::write_file(dir / "file", {});
    kdcleaner c;
    EXPECT_EQ(c.begin((dir / "file"), scheme_random).code, err_invalid_state);
    EXPECT_EQ(c.begin((dir / "missing"), scheme_random).code, err_invalid_state);
    EXPECT_EQ(c.begin(dir.path(), static_cast<wipe_scheme>(9)).code, err_invalid_param);
    EXPECT_EQ(c.state(), poller_idle);
    EXPECT_EQ(c.result().code, err_invalid_state);
    EXPECT_EQ(kdtest::list_names(dir.path()), std::vector<std::string>{"file"});
    EXPECT_FALSE(c.step(true));
    EXPECT_EQ(c.close().code, err_invalid_state);
}

TEST(Cleaner, AFillFileThatCannotBeDeletedKeepsTheFolderAndFailsTheClose) {
    temp_dir dir(kdtest::memory_base());
    fake_volume volume(dir.path(), 100 * 1024);
    fake_cleaner c;
    {
        pfs::scoped_syscalls use(volume);
        ASSERT_EQ(c.begin(dir.path(), scheme_zero).code, err_ok);
        ASSERT_EQ(run_to_end(c), err_ok);
    }
    const auto folders = kdura_folders(dir.path());
    ASSERT_EQ(folders.size(), 1u);
    const std::string folder = dir / folders[0];
    auto names = kdtest::list_names(folder);
    ASSERT_GE(names.size(), 2u);
    std::sort(names.begin(), names.end());
    // One fill file's name now holds a folder that is not empty.
    const std::string stuck = folder + "/" + names[0];
    ASSERT_EQ(::unlink(stuck.c_str()), 0);
    ASSERT_EQ(::mkdir(stuck.c_str(), 0700), 0);
    kdtest::write_file(stuck + "/inside", {});

    const wipe_result closed = c.close();
    EXPECT_EQ(closed.code, err_access_denied);
    EXPECT_EQ(closed.os_error, EISDIR);
    EXPECT_EQ(c.result().code, err_access_denied);
    EXPECT_EQ(c.state(), poller_idle);
    ASSERT_EQ(c.not_removed().size(), 1u);
    EXPECT_EQ(c.not_removed()[0].path, stuck);
    EXPECT_EQ(c.not_removed()[0].os_error, EISDIR);
    // The other fill files are gone; the folder stays under its own name.
    EXPECT_EQ(kdtest::list_names(folder), std::vector<std::string>{names[0]});
    EXPECT_EQ(kdura_folders(dir.path()), folders);
}

TEST(Cleaner, DestroyingARunningCleanRemovesItsTraces) {
    temp_dir dir(kdtest::memory_base());
    fake_volume volume(dir.path(), 4000000);
    {
        fake_cleaner c;
        pfs::scoped_syscalls use(volume);
        ASSERT_EQ(c.begin(dir.path(), scheme_random).code, err_ok);
        EXPECT_EQ(c.begin(dir.path(), scheme_random).code, err_invalid_state);
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(c.step(true));
        ASSERT_EQ(kdura_folders(dir.path()).size(), 1u);
        EXPECT_EQ(c.path().rfind(dir.path() + "/kdura_", 0), 0u);
        EXPECT_EQ(c.path().back(), u'/');
    }
    EXPECT_TRUE(kdtest::list_names(dir.path()).empty());
}

TEST(Cleaner, SpaceTheVolumeKeepsBackIsToldAsNotCleaned) {
    // Of 1 MB free, 100 kB are kept back from every file (as ext4 keeps its
    // reserve): the fill ends at a full disk with them still free.
    temp_dir dir(kdtest::memory_base());
    fake_volume volume(dir.path(), 1000000, 100000);
    fake_cleaner c;
    {
        pfs::scoped_syscalls use(volume);
        ASSERT_EQ(c.begin(dir.path(), scheme_zero).code, err_ok);
        EXPECT_EQ(c.bytes_per_pass(), 1000000u);
        EXPECT_EQ(run_to_end(c), err_ok);
    }
    EXPECT_EQ(volume.free_bytes(), 100000u);
    EXPECT_EQ(c.bytes_left(), 100000u);
    // Only a clean by an ordinary user is told that the administrator can do more.
    EXPECT_EQ(c.why_left(),
              ::geteuid() == 0 ? kdcleaner::left_reason::kept_back : kdcleaner::left_reason::kept_for_admin);
    EXPECT_EQ(c.bytes_done(), 900000u);
    EXPECT_EQ(c.close().code, err_ok);
    EXPECT_TRUE(kdtest::list_names(dir.path()).empty());
}

// Between the making of the clean's folder and its opening, someone who can
// write the location moves it away and puts something of theirs under its
// name.
class swapped_after_mkdir : public fake_volume {
public:
    using fake_volume::fake_volume;
    std::function<void(const std::string& name)> swap;
    int mkdirat(int dir_fd, const char* name, mode_t mode) override {
        const int r = fake_volume::mkdirat(dir_fd, name, mode);
        if (r == 0 && swap && std::string(name).rfind("kdura_", 0) == 0) swap(name);
        return r;
    }
};

TEST(Cleaner, WhatIsPutInPlaceOfTheNewFolderIsNeverFilledNorRemoved) {
    struct row {
        const char* name;
        bool root_only;
        std::function<void(const std::string& at, const std::string& outside)> put;
    };
    const row rows[] = {
        {"a folder with something in it", false,
         [](const std::string& at, const std::string&) {
             ASSERT_EQ(::mkdir(at.c_str(), 0777), 0);
             kdtest::write_file(at + "/bait", {});
         }},
        {"another user's empty folder", true,
         [](const std::string& at, const std::string&) {
             ASSERT_EQ(::mkdir(at.c_str(), 0777), 0);
             ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
         }},
        {"a link to another folder", false,
         [](const std::string& at, const std::string& outside) {
             ASSERT_EQ(::symlink(outside.c_str(), at.c_str()), 0);
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.root_only && !kdtest::is_root()) continue;
        temp_dir dir(kdtest::memory_base());
        const std::string location = dir / "location";
        const std::string outside = dir / "outside";
        std::filesystem::create_directories(location);
        std::filesystem::create_directories(outside);
        swapped_after_mkdir volume(location, 1000000);
        std::string name;
        std::vector<std::string> after_swap;
        volume.swap = [&](const std::string& made) {
            name = made;
            ASSERT_EQ(::rename((location + "/" + made).c_str(), (location + "/moved").c_str()), 0);
            r.put(location + "/" + made, outside);
            after_swap = kdtest::list_tree(dir.path());
        };
        {
            fake_cleaner c;
            pfs::scoped_syscalls use(volume);
            EXPECT_EQ(c.begin(location, scheme_zero).code, err_access_denied);
            EXPECT_EQ(c.state(), poller_idle);
        }
        ASSERT_FALSE(name.empty());
        // Nothing was written, and what is under the name stays as it was.
        EXPECT_EQ(kdtest::list_tree(dir.path()), after_swap);
        EXPECT_TRUE(kdtest::exists_nofollow(location + "/" + name));
        EXPECT_EQ(bytes_under(dir.path()), 0u);
    }
}

TEST(Cleaner, AFolderNameThatIsTakenGetsAnotherTry) {
    // Two cleans whose generators got the same seed from the clock draw the
    // same folder name: the second one takes another.
    struct first_name_taken : fake_volume {
        using fake_volume::fake_volume;
        int made = 0;
        int mkdirat(int dir_fd, const char* name, mode_t mode) override {
            if (made++ == 0) return -EEXIST;
            return fake_volume::mkdirat(dir_fd, name, mode);
        }
    };
    temp_dir dir(kdtest::memory_base());
    first_name_taken volume(dir.path(), 100 * 1024);
    {
        fake_cleaner c;
        pfs::scoped_syscalls use(volume);
        ASSERT_EQ(c.begin(dir.path(), scheme_zero).code, err_ok);
        EXPECT_EQ(kdura_folders(dir.path()).size(), 1u);
        EXPECT_EQ(run_to_end(c), err_ok);
    }
    EXPECT_EQ(volume.made, 2);
    EXPECT_TRUE(kdura_folders(dir.path()).empty());
}

TEST(Cleaner, OnlyFillFoldersOfThisUserInTheirOwnFormAreTakenForLeftovers) {
    temp_dir dir(kdtest::memory_base());
    const std::string at = dir / "location";
    const std::string outside = dir / "outside";
    std::filesystem::create_directories(outside);
    kdtest::write_file(outside + "/zxcvbnma", kdtest::marker_bytes(100, "o"));
    auto folder_with = [&](const std::string& name, const std::vector<std::pair<std::string, std::size_t>>& files) {
        std::filesystem::create_directories(at + "/" + name);
        for (const auto& [f, n] : files) kdtest::write_file(at + "/" + name + "/" + f, kdtest::marker_bytes(n, "f"));
    };
    // Left by a killed clean: removed.
    folder_with("kdura_abcdefgh", {{"qwertyui", 1000}, {"asdfghjk", 2000}});
    folder_with("kdura_bcdefghi", {});
    // Holding what no clean makes: left whole, and told.
    folder_with("kdura_cdefghij", {{"qwertyui", 10}, {"notes.txt", 10}});
    // Not of the form, not a folder, a link: not looked into.
    folder_with("kdura_short", {{"qwertyui", 10}});
    folder_with("kdura_ABCDEFGH", {{"qwertyui", 10}});
    kdtest::write_file(at + "/kdura_defghijk", {});
    ASSERT_EQ(::symlink(outside.c_str(), (at + "/kdura_efghijkl").c_str()), 0);
    if (kdtest::is_root()) {
        // Another user's.
        folder_with("kdura_fghijklm", {{"qwertyui", 10}});
        ASSERT_EQ(::chown((at + "/kdura_fghijklm").c_str(), 65534, 65534), 0);
    }
    auto expected = kdtest::list_tree(dir.path());
    std::erase_if(expected, [&](const std::string& p) {
        return p.rfind(at + "/kdura_abcdefgh", 0) == 0 || p.rfind(at + "/kdura_bcdefghi", 0) == 0;
    });

    fake_volume volume(at, 10000000);
    fake_cleaner c;
    {
        pfs::scoped_syscalls use(volume);
        ASSERT_EQ(c.begin(at, scheme_zero).code, err_ok);
    }
    const auto& found = c.leftovers();
    ASSERT_EQ(found.size(), kdtest::is_root() ? 4u : 3u);
    EXPECT_EQ(found[0].path, at + "/kdura_abcdefgh");
    EXPECT_TRUE(found[0].removed);
    EXPECT_EQ(found[0].files, 2u);
    EXPECT_EQ(found[0].bytes, 3000u);
    EXPECT_EQ(found[1].path, at + "/kdura_bcdefghi");
    EXPECT_TRUE(found[1].removed);
    EXPECT_EQ(found[1].files, 0u);
    EXPECT_EQ(found[2].path, at + "/kdura_cdefghij");
    EXPECT_FALSE(found[2].removed);
    EXPECT_EQ(found[2].files, 0u);
    EXPECT_EQ(found[2].os_error, 0);
    if (kdtest::is_root()) {
        // Another user's is named, never entered.
        EXPECT_EQ(found[3].path, at + "/kdura_fghijklm");
        EXPECT_FALSE(found[3].removed);
        EXPECT_EQ(found[3].os_error, EACCES);
    }
    c.reset();
    EXPECT_EQ(kdtest::list_tree(dir.path()), expected);
    EXPECT_EQ(kdtest::read_file(outside + "/zxcvbnma"), kdtest::marker_bytes(100, "o"));
}

TEST(Trash, EmptiesTheHomeTrashWithoutFollowingLinks) {
    temp_dir dir;
    kdtest::scoped_env data("XDG_DATA_HOME", dir / "data");
    const std::string trash = dir / "data/Trash";
    std::filesystem::create_directories(trash + "/files/folder/deep");
    std::filesystem::create_directories(trash + "/info");
    kdtest::write_file(trash + "/files/a", kdtest::marker_bytes(10, "a"));
    kdtest::write_file(trash + "/files/folder/deep/b", kdtest::marker_bytes(10, "b"));
    kdtest::write_file(trash + "/info/a.trashinfo", kdtest::marker_bytes(10, "i"));
    kdtest::write_file(trash + "/directorysizes", kdtest::marker_bytes(10, "d"));
    std::filesystem::create_directories(dir / "outside");
    kdtest::write_file(dir / "outside/precious", kdtest::marker_bytes(10, "p"));
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (trash + "/files/link").c_str()), 0);
    ::chmod((trash + "/files/folder").c_str(), 0500);  // trashed read-only folder

    EXPECT_EQ(empty_recycle_bin(dir.path()), err_ok);
    EXPECT_TRUE(kdtest::list_names(trash + "/files").empty());
    EXPECT_TRUE(kdtest::list_names(trash + "/info").empty());
    EXPECT_FALSE(kdtest::exists_nofollow(trash + "/directorysizes"));
    EXPECT_EQ(kdtest::read_file(dir / "outside/precious"), kdtest::marker_bytes(10, "p"));
}

TEST(Trash, AnEmptyMissingOrLinkedTrashIsLeftAlone) {
    temp_dir dir;
    kdtest::scoped_env data("XDG_DATA_HOME", dir / "data");
    // Missing.
    EXPECT_EQ(empty_recycle_bin(dir.path()), err_ok);
    // Empty: nothing touched (an unknown file in the trash stays).
    std::filesystem::create_directories(dir / "data/Trash/files");
    kdtest::write_file(dir / "data/Trash/directorysizes", {});
    EXPECT_EQ(empty_recycle_bin(dir.path()), err_ok);
    EXPECT_TRUE(kdtest::exists_nofollow(dir / "data/Trash/directorysizes"));
    // A trash that is a link is not a trash.
    std::filesystem::remove_all(dir / "data/Trash");
    std::filesystem::create_directories(dir / "elsewhere/files");
    kdtest::write_file(dir / "elsewhere/files/x", {});
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "data/Trash").c_str()), 0);
    EXPECT_EQ(empty_recycle_bin(dir.path()), err_ok);
    EXPECT_TRUE(kdtest::exists_nofollow(dir / "elsewhere/files/x"));
}

}  // namespace
}  // namespace kdura
