#include <sysint/identity.h>
#include <sysint/launcher.h>
#include <sysint/power_protocol.h>
#include <sysint/request.h>

#include <gtest/gtest.h>

#include <corvo/path.h>
#include <corvo/special_folders.h>
#include <kdtest/files.h>
#include <kdtest/forked.h>
#include <kdtest/mounts.h>
#include <kdtest/process.h>
#include <kdtest/temp_dir.h>
#include <kdtest/skip.h>
#include <corvo/settings_file.h>
#include <platform/registry.h>
#include <yrt/file_lock.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support.h"

namespace {

constexpr uid_t user_uid = 4242;
constexpr gid_t user_gid = 4343;

std::string n(const corvo::wstring& text) {
    return corvo::to_narrow_default(text);
}

void expect_owned(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, user_uid) << path;
    EXPECT_EQ(st.st_gid, user_gid) << path;
}

void expect_private_folder(const std::string& path) {
    expect_owned(path);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << path;
}

// A process started through pkexec: root, with PKEXEC_UID naming the user
// who asked, and root's environment. The user exists in a user database of
// the test's own, bind-mounted over the system's in a private mount namespace.
class ActingForTheUser : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!kdtest::private_mounts(why)) KD_FIXTURE_SKIP(why);
        if (kdtest::memory_base().empty())
            GTEST_SKIP() << "needs a writable /dev/shm for the test's files (/tmp is replaced)";
        dir_ = std::make_unique<kdtest::temp_dir>(kdtest::memory_base());
        ASSERT_EQ(::chmod(dir_->path().c_str(), 0755), 0);  // the user reaches its home
        home_ = *dir_ / "home";
        ASSERT_EQ(::mkdir(home_.c_str(), 0755), 0);
        ASSERT_EQ(::chown(home_.c_str(), user_uid, user_gid), 0);
        kdtest::write_text(*dir_ / "passwd", kdtest::read_text("/etc/passwd") + "kdtest:x:" + std::to_string(user_uid) +
                                                 ":" + std::to_string(user_gid) + "::" + home_ + ":/bin/false\n");
        ASSERT_EQ(::mount((*dir_ / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr), 0);
        passwd_mounted_ = true;
        // A /tmp and a /run/user of this namespace alone.
        ASSERT_TRUE(kdtest::mount_tmpfs("/tmp", 1 << 20, why)) << why;
        tmp_mounted_ = true;
        ASSERT_EQ(::chmod("/tmp", 01777), 0);
        ASSERT_TRUE(kdtest::mount_tmpfs("/run/user", 1 << 20, why)) << why;
        run_mounted_ = true;
        env_.emplace_back(std::make_unique<kdtest::scoped_env>("PKEXEC_UID", std::to_string(user_uid)));
        env_.emplace_back(std::make_unique<kdtest::scoped_env>("HOME", "/root"));
        env_.emplace_back(std::make_unique<kdtest::scoped_env>("XDG_DATA_HOME", "/root/.local/share"));
        env_.emplace_back(std::make_unique<kdtest::scoped_env>("XDG_CONFIG_HOME", "/root/.config"));
        env_.emplace_back(std::make_unique<kdtest::scoped_env>("XDG_RUNTIME_DIR", "/run/user/0"));
    }
    void TearDown() override {
        env_.clear();
        if (run_mounted_) ::umount2("/run/user", MNT_DETACH);
        if (tmp_mounted_) ::umount2("/tmp", MNT_DETACH);
        if (passwd_mounted_) ::umount2("/etc/passwd", MNT_DETACH);
        dir_.reset();
    }

    std::unique_ptr<kdtest::temp_dir> dir_;
    std::string home_;
    bool passwd_mounted_ = false;
    bool tmp_mounted_ = false;
    bool run_mounted_ = false;
    std::vector<std::unique_ptr<kdtest::scoped_env>> env_;
};

