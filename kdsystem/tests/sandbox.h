#pragma once
// What the kdsystem tests share: a fresh user (home, XDG folders, private
// temporary folder) for the test build of kdsystem started as a child, the
// compiled-in registry of that build emptied, and a private bus with the fake
// login manager on the socket that build has compiled in.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <kdtest/child.h>
#include <kdtest/files.h>
#include <kdtest/mounts.h>
#include <kdtest/temp_dir.h>
#include <kdtest/skip.h>
#include <platform/registry.h>

#include "build_paths.h"

namespace kdsystem_test {

inline const std::string sandbox_root = KDSYSTEM_TEST_SANDBOX;
inline const std::string bus_socket = KDSYSTEM_TEST_BUS_SOCKET;
inline const std::string bus_address = "unix:path=" + bus_socket;

// A user who never ran the programs, and the empty registry of the test build.
using child_env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A child with the test's environment changed by env; with capture its output comes to read_line.
inline std::unique_ptr<kdtest::child_process> start_child(const std::vector<std::string>& argv, const child_env& env,
                                                          bool capture = false) {
    auto child = std::make_unique<kdtest::child_process>();
    kdtest::child_options options;
    options.env = env;
    options.capture_output = capture;
    std::string why;
    if (!child->start(argv, options, why)) ADD_FAILURE() << why;
    return child;
}

class fresh_user {
public:
    fresh_user() {
        std::error_code ec;
        std::filesystem::remove_all(sandbox_root + "/registry", ec);
        std::filesystem::remove_all(sandbox_root + "/extensions", ec);
        std::filesystem::create_directories(sandbox_root + "/registry");
        std::filesystem::create_directories(sandbox_root + "/extensions");
        platform::reg_set_root(sandbox_root + "/registry");
        for (const char* d : {"config", "data", "run"}) ::mkdir((home_ / d).c_str(), 0700);
        env_ = {
            {"HOME", home_.path()},
            {"XDG_CONFIG_HOME", home_ / "config"},
            {"XDG_DATA_HOME", home_ / "data"},
            {"XDG_CACHE_HOME", home_ / "cache"},
            {"XDG_RUNTIME_DIR", home_ / "run"},
            // Not an elevated start: the user's own folders.
            {"PKEXEC_UID", std::nullopt},
            {"DBUS_SYSTEM_BUS_ADDRESS", std::nullopt},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        };
    }
    ~fresh_user() { platform::reg_set_root({}); }

    std::string config() const { return home_ / "config"; }
    std::string data() const { return home_ / "data"; }
    std::string run_dir() const { return home_ / "run"; }
    std::string marker() const { return run_dir() + "/kdshutdown_cmd"; }

    // kdsystem (the test build, unless another program is named) with these
    // words after its name; env changes the user's environment further.
    std::unique_ptr<kdtest::child_process> start(const std::vector<std::string>& words,
                                                 const std::string& program = KDSYSTEM_PROGRAM,
                                                 const child_env& env = {}) const {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), words.begin(), words.end());
        child_env all = env_;
        for (const auto& change : env) {
            auto same = std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.first == change.first; });
            if (same != all.end())
                same->second = change.second;
            else
                all.push_back(change);
        }
        return start_child(argv, all);
    }
    // Its exit code; -2 when it had not ended after the time limit.
    int run(const std::vector<std::string>& words, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        auto child = start(words);
        if (!child->started()) return -3;
        return child->wait_for(limit).value_or(-2);
    }

private:
    kdtest::temp_dir home_;
    child_env env_;
};

// A user of a user database of the test's own (bind-mounted in a private
// mount namespace), with a home and a runtime folder of its own.
class for_a_user : public ::testing::Test {
protected:
    static constexpr uid_t uid = 4242;
    static constexpr gid_t gid = 4343;

    void SetUp() override {
        std::string why;
        if (!kdtest::private_mounts(why)) KD_FIXTURE_SKIP(why);
        if (!kdtest::have_program("setpriv")) KD_FIXTURE_SKIP("needs setpriv to run kdsystem as the user");
        // The compiled-in registry of the test build, emptied.
        std::error_code ec;
        std::filesystem::remove_all(sandbox_root + "/registry", ec);
        std::filesystem::create_directories(sandbox_root + "/registry");
        // The user's hive lies in the build tree, which the elevated process
        // reaches as the user: a checkout in a private folder (0700) is made
        // passable, not readable, for the test's time.
        for (std::filesystem::path at = sandbox_root; at.has_relative_path(); at = at.parent_path()) {
            struct stat st {};
            if (::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !(st.st_mode & S_IXOTH) &&
                ::chmod(at.c_str(), (st.st_mode & 07777) | S_IXOTH) == 0)
                made_passable_.emplace_back(at.string(), st.st_mode & 07777);
        }
        ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(home().c_str(), 0700), 0);
        ASSERT_EQ(::chown(home().c_str(), uid, gid), 0);
        kdtest::write_text(dir_ / "passwd", kdtest::read_text("/etc/passwd") + "kdtest:x:" + std::to_string(uid) + ":" +
                                                std::to_string(gid) + "::" + home() + ":/bin/false\n");
        ASSERT_EQ(::mount((dir_ / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr), 0);
        ASSERT_TRUE(kdtest::mount_tmpfs("/run/user", 1 << 20, why)) << why;
        ASSERT_EQ(::mkdir(run_dir().c_str(), 0700), 0);
        ASSERT_EQ(::chown(run_dir().c_str(), uid, gid), 0);
    }
    void TearDown() override {
        ::umount2("/run/user", MNT_DETACH);
        ::umount2("/etc/passwd", MNT_DETACH);
        for (const auto& [path, mode] : made_passable_) ::chmod(path.c_str(), mode);
    }

