// The kdsystem that is installed, not the test build: nothing is set up for
// it but its command line and its environment, so a step that works only
// because the test build prepares something shows here. It runs for a user
// of the test's own whose home is a temporary folder; the machine's registry
// folder and the file manager's extension folder are hidden by empty mounts
// of the test's private mount namespace.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kdtest/child.h>
#include <kdtest/files.h>
#include <kdtest/mounts.h>
#include <kdtest/temp_dir.h>
#include <sysint/shellext_registration.h>

#include "sandbox.h"
#include "build_paths.h"

namespace {

const std::string real_program = KDSYSTEM_REAL_PROGRAM;

// Its exit code and everything it wrote, for a user with a fresh home.
struct outcome {
    int code = -3;
    std::string output;
};

outcome run_real(const std::vector<std::string>& words, const kdtest::temp_dir& home) {
    std::vector<std::string> argv{real_program};
    argv.insert(argv.end(), words.begin(), words.end());
    kdtest::child_options options;
    options.output_path = home / "output";
    options.env = {{"HOME", home.path()},
                   {"XDG_CONFIG_HOME", std::nullopt},
                   {"XDG_DATA_HOME", std::nullopt},
                   {"XDG_RUNTIME_DIR", std::nullopt},
                   {"PKEXEC_UID", std::nullopt}};
    kdtest::child_process child;
    std::string why;
    outcome out;
    if (!child.start(argv, options, why)) {
        ADD_FAILURE() << why;
        return out;
    }
    out.code = child.wait_for(std::chrono::seconds(20)).value_or(-2);
    out.output = kdtest::read_text(home / "output");
    std::filesystem::remove(home / "output");
    return out;
}

// One line on standard error, from kdsystem, that holds every fragment given.
void expect_told(const std::string& output, const std::vector<std::string>& fragments) {
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_EQ(output.rfind("kdsystem: ", 0), 0u) << output;
    for (const auto& f : fragments) EXPECT_NE(output.find(f), std::string::npos) << f << " in " << output;
}

// A code typed by hand: the form the programs write, or with "0x" before it.
// A code it cannot read, one it has no task for and none at all are each
// said in one line that names what it got and what is taken.
TEST(real_kdsystem, a_code_as_people_type_it_and_one_it_cannot_read_or_does_not_know) {
    const struct {
        std::vector<std::string> words;
        int exit_code;
        std::vector<std::string> told;  // empty: nothing said
    } rows[] = {
        {{"-cmd", "2002"}, 0, {}},
        {{"-cmd", "0x2002"}, 0, {}},
        {{"-cmd", "0X2002"}, 0, {}},
        {{"-cmd", "zz"}, 255, {"\"zz\"", "hexadecimal", "0x"}},
        {{"-cmd", "0x"}, 255, {"\"0x\"", "hexadecimal", "0x"}},
        {{"-cmd", "+2002"}, 255, {"\"+2002\"", "hexadecimal", "0x"}},
        {{"-cmd", "999"}, 255, {"-cmd 999:", "unknown code", "2002"}},
        {{"-cmd", "0x2003"}, 255, {"-cmd 2003:", "unknown code", "2002"}},
        {{"-cmd", "1"}, 255, {"-cmd 1:", "unknown code", "2002"}},  // kdura's, not kdsystem's
        {{"-cmd", "0"}, 255, {"-cmd 0:", "unknown code", "2002"}},
        {{"-cmd"}, 255, {"no code", "-cmd", "2002"}},
        {{}, 255, {"no code", "-cmd", "2002"}},
    };
    for (const auto& r : rows) {
        std::string line;
        for (const auto& w : r.words) line += " " + w;
        SCOPED_TRACE("kdsystem" + line);
        kdtest::temp_dir home;
        const outcome out = run_real(r.words, home);
        EXPECT_EQ(out.code, r.exit_code);
        if (r.told.empty())
            EXPECT_EQ(out.output, "");
        else
            expect_told(out.output, r.told);
    }
}

// A user of the test's own (see sandbox.h), with the machine's registry
// folder and the file manager's extension folder hidden, so that the real
// program's machine-wide steps reach only the test's empty folders.
class real_kdsystem_for_a_user : public kdsystem_test::for_a_user {
protected:
    void SetUp() override {
        for_a_user::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string why;
        for (const std::string& hidden : {std::string("/var/lib"), kdura::file_manager_extension_dir()}) {
            if (hidden.empty() || !std::filesystem::is_directory(hidden)) continue;
            ASSERT_TRUE(kdtest::mount_tmpfs(hidden, 1 << 20, why)) << why;
            ASSERT_EQ(::chmod(hidden.c_str(), 0755), 0);
            mounted_.push_back(hidden);
        }
    }
    void TearDown() override {
        for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        for_a_user::TearDown();
    }