TEST_F(ActingForTheUser, FoldersAndWhatIsMadeInThemAreTheUsers) {
    EXPECT_EQ(corvo::acting_user_uid(), user_uid);
    corvo::wstring folder;
    ASSERT_TRUE(corvo::special_folder(corvo::folder_profile, folder));
    EXPECT_EQ(n(folder), home_ + "/");
    ASSERT_TRUE(corvo::special_folder(corvo::folder_app_data, folder));
    EXPECT_EQ(n(folder), home_ + "/.config/");
    expect_private_folder(home_ + "/.config");

    EXPECT_EQ(n(kdura::log_file_path(true)), home_ + "/.local/share/Morrowfen_KDura/log.dat");
    expect_private_folder(home_ + "/.local");
    expect_private_folder(home_ + "/.local/share");
    expect_owned(home_ + "/.local/share/Morrowfen_KDura");

    // Without the user's runtime folder: the fall-back in the user's home, made for the user.
    const std::string temp = home_ + "/.cache/kdura-" + std::to_string(user_uid);
    EXPECT_EQ(n(kdura::temp_folder()), temp + "/");
    expect_private_folder(home_ + "/.cache");
    expect_private_folder(temp);

    // A payload file written here is the user's; an elevated receiver still reads it.
    kdura::command_request sender;
    bool ok = false;
    corvo::wstring data(700, u'q');
    data.push_back(u'\0');
    const auto list = sender.build_argument_list(1, {data}, ok);
    ASSERT_TRUE(ok);
    const std::string file = n(list.back());
    EXPECT_EQ(file.rfind(temp + "/tfn_", 0), 0u);
    expect_owned(file);
    kdura::command_request receiver;
    receiver.parse({u"kdura", u"-tfn", list.back()});
    EXPECT_EQ(receiver.payload().data, data);
    EXPECT_FALSE(kdtest::exists_nofollow(file));
}

TEST_F(ActingForTheUser, TheUsersRuntimeFolderWhenThereIsOne) {
    const std::string runtime = "/run/user/" + std::to_string(user_uid);
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::chown(runtime.c_str(), user_uid, user_gid), 0);
    EXPECT_EQ(n(kdura::temp_folder()), runtime + "/");
    EXPECT_FALSE(kdtest::exists_nofollow(home_ + "/.cache/kdura-" + std::to_string(user_uid)));

    // Not the user's: the fall-back, never a folder another user holds.
    ASSERT_EQ(::chown(runtime.c_str(), 0, 0), 0);
    EXPECT_EQ(n(kdura::temp_folder()), home_ + "/.cache/kdura-" + std::to_string(user_uid) + "/");
}

// What the user's own kdura sends when it starts kdura elevated: its words,
// and the private folder it uses itself.
struct sent_request {
    std::vector<corvo::wstring> words{u"kdura"};
    std::string folder;
};

// The user's side runs as the user, in a process of its own with the
// variables it has (nullopt: unset), and starts kdura elevated with a list.
bool send_as_the_user(const std::string& home, const std::optional<std::string>& runtime, const corvo::wstring& list,
                      sent_request& out) {
    const std::string record = "/tmp/sent";
    kdtest::forked_child user;
    std::string why;
    const bool started = user.start(
        [&](kdtest::forked_child&) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(user_gid, user_gid, user_gid) != 0 ||
                ::setresuid(user_uid, user_uid, user_uid) != 0)
                return 2;
            ::unsetenv("PKEXEC_UID");
            ::setenv("HOME", home.c_str(), 1);
            if (runtime)
                ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
            else
                ::unsetenv("XDG_RUNTIME_DIR");
            kdtest_sysint::recording_starter starter;
            kdura::command_request request;
            request.set_exe_folder(u"/opt/kd");
            if (!request.launch(u"kdura", 1, true, {list}) || starter.calls.size() != 1) return 3;
            std::string text = corvo::temp_folder_narrow() + "\n";
            for (const auto& word : starter.calls[0].args) text += word + "\n";
            kdtest::write_text(record, text);
            return 0;
        },
        why);
    if (!started) {
        ADD_FAILURE() << why;
        return false;
    }
    if (user.wait_for(std::chrono::seconds(20)) != 0) return false;
    const std::string text = kdtest::read_text(record);
    ::unlink(record.c_str());
    std::size_t at = text.find('\n');
    out.folder = text.substr(0, at);
    for (std::size_t next; at + 1 < text.size(); at = next) {
        next = text.find('\n', at + 1);
        out.words.push_back(corvo::to_wide_default(text.substr(at + 1, next - at - 1)));
    }
    return true;
}

