// The module in the real file manager: Nautilus on a private X server with a
// private session bus, the module in a private extension folder (a folder of
// the test mounted over Nautilus's own, in a mount namespace of the test's),
// its menu chosen with real key and pointer events, the file wiped by the
// kdura it started. The menu's pictures go to <build>/screens/.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <corvo/charset.h>
#include <corvo/environment.h>
#include <corvo/registry_key.h>
#include <kdtest/child.h>
#include <kdtest/files.h>
#include <kdtest/mounts.h>
#include <kdtest/process.h>
#include <kdtest/temp_dir.h>
#include <kdtest/skip.h>
#include <platform/registry.h>
#include <sysint/shellext_registration.h>

#include "screenshots.h"
#include "x_server.h"
#include "build_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string sandbox = KDSHELL_NAUTILUS_SANDBOX;

// The signal lines of a process's status: what a library must never change.
std::string signal_state(pid_t pid) {
    std::istringstream lines(kdtest::read_text("/proc/" + std::to_string(pid) + "/status"));
    std::string out;
    for (std::string line; std::getline(lines, line);)
        for (const char* key : {"SigBlk:", "SigIgn:", "SigCgt:"})
            if (line.rfind(key, 0) == 0) out += line + "\n";
    return out;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

class FileManagerTest : public testing::Test {
protected:
    void SetUp() override {
        if (!kdtest::is_root()) GTEST_SKIP() << "needs root: a private mount namespace for the extension folder";
        const std::string missing = kdapptest::x_server::missing_tools();
        if (!missing.empty()) KD_FIXTURE_SKIP("no X test here: " << missing);
        for (const char* program : {KD_NAUTILUS, KD_DBUS_DAEMON})
            if (::access(program, X_OK) != 0) KD_FIXTURE_SKIP("not installed: " << program);
        struct stat st {};
        if (::stat(KD_NAUTILUS_EXTENSION_DIR, &st) != 0 || !S_ISDIR(st.st_mode))
            KD_FIXTURE_SKIP("Nautilus has no extension folder " << KD_NAUTILUS_EXTENSION_DIR);
        std::string why;
        if (!kdtest::private_mounts(why)) KD_FIXTURE_SKIP(why);

        // The sandbox the module's test copy has compiled in: its registry, the
        // extension's test copy and kdura beside it, and the extension folder.
        fs::remove_all(sandbox);
        for (const char* sub : {"registry", "lib", "extensions"}) fs::create_directories(sandbox + "/" + sub);
        fs::create_symlink(KDSHELL_TEST_LIBRARY, sandbox + "/lib/kdshell64.so");
        fs::create_symlink(KDURA_PROGRAM, sandbox + "/lib/kdura");
        fs::create_symlink(KDSHELL_NAUTILUS_SANDBOX_MODULE, sandbox + "/extensions/kdshell-nautilus.so");
        ASSERT_EQ(::mount((sandbox + "/extensions").c_str(), KD_NAUTILUS_EXTENSION_DIR, nullptr, MS_BIND, nullptr), 0);
        mounted_ = true;

        corvo::init_app_dir();
        platform::reg_set_root(sandbox + "/registry");
        kdura::set_file_manager_extension_dir(sandbox + "/no-file-manager");
        ASSERT_TRUE(kdura::shellext_register_handlers());
        ASSERT_TRUE(kdura::shellext_register(true));
        for (const auto& key :
             {kdura::shellext_server_key_1(), kdura::shellext_server_key_2(), kdura::shellext_server_key_0()}) {
            corvo::registry_key k;
            k.set_view(corvo::registry_view_64);
            ASSERT_TRUE(k.open(corvo::hkey_current_user, key, corvo::registry_read_write));
            k.write_string(u"", corvo::file_name_to_wide(sandbox + "/lib/kdshell64.so"));
        }

        ASSERT_TRUE(x_.start(why)) << why;
        kdtest::child_options bus_options;
        bus_options.capture_output = true;
        ASSERT_TRUE(bus_.start({KD_DBUS_DAEMON, "--config-file=" KD_SESSION_BUS_CONFIG,
                                "--address=unix:path=" + home_.path() + "/bus", "--nofork", "--print-address"},
                               bus_options, why))
            << why;
        const auto address = bus_.read_line(10s);
        ASSERT_TRUE(address.has_value()) << "the private session bus did not start";
        bus_address_ = *address;

        ASSERT_EQ(::mkdir((home_ / "files").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((home_ / "other").c_str(), 0700), 0);
        kdtest::write_text(home_ / "files/letter.txt", std::string(40000, 'l'));
        kdtest::write_text(home_ / "other/kept.txt", "kept");
    }

    void TearDown() override {
        // kdura was started apart from Nautilus (nobody's child): ended by its
        // pid while that is still a kdura.
        for (const pid_t pid : kdura_pids_)
            if (pid > 0 && kdtest::read_text("/proc/" + std::to_string(pid) + "/comm") == "kdura\n") ::kill(pid, SIGKILL);
        nautilus_.stop();
        bus_.stop();
        if (mounted_) ::umount2(KD_NAUTILUS_EXTENSION_DIR, MNT_DETACH);
        platform::reg_set_root("");
        kdura::set_file_manager_extension_dir("");
        fs::remove_all(sandbox);
    }

    // Starts Nautilus on the folder; false with why when it shows no window.
    bool start_nautilus(const std::string& folder, std::string& why) {
        if (!nautilus_.start({KD_NAUTILUS, "--new-window", folder}, nautilus_options(), why)) return false;
        window_ = x_.wait_for_window("--class", "^org.gnome.Nautilus$", 60000);
        if (window_ == 0) {
            why = "no window of Nautilus appeared; it said:\n" + kdtest::read_text(home_ / "nautilus.log");
            return false;
        }
        return true;
    }

    kdtest::child_options nautilus_options() {
        kdtest::child_options options;
        options.env = x_.client_env(home_.path());
        options.env.push_back({"HOME", home_.path()});
        options.env.push_back({"XDG_CACHE_HOME", home_.path() + "/cache"});
        options.env.push_back({"DBUS_SESSION_BUS_ADDRESS", bus_address_});
        // With GTK's software OpenGL a busy machine keeps Nautilus redrawing its spinner.
        options.env.push_back({"GSK_RENDERER", "cairo"});
        options.env.push_back({"GTK_A11Y", "none"});
        options.env.push_back({"NO_AT_BRIDGE", "1"});
        options.output_path = home_ / "nautilus.log";
        return options;
    }

    // The whole screen as the server shows it (menus are windows of their own).
    void save_screen(const char* name) {
        std::string root;
        x_.xdotool({"search", "--maxdepth", "0", "--name", ""}, &root);
        const QImage image = kdapptest::settled_x_picture(x_.display(), std::strtoul(root.c_str(), nullptr, 10));
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_TRUE(image.save(QDir(kdapptest::screens_folder()).filePath(QString::fromLatin1(name) + ".png")));
    }

    // Real key events (through the server's test extension), then a moment for the program.
    int key(const std::string& keys) {
        std::vector<std::string> args{"key", "--delay", "100"};
        std::istringstream words(keys);
        for (std::string k; words >> k;) args.push_back(k);
        const int r = x_.xdotool(args);
        std::this_thread::sleep_for(300ms);
        return r;
    }

    // Selects every file of the folder shown and opens their menu on
    // "Wipe File" (or its translation).
    void open_menu_of_all_files() {
        click_view();
        ASSERT_EQ(key("ctrl+a"), 0);
        ASSERT_EQ(key("shift+F10"), 0);
        ASSERT_EQ(key("Up Up Up"), 0);
    }

    // Once the folder is shown, a click on the empty part of its view gives it the keyboard.
    void click_view() {
        kdapptest::settled_x_picture(x_.display(), window_);
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE(x_.window_geometry(window_, x, y, w, h));
        ASSERT_EQ(x_.xdotool({"mousemove", std::to_string(x + w * 3 / 4), std::to_string(y + h / 2)}), 0);
        ASSERT_EQ(x_.xdotool({"click", "1"}), 0);
        std::this_thread::sleep_for(300ms);
    }

    kdapptest::x_window wait_for_kdura() {
        const auto window = x_.wait_for_window("--class", "^kdura$", 30000);
        if (window == 0) return 0;
        std::string out;
        if (x_.xdotool({"getwindowpid", std::to_string(window)}, &out) == 0)
            kdura_pids_.push_back(static_cast<pid_t>(std::strtol(out.c_str(), nullptr, 10)));
        kdapptest::settled_x_picture(x_.display(), window);
        return window;
    }

    // Closes kdura's window and waits for its end.
    void end_kdura(kdapptest::x_window window) {
        x_.close_window(window);
        const pid_t pid = kdura_pids_.empty() ? 0 : kdura_pids_.back();
        const bool ended = pid > 0 && wait_until([&] { return ::kill(pid, 0) != 0; }, 20s);
        EXPECT_TRUE(ended) << "kdura did not end";
        if (ended) kdura_pids_.pop_back();
    }

    bool module_loaded() {
        const std::string maps = kdtest::read_text("/proc/" + std::to_string(nautilus_.pid()) + "/maps");
        return maps.find(fs::canonical(KDSHELL_NAUTILUS_SANDBOX_MODULE).string()) != std::string::npos;
    }

    kdtest::temp_dir home_;
    kdapptest::x_server x_;
    kdtest::child_process bus_;
    kdtest::child_process nautilus_;
    std::string bus_address_;
    kdapptest::x_window window_ = 0;
    bool mounted_ = false;
    std::vector<pid_t> kdura_pids_;
};

TEST_F(FileManagerTest, AFileWipedFromTheMenuOfTheRealFileManager) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the file manager cannot load a module built with AddressSanitizer (the sanitizer's runtime must "
                    "come first in its process); the normal build runs this test";
#endif
    std::string why;
    if (!start_nautilus(home_ / "files", why)) KD_FIXTURE_SKIP("Nautilus cannot start here: " << why);
    ASSERT_TRUE(wait_until([&] { return module_loaded(); }, 20s)) << "Nautilus did not load the module";
    const std::string signals_before = signal_state(nautilus_.pid());

    // The menu of the folder's files: "Wipe File" is the third item from the
    // end (before "Klendura Options" and "Properties"); the menu's keys wrap.
    open_menu_of_all_files();
    save_screen("nautilus_menu_en");
    ASSERT_EQ(key("Return"), 0);
    const auto kdura = wait_for_kdura();
    ASSERT_NE(kdura, 0u) << "the menu started no kdura";

    // Its "Start Wipe" is the first button of its bottom row, pressed with the
    // pointer; a press before the job is ready finds it disabled: press again
    // until the file is gone.
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(x_.window_geometry(kdura, x, y, w, h));
    const auto gone = [&] { return !kdtest::exists_nofollow(home_ / "files/letter.txt"); };
    for (int i = 0; i < 40 && !gone(); ++i) {
        x_.xdotool({"mousemove", std::to_string(x + 30), std::to_string(y + h - 20)});
        x_.xdotool({"click", "1"});
        wait_until(gone, 500ms);
    }
    EXPECT_TRUE(gone()) << "the file is still there";
    save_screen("nautilus_kdura_finished");
    end_kdura(kdura);

    // Nautilus goes on: it lists another folder, whose file's menu (in the
    // language stored meanwhile) starts kdura again, with that file.
    ASSERT_TRUE(kdura::shellext_set_langcode(u"fr"));
    // A second "nautilus" hands the folder to the running one over the bus and ends.
    kdtest::child_process second_start;
    ASSERT_TRUE(second_start.start({KD_NAUTILUS, "--new-window", home_ / "other"}, nautilus_options(), why)) << why;
    int status = -1;
    EXPECT_TRUE(second_start.wait(30000, status));
    window_ = x_.wait_for_window("--name", "^other$", 30000);
    ASSERT_NE(window_, 0u) << "Nautilus did not show the other folder";
    open_menu_of_all_files();
    save_screen("nautilus_menu_fr");
    ASSERT_EQ(key("Return"), 0);
    const auto second = wait_for_kdura();
    EXPECT_NE(second, 0u) << "the other folder's file had no menu of ours";
    if (second != 0) end_kdura(second);
    EXPECT_TRUE(kdtest::exists_nofollow(home_ / "other/kept.txt"));

    // The module changed nothing of its host's signals.
    EXPECT_EQ(signal_state(nautilus_.pid()), signals_before);
}

}  // namespace
