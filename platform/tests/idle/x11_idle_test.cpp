#include <platform/idle.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

bool executable(const char* path) {
    return access(path, X_OK) == 0;
}

// Runs a program by absolute path and waits for it; its exit status, or -1.
int run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A virtual X server for the length of a test. Xvfb writes its display number
// to a pipe once it accepts connections, so nothing waits on a timer.
class virtual_display {
public:
    virtual_display() {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd,  "-nolisten",
                                         "tcp",           "-screen",    "0", "320x240x24"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        char c = 0;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~virtual_display() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

TEST(X11Idle, NoDisplayGivesNoReading) {
    const char* names[] = {"", ":4711"};
    for (const char* name : names) {
        platform::x11_idle idle{std::string(name)};
        std::uint64_t ms = 12345;
        EXPECT_FALSE(idle.idle_ms(ms)) << name;
        EXPECT_FALSE(idle.idle_ms(ms)) << name;  // and stays so
        EXPECT_EQ(ms, 12345u);
    }
}

TEST(X11Idle, InputOnAVirtualDisplayResetsTheIdleTime) {
    if (!executable("/usr/bin/Xvfb") || !executable("/usr/bin/xdotool"))
        GTEST_SKIP() << "Xvfb and xdotool are needed for this test";
    virtual_display display;
    if (display.name().empty()) GTEST_SKIP() << "Xvfb did not start";

    platform::x11_idle idle(display.name());
    std::uint64_t before = 0;
    ASSERT_TRUE(idle.idle_ms(before));

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"/usr/bin/xdotool", "mousemove", "17", "23"}, {"DISPLAY=" + display.name()}), 0);
    std::uint64_t after = 0;
    ASSERT_TRUE(idle.idle_ms(after));
    const auto since_input =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Without the input the idle time would be at least before + since_input.
    EXPECT_LE(after, static_cast<std::uint64_t>(since_input) + 1) << "before: " << before;
}

}  // namespace