// Whatever the user's variables and whatever folders exist, the elevated
// process uses the folder the user's side uses: the list sent in a payload
// file is read, and the ready file the user's side waits on is the one the
// elevated side removes.
TEST_F(ActingForTheUser, BothSidesUseTheFolderOfTheUsersSide) {
    const std::string runtime = "/run/user/" + std::to_string(user_uid);
    const std::string elsewhere = home_ + "/elsewhere";
    const std::string fallback = home_ + "/.cache/kdura-" + std::to_string(user_uid);
    const struct {
        const char* what;
        std::optional<std::string> variable;
        bool runtime_exists;
        std::string folder;  // the one both sides use
    } rows[] = {
        {"no variable (su, ssh), a runtime folder", std::nullopt, true, fallback},
        {"no variable, no runtime folder", std::nullopt, false, fallback},
        {"the runtime folder", runtime, true, runtime},
        {"the variable names the runtime folder, which is missing", runtime, false, fallback},
        {"the variable names another folder", elsewhere, true, elsewhere},
        {"the variable names another folder, no runtime folder", elsewhere, false, elsewhere},
    };
    corvo::wstring list(700, u'q');
    list.push_back(u'\0');
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.runtime_exists) {
            ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
            ASSERT_EQ(::chown(runtime.c_str(), user_uid, user_gid), 0);
        }
        ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
        ASSERT_EQ(::chown(elsewhere.c_str(), user_uid, user_gid), 0);

        sent_request sent;
        ASSERT_TRUE(send_as_the_user(home_, r.variable, list, sent));
        EXPECT_EQ(sent.folder, r.folder + "/");

        kdura::command_request received;
        EXPECT_EQ(received.parse(sent.words), 1u);
        EXPECT_EQ(received.named_folder_error(), 0);
        EXPECT_EQ(corvo::temp_folder_narrow(), r.folder + "/");
        EXPECT_EQ(received.payload().data, list);
        // The ready file of the wait: the user's side makes it, the elevated side removes it.
        const std::string ready = r.folder + "/kdura_elevated_" + std::to_string(::getpid());
        kdtest::write_text(ready, "");
        ASSERT_EQ(::chown(ready.c_str(), user_uid, user_gid), 0);
        EXPECT_TRUE(kdura::report_window_shown());
        EXPECT_FALSE(kdtest::exists_nofollow(ready));

        ASSERT_EQ(corvo::use_named_temp_folder(""), 0);
        for (const auto& name : kdtest::list_names(home_)) ASSERT_TRUE(kdtest::remove_tree(home_ + "/" + name));
        if (r.runtime_exists) {
            ASSERT_TRUE(kdtest::remove_tree(runtime));
        }
    }
}