    int run(const std::vector<std::string>& words, bool elevated, std::string* output = nullptr) const {
        return run_kdsystem(words, elevated, real_program, output);
    }
    // A folder of the user's, as the user would have made it.
    void make_folder(const std::string& path) const {
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    }
    void make_file(const std::string& path, const std::string& text) const {
        kdtest::write_text(path, text);
        ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    }
    // Back to a home with nothing in it.
    void empty_home() const {
        for (const auto& name : kdtest::list_names(home())) ASSERT_TRUE(kdtest::remove_tree(home() + "/" + name));
    }

    std::vector<std::string> mounted_;
};

// What stands at a path, without following or opening it: kind, owner, size
// and, for a small regular file, its bytes.
std::string look_at(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    std::string seen = std::to_string(st.st_mode) + ":" + std::to_string(st.st_uid) + ":" + std::to_string(st.st_size);
    if (S_ISREG(st.st_mode) && st.st_size < (1 << 20)) seen += ":" + kdtest::read_text(path);
    if (S_ISLNK(st.st_mode)) seen += ":" + std::filesystem::read_symlink(path).string();
    return seen;
}

// The uninstall's clean-up, elevated or as the user, never counts a hive it
// cannot read as one without entries: it fails, says why, and leaves it as it is.
TEST_F(real_kdsystem_for_a_user, a_hive_that_cannot_be_read_fails_the_clean_up_and_stays) {
    const std::string root_file = dir_ / "root-only";
    kdtest::write_text(root_file, "root's");
    ASSERT_EQ(::chmod(root_file.c_str(), 0600), 0);
    const struct {
        const char* kind;
        std::function<void(const std::string&)> plant;
        const char* reason;
    } kinds[] = {
        {"fifo", [](const std::string& h) { ASSERT_EQ(::mkfifo(h.c_str(), 0600), 0); }, "not a registry hive"},
        {"link to a root file", [&](const std::string& h) { ASSERT_EQ(::symlink(root_file.c_str(), h.c_str()), 0); },
         "a symbolic link"},
        {"link to /dev/zero", [](const std::string& h) { ASSERT_EQ(::symlink("/dev/zero", h.c_str()), 0); },
         "a symbolic link"},
        {"8 GiB sparse file",
         [](const std::string& h) {
             kdtest::write_text(h, "");
             ASSERT_EQ(::truncate(h.c_str(), off_t(8) << 30), 0);
         },
         "not a registry hive"},
        {"folder", [](const std::string& h) { ASSERT_EQ(::mkdir(h.c_str(), 0700), 0); }, "not a registry hive"},
        {"garbage", [](const std::string& h) { kdtest::write_text(h, "not a hive at all"); }, "not a registry hive"},
    };
    // The machine-wide registration, so that -cmd 2000 has its handlers to remove.
    ASSERT_EQ(run({"-cmd", "1001"}, true), 0);
    const struct {
        const char* code;
        bool elevated;
    } runs[] = {{"2002", false}, {"2002", true}, {"2000", true}};
    for (const auto& k : kinds) {
        for (const auto& r : runs) {
            SCOPED_TRACE(std::string(k.kind) + ", -cmd " + r.code + (r.elevated ? " elevated" : " as the user"));
            empty_home();
            make_folder(home() + "/.config");
            make_folder(home() + "/.config/Morrowfen");
            make_folder(home() + "/.config/Morrowfen/registry");
            const std::string hive = home() + "/.config/Morrowfen/registry/HKCU.hive";
            k.plant(hive);
            ASSERT_EQ(::lchown(hive.c_str(), uid, gid), 0);
            const std::string before = look_at(hive);
            std::string output;
            EXPECT_EQ(run({"-cmd", r.code}, r.elevated, &output), 255);
            expect_told(output, {hive, k.reason});
            EXPECT_EQ(look_at(hive), before);
            EXPECT_EQ(kdtest::read_text(root_file), "root's");
            if (std::string(r.code) == "2000") {
                ASSERT_EQ(run({"-cmd", "1001"}, true), 0);
            }
        }
    }
}

// An uninstall for a user who has nothing else in the settings folder leaves
// nothing: no hive of empty keys, no lock, no folder; and it makes none.
TEST_F(real_kdsystem_for_a_user, the_clean_up_leaves_nothing_of_ours_and_makes_no_folder) {
    const struct {
        const char* code;
        bool elevated;
    } runs[] = {{"2002", false}, {"2002", true}, {"2000", true}};
    for (const auto& r : runs) {
        SCOPED_TRACE(std::string("-cmd ") + r.code + (r.elevated ? " elevated" : " as the user"));
        empty_home();
        make_folder(home() + "/.config");
        ASSERT_EQ(run({"-cmd", "1001"}, true), 0);
        // Registered for the user, then settings saved: all of it in ~/.config/Morrowfen.
        ASSERT_EQ(run({"-cmd", "1002"}, r.elevated), 0);
        ASSERT_TRUE(kdtest::exists_nofollow(home() + "/.config/Morrowfen/registry/HKCU.hive"));
        make_file(home() + "/.config/Morrowfen/KDura Main.cfg", "LANGUAGE=en\n");
        make_file(home() + "/.config/Morrowfen/KDura Window.cfg", "WIDTH=640\n");

        EXPECT_EQ(run({"-cmd", r.code}, r.elevated), 0);
        EXPECT_EQ(kdtest::list_tree(home()), std::vector<std::string>{home() + "/.config"});
    }
}

// A hive that still holds a value of the user's is no empty one: it stays,
// and so does its folder.
TEST_F(real_kdsystem_for_a_user, a_hive_that_holds_values_stays) {
    make_folder(home() + "/.config");
    ASSERT_EQ(run({"-cmd", "1001"}, true), 0);
    ASSERT_EQ(run({"-cmd", "1002"}, false), 0);
    const std::string hive = home() + "/.config/Morrowfen/registry/HKCU.hive";
    // A value outside the keys the uninstall removes.
    platform::reg_set_root(home() + "/.config/Morrowfen/registry");
    {
        platform::reg_key key;
        ASSERT_EQ(platform::reg_create_key(platform::reg_hkcu, u"Software\\Other", platform::reg_key_all_access, key),
                  platform::reg_success);
        const std::uint8_t one[4] = {1, 0, 0, 0};
        ASSERT_EQ(platform::reg_set_value(key, u"Kept", platform::reg_dword, one, 4), platform::reg_success);
    }
    platform::reg_set_root({});
    for (const auto& path : kdtest::list_tree(home() + "/.config/Morrowfen"))
        ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
    EXPECT_EQ(run({"-cmd", "2002"}, false), 0);
    platform::reg_set_root(home() + "/.config/Morrowfen/registry");
    platform::reg_key key;
    EXPECT_EQ(platform::reg_open_key(platform::reg_hkcu, u"Software\\Other", platform::reg_key_read, key),
              platform::reg_success);
    platform::reg_set_root({});
}

// An elevated start for a folder that is not the user's own private one
// does nothing, and says which check refused it.
TEST_F(real_kdsystem_for_a_user, a_named_folder_that_is_refused_is_told_with_the_check_that_refused_it) {
    const std::string own = home() + "/own";
    make_folder(own);
    const std::string open = home() + "/open";
    make_folder(open);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    const std::string link = home() + "/link";
    ASSERT_EQ(::symlink(own.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), uid, gid), 0);
    const std::string file = home() + "/file";
    make_file(file, "");
    const std::string roots = dir_ / "roots";
    ASSERT_EQ(::mkdir(roots.c_str(), 0700), 0);
    const struct {
        std::string folder;
        const char* reason;  // empty: taken
    } rows[] = {
        {link, "it is a symbolic link"},
        {file, "it is not a folder"},
        {roots, "it belongs to another user"},
        {open, "its permissions are not 0700"},
        {home() + "/missing", "No such file or directory"},
        {own, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.folder);
        std::string output;
        const int code = run({"-tdir", r.folder, "-cmd", "2002"}, true, &output);
        if (std::string(r.reason).empty()) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(output, "");
        } else {
            EXPECT_EQ(code, 255);
            expect_told(output, {r.folder, r.reason});
        }
    }
}

