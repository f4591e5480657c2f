#include <corvo/file_stream.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <stdexcept>

#include <corvo/path.h>
#include <gtest/gtest.h>
#include <platform/fs_syscalls.h>

#include <kdtest/files.h>
#include <kdtest/temp_dir.h>

#include "io_test_support.h"

using namespace corvo;
using kdtest::read_text;
using kdtest::temp_dir;
using kdtest::write_text;
namespace pfs = platform::fs;

namespace {

std::uint64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

wstring w(const std::string& bytes) {
    return to_wide_default(bytes);
}

// Runs body in a child process that is killed if it has not finished after
// ten seconds: a call that blocks shows as a failure instead of a hung test.
// The child's exit code is body's result.
int in_child_with_timeout(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(10);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WEXITSTATUS(status);
}

class FileStreamTest : public ::testing::Test {
protected:
    temp_dir dir;
    std::string hundred() {
        const std::string path = dir / "hundred";
        write_text(path, std::string(100, 'h'));
        return path;
    }
};

}  // namespace

TEST_F(FileStreamTest, OpenModes) {
    file_stream s;
    EXPECT_FALSE(s.open(w(dir / "missing"), open_read));
    EXPECT_FALSE(s.is_open());
    EXPECT_FALSE(s.open(w(dir / "missing"), open_read_write));
    EXPECT_FALSE(s.is_open());
    EXPECT_NE(::access((dir / "missing").c_str(), F_OK), 0);

    ASSERT_TRUE(s.open(w(dir / "new"), open_append));
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.position(), 0u);
    EXPECT_EQ(file_size(dir / "new"), 0u);

    const std::string path = hundred();
    ASSERT_TRUE(s.open(w(path), open_append));
    EXPECT_EQ(s.position(), 100u);
    EXPECT_FALSE(s.can_read());
    char c;
    EXPECT_THROW(s.read(&c, 1), std::logic_error);

    ASSERT_TRUE(s.open(w(path), open_read | 0x40));  // unknown sharing bits: the default
    EXPECT_TRUE(s.can_read());
    EXPECT_FALSE(s.can_write());
    EXPECT_THROW(s.write("x", 1), std::logic_error);
    EXPECT_THROW(s.flush(), std::logic_error);
    EXPECT_THROW(s.set_size(1), std::logic_error);

    ASSERT_TRUE(s.open(w(path), open_create, encoding_utf16));
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.text_encoding(), encoding_utf16);
    EXPECT_EQ(file_size(path), 0u);

    EXPECT_THROW(s.open(w(path), 7), std::invalid_argument);
    EXPECT_FALSE(s.is_open());
}

TEST_F(FileStreamTest, EmptyPathKeepsAnOpenFileAndCloseKeepsThePath) {
    const std::string path = hundred();
    file_stream s;
    ASSERT_TRUE(s.open(w(path), open_read));
    EXPECT_FALSE(s.open(u"", open_read));
    EXPECT_TRUE(s.is_open());
    EXPECT_TRUE(s.close());
    EXPECT_FALSE(s.is_open());
    EXPECT_EQ(s.path(), w(path));
    EXPECT_FALSE(s.close());
    EXPECT_THROW(s.seek(0, seek_begin), std::logic_error);

    file_stream narrow(path, open_read);
    EXPECT_TRUE(narrow.is_open());
    EXPECT_EQ(narrow.size(), 100u);
}

TEST_F(FileStreamTest, ReadsWritesAndSeeks) {
    const std::string path = hundred();
    file_stream s;
    ASSERT_TRUE(s.open(w(path), open_read_write));
    char buffer[10];
    s.seek(95, seek_begin);
    EXPECT_EQ(s.read(buffer, 10), 5u);
    EXPECT_EQ(s.read(buffer, 10), 0u);
    EXPECT_EQ(s.seek(-1, seek_begin), 0u);
    EXPECT_EQ(s.seek(50, seek_end), 100u);
    EXPECT_EQ(s.seek(-10, seek_current), 90u);

    s.seek(95, seek_begin);
    EXPECT_EQ(s.write("0123456789", 10), 10u);
    EXPECT_EQ(s.size(), 105u);
    EXPECT_EQ(s.position(), 105u);
    s.close();
    EXPECT_EQ(read_text(path), std::string(95, 'h') + "0123456789");
}