// A folder named to the elevated process that is not the user's own private
// one is refused with the reason, and never used.
TEST_F(ActingForTheUser, ANamedFolderThatIsNotTheUsersOwnIsRefused) {
    const std::string own = home_ + "/own";
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(::chown(own.c_str(), user_uid, user_gid), 0);
    const std::string roots = *dir_ / "roots";
    ASSERT_EQ(::mkdir(roots.c_str(), 0700), 0);
    const std::string open = home_ + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::chown(open.c_str(), user_uid, user_gid), 0);
    ASSERT_EQ(::symlink(own.c_str(), (home_ + "/link").c_str()), 0);
    ASSERT_EQ(::lchown((home_ + "/link").c_str(), user_uid, user_gid), 0);
    const std::string file = home_ + "/file";
    kdtest::write_text(file, "");
    ASSERT_EQ(::chown(file.c_str(), user_uid, user_gid), 0);
    using check = corvo::named_folder_check;
    // The user is told which check refused the folder.
    const struct {
        std::string folder;
        int error;
        check refused_by;
        const char* reason;
    } rows[] = {
        {home_ + "/link", EPERM, check::link, "it is a symbolic link"},
        {file, EPERM, check::not_a_folder, "it is not a folder"},
        {roots, EPERM, check::other_owner, "it belongs to another user"},
        {open, EPERM, check::not_private, "its permissions are not 0700"},
        {home_ + "/missing", ENOENT, check::none, "No such file or directory"},
        {"relative", EINVAL, check::none, "Invalid argument"},
    };
    const std::string usual = home_ + "/.cache/kdura-" + std::to_string(user_uid) + "/";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.folder);
        kdura::command_request received;
        received.parse({u"kdura", u"-tdir", corvo::to_wide_default(r.folder)});
        EXPECT_EQ(received.named_folder_error(), r.error);
        EXPECT_EQ(received.named_folder_refused_by(), r.refused_by);
        const std::string refusal = kdura::named_folder_refusal(received);
        EXPECT_NE(refusal.find(r.folder), std::string::npos) << refusal;
        EXPECT_NE(refusal.find(r.reason), std::string::npos) << refusal;
        EXPECT_EQ(corvo::temp_folder_narrow(), usual);
    }
    // Taken when it is the user's own.
    kdura::command_request received;
    received.parse({u"kdura", u"-tdir", corvo::to_wide_default(own)});
    EXPECT_EQ(received.named_folder_error(), 0);
    EXPECT_EQ(kdura::named_folder_refusal(received), "");
    EXPECT_EQ(corvo::temp_folder_narrow(), own + "/");
    ASSERT_EQ(corvo::use_named_temp_folder(""), 0);
}

// Another user who makes the old shared name first takes nothing from the
// user: the fall-back is in the user's own home, where nobody else can make it.
TEST_F(ActingForTheUser, AnotherUserCannotTakeTheTemporaryFolderFirst) {
    const std::string taken = "/tmp/kdura-" + std::to_string(user_uid);
    ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);
    ASSERT_EQ(::chown(taken.c_str(), user_uid + 1, user_gid + 1), 0);
    const std::string temp = home_ + "/.cache/kdura-" + std::to_string(user_uid) + "/";
    EXPECT_EQ(n(kdura::temp_folder()), temp);
    yrt::file_lock lock;
    ASSERT_TRUE(lock.open("kdura_job.lock", {}));
    EXPECT_EQ(lock.path(), temp + "kdura_job.lock");
    expect_owned(lock.path());

    // A fall-back that is not safe (a link, here to the other user's folder)
    // is refused: no temporary folder, so no lock either.
    ASSERT_EQ(::rename(temp.substr(0, temp.size() - 1).c_str(), (home_ + "/moved").c_str()), 0);
    ASSERT_EQ(::symlink(taken.c_str(), temp.substr(0, temp.size() - 1).c_str()), 0);
    EXPECT_EQ(n(kdura::temp_folder()), "");
    EXPECT_FALSE(lock.open("kdura_job.lock", {}));
}

}  // namespace

namespace {

// One operation that an elevated process does in the user's folders, with
// the path it works on below the user's home, one component a level.
struct user_operation {
    const char* name;
    std::vector<std::string> levels;
    std::function<bool()> run;
    bool file_0600 = true;  // else only its folder keeps it private
};

// Everything below root: its kind, owner and content, to see that nothing changed.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> seen;
    for (const auto& path : kdtest::list_tree(root)) {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        seen[path] = std::to_string(st.st_uid) + ":" + std::to_string(st.st_mode) + ":" +
                     (S_ISREG(st.st_mode) ? kdtest::read_text(path) : std::string());
    }
    return seen;
}

}  // namespace