// A plain user's code that needs the administrator's rights, or the
// machine-wide registration first, fails and says so in one line that names
// the code; the machine's part stays as it was, and -cmd 2000 still removes
// the user's own part before it says that the rest needs the administrator.
TEST_F(real_kdsystem_for_a_user, a_code_that_needs_what_the_user_lacks_fails_and_says_what) {
    const std::string extensions = kdura::file_manager_extension_dir();
    const auto machine = [&] {
        std::string seen = look_at("/var/lib/Morrowfen/registry/HKLM.hive");
        for (const auto& p : kdtest::list_tree("/var/lib")) seen += "|" + p;
        if (!extensions.empty() && std::filesystem::is_directory(extensions))
            for (const auto& p : kdtest::list_tree(extensions)) seen += "|" + p + ">" + look_at(p);
        return seen;
    };
    const std::vector<std::string> rights = {"needs the administrator's rights"};
    const std::vector<std::string> machine_first = {"needs the machine-wide registration first", "-cmd 1001"};
    const struct {
        const char* code;
        bool elevated;
        bool registered;  // the machine's part and the user's, beforehand
        const std::vector<std::string>& told;
    } rows[] = {
        {"1000", false, false, rights},        {"1001", false, false, rights},       {"1000", false, true, rights},
        {"1001", false, true, rights},         {"2001", false, true, rights},        {"2000", false, true, rights},
        {"1002", false, false, machine_first}, {"1002", true, false, machine_first},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string("-cmd ") + r.code + (r.elevated ? " elevated" : " as the user") +
                     (r.registered ? ", registered" : ", nothing registered"));
        empty_home();
        make_folder(home() + "/.config");
        ASSERT_EQ(run({"-cmd", "2001"}, true), 0);
        if (r.registered) {
            ASSERT_EQ(run({"-cmd", "1001"}, true), 0);
            ASSERT_EQ(run({"-cmd", "1002"}, false), 0);
            make_file(home() + "/.config/Morrowfen/KDura Main.cfg", "LANGUAGE=en\n");
        }
        const std::string before = machine();
        std::string output;
        EXPECT_EQ(run({"-cmd", r.code}, r.elevated, &output), 255);
        std::vector<std::string> told = r.told;
        told.push_back(std::string("-cmd ") + r.code + " ");
        expect_told(output, told);
        EXPECT_EQ(machine(), before);
        if (std::string(r.code) == "2000") {
            EXPECT_EQ(kdtest::list_tree(home()), std::vector<std::string>{home() + "/.config"});
        }
    }
}

