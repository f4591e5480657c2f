#include <yrt/file_lock.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include <kdtest/files.h>
#include <kdtest/temp_dir.h>

namespace {

using kdtest::read_text;
using kdtest::temp_dir;

// A child process that runs body with the pipes to and from the test; killed
// if it has not finished after ten seconds, so a blocking call cannot hang the test.
class child {
public:
    explicit child(const std::function<int(int in, int out)>& body) {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::alarm(10);
            ::close(down[1]);
            ::close(up[0]);
            ::_exit(body(down[0], up[1]));
        }
        ::close(down[0]);
        ::close(up[1]);
        to_ = down[1];
        from_ = up[0];
    }
    ~child() {
        if (to_ >= 0) ::close(to_);
        if (from_ >= 0) ::close(from_);
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    char receive() {
        char c = 0;
        return ::read(from_, &c, 1) == 1 ? c : 0;
    }
    void send(char c) { (void)!::write(to_, &c, 1); }
    int exit_code() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    bool waited_ = false;
};

char wait_for(int in) {
    char c = 0;
    return ::read(in, &c, 1) == 1 ? c : 0;
}

void tell(int out, char c) {
    (void)!::write(out, &c, 1);
}

class FileLock : public ::testing::Test {
protected:
    temp_dir dir;
};

}  // namespace

TEST_F(FileLock, OpenCreatesAnEmptyFileInThePrivateTemporaryFolder) {
    ASSERT_EQ(::mkdir((dir / "run").c_str(), 0700), 0);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    yrt::file_lock a, b;
    const bool opened = a.open("a.lock", "");
    const bool second = b.open("a.lock", "");
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(opened);
    EXPECT_TRUE(second);
    EXPECT_EQ(a.path(), dir / "run/a.lock");
    EXPECT_EQ(a.name(), "a.lock");
    struct stat st {};
    ASSERT_EQ(::stat(a.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(FileLock, NeverTruncatesAndNeverGoesThroughALink) {
    { std::ofstream(dir / "kept.lock") << "content"; }
    yrt::file_lock lock;
    ASSERT_TRUE(lock.open("kept.lock", dir.path()));
    EXPECT_EQ(lock.error(), 0);
    EXPECT_EQ(read_text(dir / "kept.lock"), "content");

    temp_dir outside;
    ASSERT_EQ(::symlink((outside / "victim").c_str(), (dir / "planted.lock").c_str()), 0);
    EXPECT_FALSE(lock.open("planted.lock", dir.path()));
    EXPECT_EQ(lock.error(), ELOOP);  // the system's reason, for a message
    EXPECT_TRUE(lock.path().empty());
    EXPECT_NE(::access((outside / "victim").c_str(), F_OK), 0);
}

TEST_F(FileLock, RefusesWhatItCannotUse) {
    yrt::file_lock lock;
    EXPECT_FALSE(lock.try_lock());  // not open
    EXPECT_FALSE(lock.try_lock_sharable());
    EXPECT_FALSE(lock.open("x.lock", dir / "missing"));
    EXPECT_EQ(lock.error(), ENOTDIR);
    EXPECT_NE(::access((dir / "missing").c_str(), F_OK), 0);
    EXPECT_FALSE(lock.open("", dir.path()));
    EXPECT_EQ(lock.error(), EINVAL);
    EXPECT_EQ(lock.state(), yrt::lock_unlocked);
    EXPECT_FALSE(lock.open(std::string("x\0y", 3), dir.path()));  // the system would open "x"
    EXPECT_NE(::access((dir / "x").c_str(), F_OK), 0);

    ASSERT_EQ(::mkfifo((dir / "fifo.lock").c_str(), 0600), 0);
    child c([&](int, int) {
        yrt::file_lock fifo;
        return fifo.open("fifo.lock", dir.path()) ? 1 : fifo.error() == EEXIST ? 0 : 2;
    });
    ASSERT_TRUE(c.started());
    EXPECT_EQ(c.exit_code(), 0);  // refused, and did not block
}

TEST_F(FileLock, ObjectsExcludeEachOtherLikeProcesses) {
    yrt::file_lock first, second;
    ASSERT_TRUE(first.open("k.lock", dir.path()));
    ASSERT_TRUE(second.open("k.lock", dir.path()));

    EXPECT_TRUE(first.try_lock_sharable());
    EXPECT_FALSE(second.try_lock());
    EXPECT_EQ(second.state(), yrt::lock_unlocked);
    EXPECT_TRUE(second.try_lock_sharable());
    first.unlock();
    second.unlock();

    EXPECT_TRUE(first.try_lock());
    EXPECT_EQ(first.state(), yrt::lock_exclusive);
    EXPECT_TRUE(first.try_lock());  // already held
    EXPECT_FALSE(second.try_lock_sharable());
    EXPECT_FALSE(second.try_lock());
    first.unlock();
    EXPECT_TRUE(second.try_lock());
}

TEST_F(FileLock, AHolderMustUnlockToChangeItsKind) {
    yrt::file_lock lock;
    ASSERT_TRUE(lock.open("k.lock", dir.path()));
    ASSERT_TRUE(lock.try_lock_sharable());
    EXPECT_FALSE(lock.try_lock());
    EXPECT_EQ(lock.state(), yrt::lock_sharable);
    lock.unlock();
    EXPECT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock_sharable());
    EXPECT_EQ(lock.state(), yrt::lock_exclusive);
}

TEST_F(FileLock, DestroyingOrClosingAHolderReleases) {
    yrt::file_lock other;
    ASSERT_TRUE(other.open("k.lock", dir.path()));
    {
        yrt::file_lock holder;
        ASSERT_TRUE(holder.open("k.lock", dir.path()));
        ASSERT_TRUE(holder.try_lock());
        EXPECT_FALSE(other.try_lock());
    }
    EXPECT_TRUE(other.try_lock());
    other.close();
    EXPECT_EQ(other.state(), yrt::lock_unlocked);
    EXPECT_TRUE(other.name().empty());

    yrt::file_lock again;
    ASSERT_TRUE(again.open("k.lock", dir.path()));
    EXPECT_TRUE(again.try_lock());
}

TEST_F(FileLock, HoldsAcrossRealProcesses) {
    // A child holds the lock shared; this process can share it but not take it.
    child holder([&](int in, int out) {
        yrt::file_lock lock;
        if (!lock.open("p.lock", dir.path()) || !lock.try_lock_sharable()) return 1;
        tell(out, 'H');
        wait_for(in);  // hold until told
        return 0;
    });
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.receive(), 'H');
    yrt::file_lock mine;
    ASSERT_TRUE(mine.open("p.lock", dir.path()));
    EXPECT_FALSE(mine.try_lock());
    EXPECT_TRUE(mine.try_lock_sharable());
    mine.unlock();
    holder.send('x');
    EXPECT_EQ(holder.exit_code(), 0);
    EXPECT_TRUE(mine.try_lock());  // the holder's end released it

    // Now this process holds it exclusively: another process gets neither kind.
    child prober([&](int, int) {
        yrt::file_lock lock;
        if (!lock.open("p.lock", dir.path())) return 9;
        return (lock.try_lock() ? 1 : 0) + (lock.try_lock_sharable() ? 2 : 0);
    });
    ASSERT_TRUE(prober.started());
    EXPECT_EQ(prober.exit_code(), 0);
    mine.unlock();
    child taker([&](int, int) {
        yrt::file_lock lock;
        return lock.open("p.lock", dir.path()) && lock.try_lock() ? 0 : 1;
    });
    ASSERT_TRUE(taker.started());
    EXPECT_EQ(taker.exit_code(), 0);
}