// Elevated for the user, no operation in the user's folders follows a link
// the user planted at any level into a folder of root's: nothing there is
// made, changed or removed. Without a link each operation works and leaves
// the user's files.
TEST_F(ActingForTheUser, NoOperationFollowsALinkOfTheUsers) {
    const std::string temp = "kdura-" + std::to_string(user_uid);
    const std::vector<user_operation> operations = {
        {"settings save", {".config", "Morrowfen", "KDura Main.cfg"},
         [] {
             corvo::settings_file store;
             if (!store.open(corvo::settings_user_write, u"Morrowfen", u"KDura Main")) return false;
             store.set_int(u"THROTTLE", 70);
             return store.save();
         }},
        {"settings removal", {".config", "Morrowfen", "KDura Main.cfg"},
         [] { return corvo::settings_file().remove_store(u"Morrowfen", u"KDura Main", true); }},
        {"hive", {".config", "Morrowfen", "registry", "HKCU.hive"},
         [] {
             platform::reg_key key;
             return platform::reg_create_key(platform::reg_hkcu, u"Software\\Morrowfen", platform::reg_key_all_access,
                                             key) == platform::reg_success;
         }},
        {"log save", {".local", "share", "Morrowfen_KDura", "log.dat"},
         [] {
             const corvo::wstring text = u"job log";
             return kdura::save_log_file(&text) == 0;
         }},
        {"log removal", {".local", "share", "Morrowfen_KDura", "log.dat"}, [] { return kdura::remove_log_file() == 0; }},
        {"lock", {".cache", temp, "kdura_job.lock"},
         [] {
             yrt::file_lock lock;
             return lock.open("kdura_job.lock", {});
         }},
        {"marker", {".cache", temp, kdura::shutdown_command_file},
         [] {
             const std::string folder = corvo::temp_folder_narrow();
             return !folder.empty() && kdura::write_shutdown_marker(folder + kdura::shutdown_command_file) == 0;
         }},
        {"marker removal", {".cache", temp, kdura::shutdown_command_file},
         [] {
             const std::string folder = corvo::temp_folder_narrow();
             kdura::remove_shutdown_marker(folder + kdura::shutdown_command_file);
             return !folder.empty();
         }},
        {"payload", {".cache", temp, "tfn_db710640.tmp"},
         [] {
             const corvo::wstring folder = kdura::temp_folder();
             return !folder.empty() && kdura::command_request::write_payload_file(folder + u"tfn_db710640.tmp", u"x");
         },
         false},
    };
    platform::reg_set_folder_name("Morrowfen");
    for (const auto& op : operations) {
        // -1: no link; else the level at which the link stands.
        for (int at = -1; at < static_cast<int>(op.levels.size()); ++at) {
            SCOPED_TRACE(std::string(op.name) + ", link at level " + std::to_string(at));
            kdtest::temp_dir victim(kdtest::memory_base());
            ASSERT_EQ(::chmod(victim.path().c_str(), 0755), 0);
            std::string path = home_;
            for (int level = 0; level < static_cast<int>(op.levels.size()); ++level) {
                path += "/" + op.levels[level];
                if (level < at) {
                    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
                    ASSERT_EQ(::chown(path.c_str(), user_uid, user_gid), 0);
                } else if (level == at) {
                    // Root's copy of the rest of the path, which a followed link would reach.
                    std::string root_side = victim.path();
                    for (std::size_t rest = level; rest < op.levels.size(); ++rest) {
                        root_side += "/" + op.levels[rest];
                        if (rest + 1 == op.levels.size())
                            kdtest::write_text(root_side, "root's");
                        else
                            ASSERT_EQ(::mkdir(root_side.c_str(), 0755), 0);
                    }
                    ASSERT_EQ(::symlink((victim / op.levels[level]).c_str(), path.c_str()), 0);
                    ASSERT_EQ(::lchown(path.c_str(), user_uid, user_gid), 0);
                }
            }
            const auto before = snapshot(victim.path());
            const bool done = op.run();
            EXPECT_EQ(snapshot(victim.path()), before);
            if (at < 0) {
                EXPECT_TRUE(done);
                if (kdtest::exists_nofollow(path)) {
                    expect_owned(path);
                    // Private to the user, elevated or not.
                    if (op.file_0600) {
                        EXPECT_EQ(kdtest::mode_of(path) & 0777, 0600u) << path;
                    }
                    EXPECT_EQ(kdtest::mode_of(path.substr(0, path.rfind('/'))) & 077, 0u) << path;
                }
            }
            ASSERT_TRUE(kdtest::remove_tree(home_));
            ASSERT_EQ(::mkdir(home_.c_str(), 0755), 0);
            ASSERT_EQ(::chown(home_.c_str(), user_uid, user_gid), 0);
        }
    }
    platform::reg_set_folder_name("");
}