TEST_F(FileStreamTest, SetSizeTruncatesAndGrows) {
    const std::string path = hundred();
    file_stream s;
    ASSERT_TRUE(s.open(w(path), open_read_write));
    s.seek(50, seek_begin);
    s.set_size(10);
    EXPECT_EQ(s.size(), 10u);
    EXPECT_EQ(s.position(), 10u);
    EXPECT_EQ(file_size(path), 10u);

    s.seek(5, seek_begin);
    pfs::recording_syscalls calls;
    {
        pfs::scoped_syscalls installed(calls);
        s.set_size(200);
    }
    EXPECT_EQ(s.size(), 200u);
    EXPECT_EQ(s.position(), 5u);
    EXPECT_EQ(file_size(path), 200u);
    const auto grown = calls.records(pfs::call::fallocate);
    ASSERT_EQ(grown.size(), 1u);
    EXPECT_EQ(grown[0].offset, 10);
    EXPECT_EQ(grown[0].length, 190);

    EXPECT_THROW(s.set_size(-1), std::runtime_error);
    EXPECT_TRUE(s.is_open());
}

TEST_F(FileStreamTest, SetSizeFallsBackToTruncateAndReportsAFullDisk) {
    file_stream s;
    ASSERT_TRUE(s.open(w(dir / "f"), open_create_read_write));
    pfs::recording_syscalls calls;
    pfs::scoped_syscalls installed(calls);
    calls.fail(pfs::call::fallocate, EOPNOTSUPP);
    s.set_size(64);
    EXPECT_EQ(file_size(dir / "f"), 64u);
    EXPECT_EQ(calls.count(pfs::call::ftruncate), 1u);

    calls.fail(pfs::call::fallocate, ENOSPC);
    try {
        s.set_size(1 << 20);
        FAIL() << "no exception";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "disk full");
    }
    EXPECT_FALSE(s.is_open());  // its length is no longer known
}

TEST_F(FileStreamTest, WritesLoopOverShortWrites) {
    file_stream s;
    ASSERT_TRUE(s.open(w(dir / "f"), open_create));
    pfs::recording_syscalls calls;
    pfs::scoped_syscalls installed(calls);
    calls.short_write(3, 0, 2);
    EXPECT_EQ(s.write("abcdefghij", 10), 10u);
    const auto writes = calls.records(pfs::call::pwrite);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].offset, 0);
    EXPECT_EQ(writes[1].offset, 3);
    EXPECT_EQ(writes[2].offset, 6);
    EXPECT_EQ(writes[2].result, 4);
    s.close();
    EXPECT_EQ(read_text(dir / "f"), "abcdefghij");
}

TEST_F(FileStreamTest, WriteFailuresAreNeverSilent) {
    struct row {
        int err;
        bool disk_full;
    } rows[] = {{ENOSPC, true}, {EDQUOT, true}, {EFBIG, true}, {EIO, false}, {EROFS, false}};
    for (const auto& r : rows) {
        file_stream s;
        ASSERT_TRUE(s.open(w(dir / "f"), open_create));
        pfs::recording_syscalls calls;
        pfs::scoped_syscalls installed(calls);
        calls.short_write(4);                     // the first call lands 4 bytes
        calls.fail(pfs::call::pwrite, r.err, 1);  // the second fails
        try {
            s.write("0123456789", 10);
            ADD_FAILURE() << "no exception for errno " << r.err;
        } catch (const std::length_error& e) {
            EXPECT_TRUE(r.disk_full) << r.err;
            EXPECT_STREQ(e.what(), "disk full");
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(r.disk_full) << r.err;
            EXPECT_STREQ(e.what(), "write failed");
        }
        EXPECT_EQ(s.position(), 4u) << r.err;  // what did land is counted
        EXPECT_EQ(s.size(), 4u) << r.err;
        EXPECT_EQ(s.last_error(), r.err) << "the system's reason stays for the caller";
    }
}

TEST_F(FileStreamTest, FailedOpensKeepTheSystemsReason) {
    file_stream s;
    EXPECT_FALSE(s.open(dir / "missing", open_read_write));
    EXPECT_EQ(s.last_error(), ENOENT);
    pfs::recording_syscalls calls;
    pfs::scoped_syscalls installed(calls);
    calls.fail(pfs::call::openat, EMFILE);
    EXPECT_FALSE(s.open(dir / "f", open_create));
    EXPECT_EQ(s.last_error(), EMFILE);
    ASSERT_TRUE(s.open(dir / "f", open_create));
    EXPECT_EQ(s.last_error(), 0) << "a new open starts without a reason";
    EXPECT_FALSE(s.open(std::string("f\0g", 3), open_create)) << "an embedded NUL opens nothing";
}

TEST_F(FileStreamTest, AFullDeviceIsADiskFull) {
    file_stream s;
    if (!s.open(u"/dev/full", open_create)) GTEST_SKIP() << "/dev/full is not available";
    try {
        s.write("x", 1);
        FAIL() << "no exception";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "disk full");
    }
}

