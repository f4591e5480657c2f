#include <platform/process.h>

#include <gtest/gtest.h>

#include <kdtest/argv_capture.h>
#include <kdtest/files.h>
#include <kdtest/process.h>
#include <kdtest/temp_dir.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace proc = platform::process;

// Nothing is left for this process to reap: no child at all, zombie or not.
void expect_no_child() {
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

std::string make_script(const kdtest::temp_dir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir / name;
    kdtest::write_text(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

std::vector<std::string> with_program(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

TEST(StartDetached, WordsArriveExactlyAndNoDescriptorOrChildIsLeft) {
    kdtest::temp_dir dir;
    // A descriptor without close-on-exec, as a lock file of the caller might be.
    const int inherited = ::open((dir / "lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(inherited, 3);
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-cmd", "1", "-cent", "wAMAABwCAAA="},
        {"", "two words", "%20", "a\\b", "tab\there", "new\nline", "$HOME", "*", "`id`", ";|&"},
        {"\xff\xfe not utf-8", "\xed\xb2\x80", "\xf0\x9f\x98\x80"},
    };
    for (const auto& args : cases) {
        kdtest::argv_capture capture(dir.path());
        ASSERT_EQ(proc::start_detached(kdtest::argv_capture::program(), args), 0);
        kdtest::argv_report report;
        ASSERT_TRUE(capture.wait(report));
        EXPECT_EQ(report.words, with_program(kdtest::argv_capture::program(), args));
        for (int fd : report.fds) EXPECT_LE(fd, 2) << "descriptor " << fd << " was handed to the program";
        expect_no_child();
    }
    ::close(inherited);
}

TEST(StartDetached, AProgramThatCannotRunIsAFailure) {
    kdtest::temp_dir dir;
    kdtest::write_text(dir / "plain", "not a program\n");
    ::chmod((dir / "plain").c_str(), 0644);
    kdtest::write_text(dir / "garbage", "\x01\x02\x03\x04 not a program\n");
    ::chmod((dir / "garbage").c_str(), 0755);
    struct failure {
        std::string program;
        std::vector<std::string> args;
        int error;
    };
    const std::vector<failure> cases = {
        {dir / "missing", {}, -ENOENT},
        {dir / "plain", {}, -EACCES},
        {dir.path(), {}, -EACCES},
        {dir / "garbage", {}, -ENOEXEC},
        {"kdtest_argv_dump", {}, -EINVAL},  // never searched in PATH
        {"", {}, -EINVAL},
        {kdtest::argv_capture::program(), {std::string("a\0b", 3)}, -EINVAL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proc::start_detached(c.program, c.args), c.error) << c.program;
        expect_no_child();
    }
}

// Whether the program's end shows on its descriptor within timeout_ms (a
// safety net for a program that never ends, not a timing of the test).
bool ends_within(const proc::watched_program& program, int timeout_ms) {
    pollfd p{program.end_fd(), POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

TEST(WatchedProgram, ItsEndAndExitStatusShowWithoutWaiting) {
    kdtest::temp_dir dir;
    const int inherited = ::open((dir / "lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(inherited, 3);
    {
        // The words arrive exactly, and no descriptor of the caller.
        kdtest::argv_capture capture(dir.path());
        proc::watched_program program;
        const std::vector<std::string> args{"https://example.com/a b?c=%20&d", "", "$HOME"};
        ASSERT_EQ(program.start(kdtest::argv_capture::program(), args), 0);
        kdtest::argv_report report;
        ASSERT_TRUE(capture.wait(report));
        EXPECT_EQ(report.words, with_program(kdtest::argv_capture::program(), args));
        for (int fd : report.fds) EXPECT_LE(fd, 2) << "descriptor " << fd << " was handed to the program";
        ASSERT_TRUE(ends_within(program, 30000));
        int code = -1;
        EXPECT_EQ(program.poll_end(code), 1);
        EXPECT_EQ(code, 0);
        expect_no_child();
    }
    const struct {
        const char* body;
        int code;
    } ends[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + SIGTERM}};
    for (const auto& e : ends) {
        SCOPED_TRACE(e.body);
        proc::watched_program program;
        ASSERT_EQ(program.start(make_script(dir, "ends", e.body), {"x"}), 0);
        ASSERT_TRUE(ends_within(program, 30000));
        int code = -1;
        EXPECT_EQ(program.poll_end(code), 1);
        EXPECT_EQ(code, e.code);
        expect_no_child();
        code = -1;
        EXPECT_EQ(program.poll_end(code), 1) << "the end is kept once taken";
        EXPECT_EQ(code, e.code);
    }
    ::close(inherited);
}

TEST(WatchedProgram, ARunningProgramIsNotWaitedFor) {
    kdtest::temp_dir dir;
    const std::string go = dir / "go";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    proc::watched_program program;
    ASSERT_EQ(program.start(make_script(dir, "waits", "read line < \"" + go + "\"; exit 4"), {}), 0);
    int code = -1;
    EXPECT_EQ(program.poll_end(code), 0);
    EXPECT_FALSE(ends_within(program, 0));
    // Released, it ends, and its end shows.
    const int fd = ::open(go.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "go\n", 3), 3);
    ::close(fd);
    ASSERT_TRUE(ends_within(program, 30000));
    EXPECT_EQ(program.poll_end(code), 1);
    EXPECT_EQ(code, 4);
    expect_no_child();
}

// A wait for the end comes back at the end or at its timeout, whichever
// comes first; without a timeout, only at the end.
TEST(WatchedProgram, AWaitForTheEndEndsAtTheEndOrAtItsTimeout) {
    kdtest::temp_dir dir;
    const std::string go = dir / "go";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    proc::watched_program program;
    ASSERT_EQ(program.start(make_script(dir, "waits", "read line < \"" + go + "\"; exit 5"), {}), 0);
    int code = -1;
    EXPECT_EQ(program.wait_end(0, code), 0);
    EXPECT_EQ(program.wait_end(20, code), 0);
    std::thread release([&] {
        const int fd = ::open(go.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        ASSERT_EQ(::write(fd, "go\n", 3), 3);
        ::close(fd);
    });
    EXPECT_EQ(program.wait_end(-1, code), 1);
    release.join();
    EXPECT_EQ(code, 5);
    expect_no_child();
    code = -1;
    EXPECT_EQ(program.wait_end(-1, code), 1) << "the end is kept once taken";
    EXPECT_EQ(code, 5);

    proc::watched_program none;
    EXPECT_EQ(none.wait_end(-1, code), -ECHILD);
}

TEST(WatchedProgram, AProgramThatCannotRunIsAFailure) {
    kdtest::temp_dir dir;
    kdtest::write_text(dir / "plain", "not a program\n");
    ::chmod((dir / "plain").c_str(), 0644);
    const struct {
        std::string program;
        std::vector<std::string> args;
        int error;
    } cases[] = {
        {dir / "missing", {}, -ENOENT},
        {dir / "plain", {}, -EACCES},
        {"kdtest_argv_dump", {}, -EINVAL},  // never searched in PATH
        {kdtest::argv_capture::program(), {std::string("a\0b", 3)}, -EINVAL},
    };
    for (const auto& c : cases) {
        proc::watched_program program;
        EXPECT_EQ(program.start(c.program, c.args), c.error) << c.program;
        expect_no_child();
        EXPECT_EQ(program.end_fd(), -1);
        int code = -1;
        EXPECT_EQ(program.poll_end(code), -ECHILD);
    }
}

TEST(StartElevated, AcceptedOnlyOnceTheProgramItselfRuns) {
    kdtest::temp_dir dir;
    // Stand-ins for pkexec: one that runs the program after "authentication",
    // one that refuses as pkexec does (126), one that ends without running it.
    const std::string grants = make_script(dir, "grants", "exec \"$@\"");
    const std::string refuses = make_script(dir, "refuses", "exit 126");
    const std::string cannot = make_script(dir, "cannot", "exit 127");
    const std::string ends = make_script(dir, "ends", "exit 0");
    const std::vector<std::string> args{"-cmd", "100", "a b", ""};
    {
        kdtest::argv_capture capture(dir.path());
        ASSERT_EQ(proc::start_elevated(grants, kdtest::argv_capture::program(), args), 0);
        kdtest::argv_report report;
        ASSERT_TRUE(capture.wait(report));
        EXPECT_EQ(report.words, with_program(kdtest::argv_capture::program(), args));
        expect_no_child();
    }
    for (const auto& pkexec : {refuses, cannot, ends}) {
        EXPECT_EQ(proc::start_elevated(pkexec, kdtest::argv_capture::program(), args), -EACCES) << pkexec;
        expect_no_child();
    }
    EXPECT_EQ(proc::start_elevated(dir / "no-pkexec", kdtest::argv_capture::program(), args), -ENOENT);
    EXPECT_EQ(proc::start_elevated(grants, "kdura", args), -EINVAL);
    expect_no_child();
}

TEST(StartElevated, ACallerThatIgnoresChildrenStillLearnsTheAnswer) {
    kdtest::temp_dir dir;
    const std::string grants = make_script(dir, "grants", "exec \"$@\"");
    const std::string refuses = make_script(dir, "refuses", "exit 126");
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
    kdtest::argv_capture capture(dir.path());
    EXPECT_EQ(proc::start_elevated(grants, kdtest::argv_capture::program(), {"x"}), 0);
    kdtest::argv_report report;
    EXPECT_TRUE(capture.wait(report));
    EXPECT_EQ(proc::start_elevated(refuses, kdtest::argv_capture::program(), {"x"}), -EACCES);
    EXPECT_EQ(proc::start_detached(kdtest::argv_capture::program(), {"y"}), 0);
    EXPECT_TRUE(capture.wait(report));
    EXPECT_EQ(report.words.back(), "y");
    ::sigaction(SIGCHLD, &old, nullptr);
}

TEST(StartElevated, PkexecGetsTheProgramPathAndTheWords) {
    kdtest::temp_dir dir;
    kdtest::argv_capture capture(dir.path());
    // The stand-in plays pkexec here: it reports its words and ends without
    // running the program, which is a refusal.
    const std::vector<std::string> args{"-cmd", "1", "-tfn", "/run/user/1000/tfn_db710640.tmp"};
    EXPECT_EQ(proc::start_elevated(kdtest::argv_capture::program(), "/opt/kd/kdura", args), -EACCES);
    kdtest::argv_report report;
    ASSERT_TRUE(capture.wait(report));
    std::vector<std::string> expected{kdtest::argv_capture::program(), "/opt/kd/kdura"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(report.words, expected);
    expect_no_child();
}

TEST(StartElevated, WithAReadyWaitAcceptedOnlyOnceTheProgramReported) {
    kdtest::temp_dir dir;
    const std::string grants = make_script(dir, "grants", "exec \"$@\"");
    const std::string refuses = make_script(dir, "refuses", "exit 126");
    const std::string prefix = dir / "ready-";
    // The program finds its ready file made before it ran, and removes it (or not).
    const std::string reports = make_script(dir, "reports", "[ -f \"$1$$\" ] && rm \"$1$$\"\nsleep 1");
    const std::string reports_and_ends = make_script(dir, "reports_and_ends", "rm \"$1$$\"");
    const std::string ends = make_script(dir, "ends", "exit 0");
    // Still running well after its short bound, however busy the machine, and
    // holding none of the test's output open meanwhile.
    const std::string silent = make_script(dir, "silent", "exec >/dev/null 2>&1\nsleep 10");
    // The programs that report or end get the bound a real start has: a busy
    // machine may take long to run a script, and they end the wait early.
    const proc::ready_wait ready{prefix};
    const proc::ready_wait short_wait{prefix, 300};
    struct outcome {
        std::string pkexec, program;
        const proc::ready_wait* wait;
        int result;
    };
    const std::vector<outcome> cases = {
        {grants, reports, &ready, 0},        {grants, reports_and_ends, &ready, 0},
        {grants, ends, &ready, -ESRCH},      {grants, silent, &short_wait, -ETIMEDOUT},
        {refuses, reports, &ready, -EACCES},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proc::start_elevated(c.pkexec, c.program, {prefix}, c.wait), c.result) << c.program;
        expect_no_child();
        // Nothing is left behind, whatever the outcome.
        for (const auto& name : kdtest::list_names(dir.path())) EXPECT_NE(name.rfind("ready-", 0), 0u) << c.program;
    }
    const proc::ready_wait relative{"ready-", 300};
    EXPECT_EQ(proc::start_elevated(grants, reports, {prefix}, &relative), -EINVAL);
}

TEST(ReportReady, RemovesTheFileOfThisProcess) {
    kdtest::temp_dir dir;
    const std::string prefix = dir / "ready-";
    const std::string mine = prefix + std::to_string(::getpid());
    kdtest::write_text(mine, "");
    kdtest::write_text(prefix + "1", "");
    EXPECT_EQ(proc::report_ready(prefix), 0);
    EXPECT_FALSE(kdtest::exists_nofollow(mine));
    EXPECT_TRUE(kdtest::exists_nofollow(prefix + "1"));
    EXPECT_EQ(proc::report_ready(prefix), -ENOENT);
}

// Elevated for a user, the report removes the file as that user: a private
// folder that turned into a link to a folder of root's leads it nowhere.
TEST(ReportReady, ElevatedForAUserRemovesOnlyWhatTheUserCould) {
    if (!kdtest::is_root()) GTEST_SKIP() << "needs root to act for another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0) GTEST_SKIP() << "no user \"nobody\" in the user database";
    kdtest::temp_dir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string users = dir / "users", roots = dir / "roots", file = "/kdura_elevated_";
    ASSERT_EQ(::mkdir(users.c_str(), 0700), 0);
    ASSERT_EQ(::chown(users.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::mkdir(roots.c_str(), 0700), 0);
    const std::string own = std::to_string(::getpid());
    kdtest::write_text(roots + file + own, "");
    ASSERT_EQ(::symlink(roots.c_str(), (dir / "link").c_str()), 0);
    kdtest::write_text(users + file + own, "");
    ASSERT_EQ(::chown((users + file + own).c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    kdtest::scoped_env env("PKEXEC_UID", std::to_string(nobody->pw_uid));
    EXPECT_EQ(proc::report_ready(dir / "link" + file), -EACCES);
    EXPECT_TRUE(kdtest::exists_nofollow(roots + file + own));
    EXPECT_EQ(proc::report_ready(users + file), 0);
    EXPECT_FALSE(kdtest::exists_nofollow(users + file + own));
}

TEST(CanElevate, NeedsASetUserIdRootPkexec) {
    kdtest::temp_dir dir;
    EXPECT_FALSE(proc::can_elevate(dir / "missing"));
    const std::string plain = make_script(dir, "pkexec", "exit 0");
    EXPECT_FALSE(proc::can_elevate(plain));
    if (!kdtest::is_root()) GTEST_SKIP() << "needs root to make a set-user-id root file";
    ASSERT_EQ(::chmod(plain.c_str(), 04755), 0);
    const bool polkit = ::access("/usr/share/dbus-1/system-services/org.freedesktop.PolicyKit1.service", F_OK) == 0 ||
                        ::access("/usr/lib/polkit-1/polkitd", F_OK) == 0 || ::access("/usr/libexec/polkitd", F_OK) == 0;
    EXPECT_EQ(proc::can_elevate(plain), polkit);
}

TEST(InvokingUser, OnlyARootProcessStartedForAnotherUser) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user \"nobody\" in the user database";
    const std::string uid = std::to_string(nobody->pw_uid);
    const std::string home = nobody->pw_dir;
    proc::user_account user;
    {
        kdtest::scoped_env env("PKEXEC_UID", std::nullopt);
        EXPECT_FALSE(proc::invoking_user(user));
    }
    for (const char* bad : {"", "0", "abc", "-1", "12x", "4294967295", "99999999999999999999"}) {
        kdtest::scoped_env env("PKEXEC_UID", std::string(bad));
        EXPECT_FALSE(proc::invoking_user(user)) << bad;
    }
    kdtest::scoped_env env("PKEXEC_UID", uid);
    if (!kdtest::is_root()) {
        EXPECT_FALSE(proc::invoking_user(user));
        GTEST_SKIP() << "a process that is not root works for itself";
    }
    ASSERT_TRUE(proc::invoking_user(user));
    EXPECT_EQ(user.uid, nobody->pw_uid);
    EXPECT_EQ(user.gid, nobody->pw_gid);
    EXPECT_EQ(user.home, home);
}

// Elevated for a user, what is made in the user's folders is the user's, and
// a link the user planted leads nowhere the user could not go.
TEST(UserFileIdentity, MakesTheUsersFilesAndGoesOnlyWhereTheUserCan) {
    if (!kdtest::is_root()) GTEST_SKIP() << "needs root to act for another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0) GTEST_SKIP() << "no user \"nobody\" in the user database";
    kdtest::temp_dir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string users = dir / "users", roots = dir / "roots";
    ASSERT_EQ(::mkdir(users.c_str(), 0700), 0);
    ASSERT_EQ(::chown(users.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::mkdir(roots.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(roots.c_str(), (users + "/link").c_str()), 0);
    auto make = [](const std::string& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return -errno;
        ::close(fd);
        return 0;
    };
    kdtest::scoped_env env("PKEXEC_UID", std::to_string(nobody->pw_uid));
    {
        proc::user_file_identity as_user;
        ASSERT_EQ(as_user.error(), 0);
        EXPECT_EQ(proc::file_owner_uid(), nobody->pw_uid);
        {
            proc::user_file_identity nested;
            EXPECT_EQ(make(users + "/made"), 0);
        }
        // Still the user's after an inner object ended.
        EXPECT_EQ(make(users + "/made2"), 0);
        EXPECT_EQ(make(users + "/link/planted"), -EACCES);
        EXPECT_EQ(make(roots + "/planted"), -EACCES);
    }
    EXPECT_EQ(proc::file_owner_uid(), 0u);
    for (const char* name : {"/made", "/made2"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((users + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody->pw_uid);
        EXPECT_EQ(st.st_gid, nobody->pw_gid);
    }
    EXPECT_FALSE(kdtest::exists_nofollow(roots + "/planted"));
    // Root again: its own files where it likes.
    EXPECT_EQ(make(roots + "/own"), 0);
}

}  // namespace