// The whole uninstall (the machine's part as root, the user's as the user,
// then both elevated) leaves nothing of ours in the machine's folders, and
// runs again without failing: what is already gone counts as removed.
TEST_F(real_kdsystem_for_a_user, the_uninstall_leaves_nothing_of_ours_in_the_machine_and_may_run_twice) {
    const std::string extensions = kdura::file_manager_extension_dir();
    make_folder(home() + "/.config");
    const struct {
        const char* what;
        std::vector<std::vector<std::string>> removal;  // run elevated, in turn
    } rows[] = {
        {"-cmd 2000, twice", {{"-cmd", "2000"}, {"-cmd", "2000"}}},
        {"-cmd 2000, then -cmd 2001 twice", {{"-cmd", "2000"}, {"-cmd", "2001"}, {"-cmd", "2001"}}},
        {"-cmd 2001 twice, then -cmd 2000", {{"-cmd", "2001"}, {"-cmd", "2001"}, {"-cmd", "2000"}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(run({"-cmd", "1001"}, true), 0);
        ASSERT_EQ(run({"-cmd", "1002"}, false), 0);
        ASSERT_TRUE(kdtest::exists_nofollow("/var/lib/Morrowfen/registry/HKLM.hive"));
        for (const auto& words : r.removal) {
            std::string output;
            EXPECT_EQ(run(words, true, &output), 0) << words[1];
            EXPECT_EQ(output, "");
            EXPECT_EQ(kdtest::list_tree("/var/lib"), std::vector<std::string>{});
        }
        if (!extensions.empty() && std::filesystem::is_directory(extensions)) {
            EXPECT_EQ(kdtest::list_tree(extensions), std::vector<std::string>{});
        }
    }
}

// A machine hive that holds anything besides our emptied keys is another
// program's too: the uninstall leaves it, and what is in it.
TEST_F(real_kdsystem_for_a_user, a_machine_hive_that_holds_another_programs_key_stays) {
    ASSERT_EQ(run({"-cmd", "1001"}, true), 0);
    platform::reg_set_root("/var/lib/Morrowfen/registry");
    {
        platform::reg_key key;
        ASSERT_EQ(platform::reg_create_key(platform::reg_hklm, u"Software\\Other", platform::reg_key_all_access, key),
                  platform::reg_success);
    }
    platform::reg_set_root({});
    EXPECT_EQ(run({"-cmd", "2000"}, true), 0);
    EXPECT_TRUE(kdtest::exists_nofollow("/var/lib/Morrowfen/registry/HKLM.hive"));
    platform::reg_set_root("/var/lib/Morrowfen/registry");
    platform::reg_key key;
    EXPECT_EQ(platform::reg_open_key(platform::reg_hklm, u"Software\\Other", platform::reg_key_read, key),
              platform::reg_success);
    EXPECT_EQ(platform::reg_open_key(platform::reg_hkcr, kdura::shellext_handler_key_1(), platform::reg_key_read, key),
              platform::reg_not_found);
    platform::reg_set_root({});
}

}  // namespace