TEST_F(FileStreamTest, TheFileSizeLimitIsADiskFullNotTheEndOfTheProcess) {
    // A write across RLIMIT_FSIZE: the kernel sends SIGXFSZ, which would end
    // the process, and fails the write with EFBIG.
    const std::string path = dir / "limited";
    // The process's own handling of the signal stays as it was: a library
    // changes nothing of the process that uses it.
    const int outcome = in_child_with_timeout([&] {
        ::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{10, 10};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 9;
        file_stream s;
        if (!s.open(w(path), open_create)) return 8;
        int result = 5;
        try {
            s.write("0123456789abcdef", 16);
        } catch (const std::length_error& e) {
            result = std::string(e.what()) == "disk full" && s.position() == 10 ? 0 : 7;
        } catch (...) {
            result = 6;
        }
        struct sigaction now {};
        sigset_t mask, pending;
        ::sigaction(SIGXFSZ, nullptr, &now);
        ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        ::sigpending(&pending);
        if (now.sa_handler != SIG_DFL || sigismember(&mask, SIGXFSZ) || sigismember(&pending, SIGXFSZ)) return 4;
        return result;
    });
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(read_text(path), "0123456789");
}

TEST_F(FileStreamTest, AFailedReadIsAnErrorNotTheEnd) {
    const std::string path = hundred();
    file_stream s;
    ASSERT_TRUE(s.open(w(path), open_read));
    pfs::recording_syscalls calls;
    pfs::scoped_syscalls installed(calls);
    calls.fail(pfs::call::pread, EIO);
    char buffer[10];
    try {
        s.read(buffer, 10);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "read failed");
    }
    EXPECT_EQ(s.read(buffer, 10), 10u);
}

TEST_F(FileStreamTest, FlushSyncsTheDataAndReportsFailure) {
    file_stream s;
    ASSERT_TRUE(s.open(w(dir / "f"), open_create));
    s.write("abc", 3);
    pfs::recording_syscalls calls;
    pfs::scoped_syscalls installed(calls);
    EXPECT_TRUE(s.flush());
    ASSERT_EQ(calls.count(pfs::call::fdatasync), 1u);
    EXPECT_EQ(calls.records(pfs::call::fdatasync)[0].fd, s.handle());

    calls.fail(pfs::call::fdatasync, EIO);
    try {
        s.flush();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "flush failed");
    }
}

TEST_F(FileStreamTest, DropsAFlushedRangeFromTheCache) {
    file_stream s;
    ASSERT_TRUE(s.open(w(dir / "f"), open_create));
    s.write("abcdef", 6);
    pfs::recording_syscalls calls;
    pfs::scoped_syscalls installed(calls);
    EXPECT_TRUE(s.drop_cache(2, 4));
    const auto advice = calls.records(pfs::call::fadvise);
    ASSERT_EQ(advice.size(), 1u);
    EXPECT_EQ(advice[0].offset, 2);
    EXPECT_EQ(advice[0].length, 4);
    EXPECT_FALSE(s.drop_cache(-1, 4));
    s.close();
    EXPECT_FALSE(s.drop_cache(0, 0));
}

TEST_F(FileStreamTest, LinksAreNeverFollowed) {
    temp_dir outside;
    write_text(outside / "target", "precious");
    ASSERT_EQ(::symlink((outside / "target").c_str(), (dir / "link").c_str()), 0);
    for (std::uint32_t mode : {open_read, open_read_write, open_create, open_create_read_write, open_append}) {
        file_stream s;
        EXPECT_FALSE(s.open(w(dir / "link"), mode)) << mode;
    }
    // A dangling link must not create its target either.
    ASSERT_EQ(::symlink((outside / "created").c_str(), (dir / "dangling").c_str()), 0);
    for (std::uint32_t mode : {open_create, open_append_read_write}) {
        file_stream s;
        EXPECT_FALSE(s.open(w(dir / "dangling"), mode)) << mode;
    }
    EXPECT_NE(::access((outside / "created").c_str(), F_OK), 0);

    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    file_stream s;
    EXPECT_FALSE(s.open_at(folder, "link", open_read_write));
    EXPECT_FALSE(s.open_at(folder, "dangling", open_create));
    ::close(folder);
    EXPECT_EQ(read_text(outside / "target"), "precious");
}

