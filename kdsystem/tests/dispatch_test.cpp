// kdsystem as the setup and uninstall program starts it: the request code
// decides the task, the exit code tells the outcome (0, or 255 for failure).
#include <filesystem>

#include <gtest/gtest.h>

#include <kdtest/files.h>
#include <platform/registry.h>
#include <sysint/shellext_registration.h>

#include "sandbox.h"

namespace {

using kdsystem_test::for_a_user;
using kdsystem_test::fresh_user;
using strings = std::vector<std::string>;

const corvo::wstring files_handler_key = u"AllFileSystemObjects\\ShellEx\\ContextMenuHandlers\\Morrowfen_KDura";

bool key_exists(int hive, const corvo::wstring& path) {
    platform::reg_key key;
    return platform::reg_open_key(hive, path, platform::reg_key_read, key) == platform::reg_success;
}

struct step {
    strings words;
    int exit_code;
};

void run_steps(const fresh_user& user, const std::vector<step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::string line;
        for (const auto& w : steps[i].words) line += w + " ";
        EXPECT_EQ(user.run(steps[i].words), steps[i].exit_code) << "step " << i << ": kdsystem " << line;
    }
}

TEST(dispatch, codes_without_a_task_fail) {
    fresh_user user;
    run_steps(user, {
                        {{}, 255},
                        {{"-cmd"}, 255},
                        {{"-cmd", "0"}, 255},
                        {{"-cmd", "zz"}, 255},
                        {{"-cmd", "1"}, 255},  // kdura's codes are not kdsystem's
                        {{"-cmd", "5"}, 255},
                        {{"-cmd", "101"}, 255},
                        {{"-cmd", "2003"}, 255},
                        {{"-cmd", "0", "-cmd", "zz", "extra"}, 255},
                    });
    // None of them touched the registration.
    EXPECT_FALSE(key_exists(platform::reg_hkcr, files_handler_key));
}

TEST(dispatch, registration_and_removal_codes) {
    fresh_user user;
    // What is already gone counts as removed: an uninstall may run twice.
    run_steps(user, {
                        {{"-cmd", "2001"}, 0},  // nothing registered: nothing to remove
                        {{"-cmd", "1001"}, 0},
                        {{"-cmd", "1001"}, 0},  // again: values overwritten
                        {{"-cmd", "1002"}, 0},
                        {{"-cmd", "2001"}, 0},
                        {{"-cmd", "2001"}, 0},
                        {{"-cmd", "1000"}, 0},
                        {{"-cmd", "2000"}, 0},
                        {{"-cmd", "2000"}, 0},  // the handlers are gone already
                        {{"-cmd", "2001"}, 0},
                        {{"-cmd", "2002"}, 0},  // the user's clean-up alone has nothing to fail on
                    });
    EXPECT_FALSE(key_exists(platform::reg_hkcr, files_handler_key));
    // The machine's hive held nothing but our emptied keys: it went with its lock.
    const std::string machine_hive = kdsystem_test::sandbox_root + "/registry/HKLM.hive";
    EXPECT_FALSE(kdtest::exists_nofollow(machine_hive));
    EXPECT_FALSE(kdtest::exists_nofollow(machine_hive + ".lock"));
}

TEST(dispatch, user_registration_needs_the_machine_wide_approval) {
    fresh_user user;
    EXPECT_EQ(user.run({"-cmd", "1002"}), 255);
    EXPECT_FALSE(key_exists(platform::reg_hkcu, u"Software\\Classes\\CLSID\\{5E1A7C20-93B4-4F6D-8A21-C07D3E5B9A14}"));
}

// Approvals that stay behind keep the extension approved for every user, so
// the removal must not report success. Here the machine's hive refuses every
// change, as it does for a user without administrator rights.
TEST(machine_removal, approvals_left_behind_are_a_failure) {
    fresh_user user;
    kdura::set_file_manager_extension_dir(kdsystem_test::sandbox_root + "/no-file-manager");
    ASSERT_TRUE(kdura::shellext_register_handlers());
    platform::reg_set_read_only(platform::reg_hklm, true);
    EXPECT_FALSE(kdura::shellext_unregister_handlers());
    platform::reg_set_read_only(platform::reg_hklm, false);
    EXPECT_TRUE(kdura::shellext_is_approved());
}

// The files kdura leaves for a user: both settings files and the saved log.
struct user_files {
    explicit user_files(const fresh_user& user)
        : main_settings(user.config() + "/Morrowfen/KDura Main.cfg"),
          window_settings(user.config() + "/Morrowfen/KDura Window.cfg"),
          log_folder(user.data() + "/Morrowfen_KDura"),
          log(log_folder + "/log.dat") {
        std::filesystem::create_directories(user.config() + "/Morrowfen");
        std::filesystem::create_directories(log_folder);
        kdtest::write_text(main_settings, "LANGUAGE=en\n");
        kdtest::write_text(window_settings, "WIDTH=640\n");
        kdtest::write_text(log, "job log");
    }
    std::string main_settings, window_settings, log_folder, log;
};

TEST(clean_up, fresh_user_has_nothing_to_remove) {
    fresh_user user;
    EXPECT_EQ(user.run({"-cmd", "2002"}), 0);
}