    std::string home() const { return dir_ / "home"; }
    std::string run_dir() const { return "/run/user/" + std::to_string(uid); }

    // kdsystem (the test build, unless another program is named) with these
    // words, as root for the user (as pkexec starts it) or as the user itself;
    // with output, what it wrote comes there.
    int run_kdsystem(const std::vector<std::string>& words, bool elevated,
                     const std::string& program = KDSYSTEM_PROGRAM, std::string* output = nullptr) const {
        const std::string id = std::to_string(uid);
        std::vector<std::string> argv;
        if (!elevated) argv = {"setpriv", "--reuid=" + id, "--regid=" + std::to_string(gid), "--clear-groups"};
        argv.push_back(program);
        argv.insert(argv.end(), words.begin(), words.end());
        // pkexec's environment is root's.
        child_env env{{"HOME", elevated ? "/root" : home()},
                      {"XDG_CONFIG_HOME", elevated ? "/root/.config" : home() + "/.config"},
                      {"XDG_DATA_HOME", elevated ? "/root/.local/share" : home() + "/.local/share"},
                      {"XDG_RUNTIME_DIR", elevated ? "/run/user/0" : run_dir()},
                      {"PKEXEC_UID", elevated ? std::optional<std::string>(id) : std::nullopt},
                      {"DBUS_SYSTEM_BUS_ADDRESS", std::nullopt}};
        kdtest::child_options options;
        options.env = env;
        if (output != nullptr) options.output_path = dir_ / "output";
        kdtest::child_process child;
        std::string why;
        if (!child.start(argv, options, why)) {
            ADD_FAILURE() << why;
            return -3;
        }
        const int code = child.wait_for(std::chrono::seconds(20)).value_or(-2);
        if (output != nullptr) {
            *output = kdtest::read_text(dir_ / "output");
            std::filesystem::remove(dir_ / "output");
        }
        return code;
    }

    kdtest::temp_dir dir_{kdtest::memory_base()};
    std::vector<std::pair<std::string, mode_t>> made_passable_;
};

// A private dbus-daemon on the compiled-in socket with the fake login manager.
class fake_login_manager {
public:
    // The answers as the fake login manager takes them (see fake_logind.cpp).
    // refusal: the D-Bus error that PowerOff and Reboot are answered with;
    // empty, they are carried out. Without present, the bus runs without a
    // login manager on it.
    explicit fake_login_manager(const std::string& can_power_off = "yes", const std::string& can_reboot = "yes",
                                bool old_manager = false, const std::string& refusal = {}, bool present = true) {
        std::filesystem::create_directories(std::filesystem::path(bus_socket).parent_path());
        ::unlink(bus_socket.c_str());  // left by an aborted run
        daemon_ = start_child({DBUS_DAEMON, std::string("--config-file=") + KDSYSTEM_BUS_CONFIG,
                               "--address=" + bus_address, "--nofork", "--print-address"},
                              {}, true);
        const auto printed = daemon_->read_line(std::chrono::seconds(10));
        if (!printed || printed->find(bus_socket) == std::string::npos) {
            ADD_FAILURE() << "the private bus did not start";
            return;
        }
        std::vector<std::string> argv{KDSYSTEM_FAKE_LOGIND, *printed, record_.path() + "/calls", can_power_off,
                                      can_reboot};
        if (old_manager) argv.push_back("old");
        if (!refusal.empty()) argv.push_back("refuse=" + refusal);
        address_ = *printed;
        if (!present) {
            ready_ = true;
            return;
        }
        logind_ = start_child(argv, {}, true);
        const auto ready = logind_->read_line(std::chrono::seconds(10));
        ready_ = ready && *ready == "ready";
        if (!ready_) ADD_FAILURE() << "the fake login manager did not start";
    }
    ~fake_login_manager() {
        if (logind_) logind_->stop();
        if (daemon_) daemon_->stop();
        ::unlink(bus_socket.c_str());
    }

    bool ready() const { return ready_; }
    // The private bus, as its daemon printed it.
    const std::string& address() const { return address_; }
    // The calls it got, in order.
    std::vector<std::string> calls() const { return record_lines(record_.path() + "/calls"); }

    static std::vector<std::string> record_lines(const std::string& path) {
        std::vector<std::string> lines;
        std::string text = kdtest::read_text(path);
        for (std::size_t pos = 0; pos < text.size();) {
            const std::size_t nl = text.find('\n', pos);
            lines.push_back(text.substr(pos, nl - pos));
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
        return lines;
    }

private:
    std::string address_;
    kdtest::temp_dir record_;
    std::unique_ptr<kdtest::child_process> daemon_;
    std::unique_ptr<kdtest::child_process> logind_;
    bool ready_ = false;
};

// The desktop's notification service on the private bus of a fake login
// manager (the test build of kdsystem sends its notices there).
class fake_notifications {
public:
    explicit fake_notifications(const fake_login_manager& bus) {
        service_ = start_child({KDSYSTEM_FAKE_NOTIFICATIONS, bus.address(), record_.path() + "/notices"}, {}, true);
        const auto ready = service_->read_line(std::chrono::seconds(10));
        ready_ = ready && *ready == "ready";
        if (!ready_) ADD_FAILURE() << "the fake notification service did not start";
    }
    ~fake_notifications() {
        if (service_) service_->stop();
    }

    bool ready() const { return ready_; }
    // "<app name>|<summary>|<body>" for each notice, in order.
    std::vector<std::string> notices() const { return fake_login_manager::record_lines(record_.path() + "/notices"); }

private:
    kdtest::temp_dir record_;
    std::unique_ptr<kdtest::child_process> service_;
    bool ready_ = false;
};

}  // namespace kdsystem_test