TEST_F(FileStreamTest, NonRegularFilesAreRefusedWithoutBlocking) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    const std::string fifo = dir / "fifo", sub = dir / "sub";
    const int refused = in_child_with_timeout([&] {
        int count = 0;
        for (std::uint32_t mode : {open_read, open_read_write, open_append, open_create})
            count += file_stream().open(w(fifo), mode) ? 0 : 1;
        count += file_stream().open(w(sub), open_read) ? 0 : 1;
        return count;
    });
    EXPECT_EQ(refused, 5);
}

TEST_F(FileStreamTest, OpensRelativeToAFolderAndTellsItsIdentity) {
    const std::string path = hundred();
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    file_stream s;
    ASSERT_TRUE(s.open_at(folder, "hundred", open_read_write));
    ::close(folder);
    EXPECT_EQ(s.size(), 100u);
    file_identity id;
    ASSERT_TRUE(s.identity(id));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(id.device, st.st_dev);
    EXPECT_EQ(id.inode, st.st_ino);
    EXPECT_TRUE(S_ISREG(id.mode));
    EXPECT_FALSE(s.open_at(AT_FDCWD, path, open_read | open_device));
    s.close();
    EXPECT_FALSE(s.identity(id));
}

TEST_F(FileStreamTest, ANameWithAnEmbeddedNulOpensNothing) {
    // The system would read "a\0b" as "a": another file than the one named.
    write_text(dir / "a", "kept");
    const std::string name("a\0b", 3);
    for (std::uint32_t mode : {open_read, open_read_write, open_create, open_append}) {
        file_stream narrow(dir.path() + "/" + name, mode);
        EXPECT_FALSE(narrow.is_open()) << mode;
        const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        file_stream relative;
        EXPECT_FALSE(relative.open_at(folder, name, mode)) << mode;
        ::close(folder);
        EXPECT_EQ(read_text(dir / "a"), "kept") << mode;
    }
    ::unlink((dir / "a").c_str());
    file_stream creating(dir.path() + "/" + name, open_create);
    EXPECT_NE(::access((dir / "a").c_str(), F_OK), 0);
}

TEST_F(FileStreamTest, ExclusiveCreationWantsANewName) {
    write_text(dir / "taken", "kept");
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    file_stream s;
    EXPECT_FALSE(s.open(w(dir / "taken"), open_create | open_exclusive));
    EXPECT_FALSE(s.open(w(dir / "dangling"), open_append | open_exclusive));
    EXPECT_EQ(read_text(dir / "taken"), "kept");
    EXPECT_NE(::access((dir / "nowhere").c_str(), F_OK), 0);
    EXPECT_TRUE(s.open(w(dir / "fresh"), open_create | open_exclusive));
}

TEST_F(FileStreamTest, CreatesReadOnlyFilesWhenAsked) {
    file_stream s;
    ASSERT_TRUE(s.open(w(dir / "ro"), open_create | open_attr_read_only));
    EXPECT_EQ(s.write("x", 1), 1u);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST_F(FileStreamTest, DeviceModeOnAStandInFile) {
    const std::string path = hundred();
    file_stream s;
    EXPECT_FALSE(s.open(w(dir / "missing"), open_read_write | open_device));  // never created
    EXPECT_NE(::access((dir / "missing").c_str(), F_OK), 0);
    ASSERT_TRUE(s.open(w(path), open_create_read_write | open_device));  // never truncated
    EXPECT_TRUE(s.is_device());
    EXPECT_EQ(s.size(), 100u);
    s.write("dev", 3);
    pfs::recording_syscalls calls;
    pfs::scoped_syscalls installed(calls);
    EXPECT_TRUE(s.flush());
    EXPECT_EQ(calls.count(pfs::call::fdatasync), 1u);
    EXPECT_THROW(s.set_size(50), std::runtime_error);
    s.seek(0, seek_end);
    EXPECT_EQ(s.position(), 100u);
}

TEST_F(FileStreamTest, DeviceModeSizesABlockDevice) {
    // The kernel side of a block device, played by the system-call layer.
    struct fake_block_device : pfs::recording_syscalls {
        int fstat(int fd, struct stat& st) override {
            const int r = pfs::recording_syscalls::fstat(fd, st);
            st.st_mode = (st.st_mode & ~S_IFMT) | S_IFBLK;
            st.st_size = 0;
            return r;
        }
        int block_device_size(int, std::uint64_t& bytes) override {
            bytes = 1ull << 30;
            return 0;
        }
    } device;
    const std::string path = hundred();
    pfs::scoped_syscalls installed(device);
    file_stream s;
    ASSERT_TRUE(s.open(w(path), open_read_write | open_device));
    EXPECT_EQ(s.size(), 1ull << 30);
    file_stream plain;
    EXPECT_FALSE(plain.open(w(path), open_read_write));  // a block device needs device mode
}