TEST(clean_up, removes_the_settings_files_and_the_saved_log) {
    fresh_user user;
    user_files files(user);
    EXPECT_EQ(user.run({"-cmd", "2002"}), 0);
    for (const auto& path : {files.main_settings, files.window_settings, files.log, files.log_folder})
        EXPECT_FALSE(kdtest::exists_nofollow(path)) << path;
}

TEST(clean_up, a_file_of_the_user_in_the_log_folder_fails_after_every_step) {
    fresh_user user;
    ASSERT_EQ(user.run({"-cmd", "1000"}), 0);
    for (const char* code : {"2002", "2000"}) {
        SCOPED_TRACE(code);
        user_files files(user);
        const std::string own = files.log_folder + "/notes.txt";
        kdtest::write_text(own, "mine");
        EXPECT_EQ(user.run({"-cmd", code}), 255);
        EXPECT_EQ(kdtest::read_text(own), "mine");
        for (const auto& path : {files.main_settings, files.window_settings, files.log})
            EXPECT_FALSE(kdtest::exists_nofollow(path)) << path;
    }
    // 2000 still removed the machine-wide registration after the failed step.
    EXPECT_FALSE(key_exists(platform::reg_hkcr, files_handler_key));
}

}  // namespace

namespace {

// What may stand in the place of the user's hive, and how to tell it is still there, unchanged.
struct unreadable_hive {
    const char* kind;
    void (*plant)(const std::string& hive);
    bool (*still_there)(const std::string& hive);
};

}  // namespace

TEST(clean_up, a_hive_that_cannot_be_read_is_a_failure_and_left_alone) {
    static const unreadable_hive cases[] = {
        {"fifo", [](const std::string& h) { ASSERT_EQ(::mkfifo(h.c_str(), 0600), 0); },
         [](const std::string& h) { struct stat st {}; return ::lstat(h.c_str(), &st) == 0 && S_ISFIFO(st.st_mode); }},
        {"link", [](const std::string& h) { ASSERT_EQ(::symlink((h + ".elsewhere").c_str(), h.c_str()), 0); },
         [](const std::string& h) { struct stat st {}; return ::lstat(h.c_str(), &st) == 0 && S_ISLNK(st.st_mode); }},
        {"garbage", [](const std::string& h) { kdtest::write_text(h, "not a hive at all"); },
         [](const std::string& h) { return kdtest::read_text(h) == "not a hive at all"; }},
        {"folder", [](const std::string& h) { ASSERT_EQ(::mkdir(h.c_str(), 0700), 0); },
         [](const std::string& h) { struct stat st {}; return ::lstat(h.c_str(), &st) == 0 && S_ISDIR(st.st_mode); }},
    };
    for (const auto& c : cases) {
        for (const char* code : {"2002", "2000"}) {
            SCOPED_TRACE(std::string(c.kind) + " -cmd " + code);
            fresh_user user;
            ASSERT_EQ(user.run({"-cmd", "1000"}), 0);
            const std::string hive = platform::reg_hive_file(platform::reg_hkcu);
            ASSERT_TRUE(std::filesystem::remove(hive));
            c.plant(hive);
            EXPECT_EQ(user.run({"-cmd", code}), 255);
            EXPECT_TRUE(c.still_there(hive));
        }
    }
}

// The uninstall's clean-up, elevated for the user, follows no link the user
// planted at any level of the settings and log paths: root's files behind
// it stay. Without a link it removes the user's files.
TEST_F(for_a_user, elevated_clean_up_follows_no_link_of_the_users) {
    const std::vector<std::vector<std::string>> paths = {
        {".config", "Morrowfen", "KDura Main.cfg"},
        {".local", "share", "Morrowfen_KDura", "log.dat"},
    };
    for (const auto& levels : paths) {
        for (int at = -1; at < static_cast<int>(levels.size()); ++at) {
            SCOPED_TRACE(levels.back() + ", link at level " + std::to_string(at));
            kdtest::temp_dir victim(kdtest::memory_base());
            ASSERT_EQ(::chmod(victim.path().c_str(), 0755), 0);
            std::string path = home();
            std::string root_side = victim.path();
            for (int level = 0; level < static_cast<int>(levels.size()); ++level) {
                const bool last = level + 1 == static_cast<int>(levels.size());
                path += "/" + levels[level];
                if (level >= at && at >= 0) {
                    root_side += "/" + levels[level];
                    if (last)
                        kdtest::write_text(root_side, "root's");
                    else
                        ASSERT_EQ(::mkdir(root_side.c_str(), 0755), 0);
                }
                if (level == at) {
                    ASSERT_EQ(::symlink(root_side.c_str(), path.c_str()), 0);
                    ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0);
                } else if (level < at || at < 0) {
                    if (last)
                        kdtest::write_text(path, "the user's");
                    else
                        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
                    ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0);
                }
            }
            const auto before = kdtest::list_tree(victim.path());
            const int code = run_kdsystem({"-cmd", "2002"}, true);
            EXPECT_EQ(kdtest::list_tree(victim.path()), before);
            if (at >= 0) {
                EXPECT_EQ(kdtest::read_text(root_side), "root's");
            } else {
                EXPECT_EQ(code, 0);
                EXPECT_FALSE(kdtest::exists_nofollow(path));
            }
            for (const char* made : {".config", ".local", ".cache"}) std::filesystem::remove_all(home() + "/" + made);
        }
    }
}
