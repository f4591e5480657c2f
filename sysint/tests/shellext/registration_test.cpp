#include <sysint/shellext_registration.h>

#include <corvo/environment.h>
#include <corvo/registry_key.h>
#include <corvo/special_folders.h>
#include <platform/module.h>
#include <platform/registry.h>

#include <kdtest/files.h>
#include <kdtest/process.h>
#include <kdtest/temp_dir.h>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using corvo::wstring;

// The approvals key in the machine hive; the three class ids below are the value names written in
// it and the default values of the handler keys, as KeyTextsAndLibraryName fixes.
constexpr char16_t approved[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
constexpr char16_t files_id[] = u"{5E1A7C20-93B4-4F6D-8A21-C07D3E5B9A14}";
constexpr char16_t drives_id[] = u"{A2C85F19-6D3E-4B70-9C45-1E8B7D2F60C3}";
constexpr char16_t background_id[] = u"{7F0E4B62-C1A9-4D38-B5E7-29A6D81C4F05}";

// Every helper here opens keys in the 64-bit view, so a key written by set_value is the one that
// key_exists and value_of find.
bool key_exists(int hive, const wstring& path) {
    corvo::registry_key k;
    k.set_view(corvo::registry_view_64);
    return k.open(hive, path, corvo::registry_read);
}

// The value's text; "<none>" when the key or the value is not there.
wstring value_of(int hive, const wstring& path, const wstring& name) {
    corvo::registry_key k;
    k.set_view(corvo::registry_view_64);
    if (!k.open(hive, path, corvo::registry_read) || !k.has_value(name)) return u"<none>";
    return k.read_string(name);
}

void set_value(int hive, const wstring& path, const wstring& name, const wstring& text) {
    corvo::registry_key k;
    k.set_view(corvo::registry_view_64);
    // In a void helper, ASSERT_TRUE returns only from the helper: a failed create skips the write,
    // marks the test failed, and the caller goes on.
    ASSERT_TRUE(k.create(hive, path));
    k.write_string(name, text);
}

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        corvo::init_app_dir();
        ASSERT_TRUE(corvo::special_folder(corvo::folder_application, program_folder_));
        ASSERT_TRUE(corvo::special_folder_narrow(corvo::folder_application, program_folder_narrow_));
        // From here on, every hive read or written by the code under test lives below root_, which
        // is a fresh temp dir for each test.
        platform::reg_set_root(root_.path());
        // The result must be 0: root_ is new, so the extension folder cannot already be there.
        ASSERT_EQ(mkdir(extensions_.c_str(), 0755), 0);
        kdura::set_file_manager_extension_dir(extensions_);
    }
    // Both settings go back to empty so that nothing later writes into this test's temp dir, which
    // is removed together with root_.
    void TearDown() override {
        platform::reg_set_root("");
        kdura::set_file_manager_extension_dir("");
    }

    // The order 1, 2, 0 follows the files, drives and background ids in KeyTextsAndLibraryName.
    std::vector<wstring> server_keys() const {
        return {kdura::shellext_server_key_1(), kdura::shellext_server_key_2(), kdura::shellext_server_key_0()};
    }
    std::vector<wstring> class_keys() const {
        return {kdura::shellext_clsid_key_1(), kdura::shellext_clsid_key_2(), kdura::shellext_clsid_key_0()};
    }
    // True when any one of the three class keys exists in the current user's hive; used to show
    // that a refused or undone registration left nothing behind.
    bool any_user_class_key() const {
        for (const auto& k : class_keys())
            if (key_exists(corvo::hkey_current_user, k)) return true;
        return false;
    }
    std::string link_path() const { return extensions_ + "/kdshell-nautilus.so"; }

    // root_ must stay declared before extensions_, because members are initialised in declaration
    // order and extensions_ is built from root_.
    kdtest::temp_dir root_;
    std::string extensions_ = root_ / "extensions";
    wstring program_folder_;
    std::string program_folder_narrow_;
};

// Pins the exact key texts; class id 3 is outside 0..2 and gives an empty text, and the library
// name follows pointer width (8 bytes gives kdshell64.so).
TEST_F(RegistrationTest, KeyTextsAndLibraryName) {
    EXPECT_EQ(kdura::shellext_clsid_key_1(), wstring(u"Software\\Classes\\CLSID\\") + files_id);
    EXPECT_EQ(kdura::shellext_clsid_key_2(), wstring(u"Software\\Classes\\CLSID\\") + drives_id);
    EXPECT_EQ(kdura::shellext_clsid_key_0(), wstring(u"Software\\Classes\\CLSID\\") + background_id);
    EXPECT_EQ(kdura::shellext_server_key_1(), kdura::shellext_clsid_key_1() + u"\\InProcServer32");
    EXPECT_EQ(kdura::shellext_server_key_0(), kdura::shellext_clsid_key_0() + u"\\InProcServer32");
    EXPECT_EQ(kdura::shellext_handler_key_1(), u"AllFileSystemObjects\\ShellEx\\ContextMenuHandlers\\Morrowfen_KDura");
    EXPECT_EQ(kdura::shellext_handler_key_2(), u"Drive\\ShellEx\\ContextMenuHandlers\\Morrowfen_KDura");
    EXPECT_EQ(kdura::shellext_handler_key_3(), u"Directory\\Background\\ShellEx\\ContextMenuHandlers\\Morrowfen_KDura");
    EXPECT_EQ(kdura::shellext_class_id(1), files_id);
    EXPECT_EQ(kdura::shellext_class_id(2), drives_id);
    EXPECT_EQ(kdura::shellext_class_id(0), background_id);
    EXPECT_EQ(kdura::shellext_class_id(3), u"");
    EXPECT_EQ(kdura::shellext_dll_name(), sizeof(void*) == 8 ? u"kdshell64.so" : u"kdshell.so");
}

TEST_F(RegistrationTest, PerUserRegistrationNeedsTheExactApproval) {
    struct approval_case {
        const char* what;
        std::optional<wstring> text;
    };
    // The rows run in order and nothing resets the approval between them, so the first row sees no
    // value at all and each later row overwrites the one before.
    const approval_case refused[] = {
        {"no approval", std::nullopt},
        {"another text", u"Someone_Else"},
        {"differing in case", u"morrowfen_kdura"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        // Rows with no text leave the approval as it is. The lower-case row shows that the
        // comparison is case-sensitive.
        if (c.text) set_value(corvo::hkey_local_machine, approved, files_id, *c.text);
        EXPECT_FALSE(kdura::shellext_is_approved());
        EXPECT_FALSE(kdura::shellext_register(true));
        EXPECT_FALSE(any_user_class_key());
        EXPECT_FALSE(kdura::shellext_is_registered());
    }
    set_value(corvo::hkey_local_machine, approved, files_id, u"Morrowfen_KDura");
    EXPECT_TRUE(kdura::shellext_is_approved());
}

TEST_F(RegistrationTest, PerUserRegisterLanguageAndRemoveTwice) {
    set_value(corvo::hkey_local_machine, approved, files_id, u"Morrowfen_KDura");
    // The language is stored only while registered, and creates nothing before.
    EXPECT_FALSE(kdura::shellext_set_langcode(u"fr"));
    EXPECT_FALSE(any_user_class_key());

    // The default value registration must write: the program folder and the library name, joined
    // as they are.
    const wstring library = program_folder_ + kdura::shellext_dll_name();
    // The second round registers over a registration that is already there and must give the same
    // values.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(kdura::shellext_register(true));
        EXPECT_TRUE(kdura::shellext_is_registered());
        for (const auto& k : server_keys()) {
            EXPECT_EQ(value_of(corvo::hkey_current_user, k, u""), library);
            EXPECT_EQ(value_of(corvo::hkey_current_user, k, u"ThreadingModel"), u"Apartment");
        }
        EXPECT_TRUE(kdura::shellext_set_langcode(u"fr"));
        // The language goes only into server key 1; key 2 must still have no Langcode value.
        EXPECT_EQ(value_of(corvo::hkey_current_user, kdura::shellext_server_key_1(), u"Langcode"), u"fr");
        EXPECT_EQ(value_of(corvo::hkey_current_user, kdura::shellext_server_key_2(), u"Langcode"), u"<none>");
    }
    // A second registration keeps the stored language.
    ASSERT_TRUE(kdura::shellext_register(true));
    EXPECT_EQ(value_of(corvo::hkey_current_user, kdura::shellext_server_key_1(), u"Langcode"), u"fr");

    // register(false) removes the user's registration: true the first time, when there was
    // something to remove.
    EXPECT_TRUE(kdura::shellext_register(false));
    EXPECT_FALSE(any_user_class_key());
    EXPECT_FALSE(kdura::shellext_is_registered());
    // Once removed, the language can no longer be stored, just as before the first registration.
    EXPECT_FALSE(kdura::shellext_set_langcode(u"es"));
    // Nothing left to remove: false, and still nothing there.
    EXPECT_FALSE(kdura::shellext_register(false));
    EXPECT_FALSE(any_user_class_key());
}

TEST_F(RegistrationTest, RegisteredOnlyWhenThePathNamesThisBuildsLibrary) {
    struct path_case {
        wstring path;
        bool registered;
    };
    // On a 64-bit build, only the kdshell64.so row counts as registered; on a 32-bit build, only
    // kdshell.so does.
    const bool wide = sizeof(void*) == 8;
    const path_case cases[] = {
        {u"/opt/klendura/kdshell64.so", wide},
        {u"/opt/klendura/kdshell.so", !wide},
        {u"/opt/klendura/KDSHELL64.SO", false},
        {u"", false},
    };
    for (const auto& c : cases) {
        // Narrowing code unit by code unit is enough for these ASCII-only paths.
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        set_value(corvo::hkey_current_user, kdura::shellext_server_key_1(), u"", c.path);
        EXPECT_EQ(kdura::shellext_is_registered(), c.registered);
    }
    // A server key without its default value.
    corvo::registry_key k;
    k.set_view(corvo::registry_view_64);
    // The server key is deleted and made again holding only ThreadingModel, so the key exists but
    // its default value does not.
    ASSERT_TRUE(k.delete_key(corvo::hkey_current_user, kdura::shellext_server_key_1()));
    set_value(corvo::hkey_current_user, kdura::shellext_server_key_1(), u"ThreadingModel", u"Apartment");
    EXPECT_FALSE(kdura::shellext_is_registered());
}

TEST_F(RegistrationTest, MachineWideRegisterAndRemoveTwice) {
    // The target the extension link must point at: the program folder followed by the module's
    // file name.
    const std::string module = program_folder_narrow_ + "kdshell-nautilus.so";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Twice in a row: values are written again, keys are opened by the create.
        ASSERT_TRUE(kdura::shellext_register_handlers());
        ASSERT_TRUE(kdura::shellext_register_handlers());
        EXPECT_TRUE(kdura::shellext_is_approved());
        // Each char16_t array becomes a wstring, so value_of gets the value name as it expects it.
        for (const wstring id : {files_id, drives_id, background_id})
            EXPECT_EQ(value_of(corvo::hkey_local_machine, approved, id), u"Morrowfen_KDura");
        EXPECT_EQ(value_of(corvo::hkey_classes_root, kdura::shellext_handler_key_1(), u""), files_id);
        EXPECT_EQ(value_of(corvo::hkey_classes_root, kdura::shellext_handler_key_2(), u""), drives_id);
        EXPECT_EQ(value_of(corvo::hkey_classes_root, kdura::shellext_handler_key_3(), u""), background_id);
        // HKCR is the machine's classes.
        EXPECT_EQ(value_of(corvo::hkey_local_machine, u"Software\\Classes\\" + kdura::shellext_handler_key_1(), u""),
                  files_id);
        // The link in the extension folder must name the module in the program folder.
        EXPECT_EQ(platform::link_target(link_path()), module);

        // The user's own classes go with the machine-wide removal.
        ASSERT_TRUE(kdura::shellext_register(true));
        EXPECT_TRUE(kdura::shellext_unregister_handlers());
        EXPECT_FALSE(any_user_class_key());
        EXPECT_FALSE(kdura::shellext_is_approved());
        for (const wstring id : {files_id, drives_id, background_id})
            EXPECT_EQ(value_of(corvo::hkey_local_machine, approved, id), u"<none>");
        EXPECT_FALSE(key_exists(corvo::hkey_classes_root, kdura::shellext_handler_key_1()));
        EXPECT_FALSE(key_exists(corvo::hkey_classes_root, kdura::shellext_handler_key_2()));
        EXPECT_FALSE(key_exists(corvo::hkey_classes_root, kdura::shellext_handler_key_3()));
        EXPECT_FALSE(kdtest::exists_nofollow(link_path()));
        // Removing what is already gone is no failure (an uninstall may run
        // twice), and makes nothing.
        EXPECT_TRUE(kdura::shellext_unregister_handlers());
        EXPECT_FALSE(kdtest::exists_nofollow(link_path()));
        EXPECT_FALSE(key_exists(corvo::hkey_classes_root, kdura::shellext_handler_key_1()));
    }
}

// An uninstall that finds part of the registration gone already (removed by
// hand, or by an earlier run that stopped half-way) removes the rest and
// succeeds; one that cannot read the machine's hive fails and leaves it.
TEST_F(RegistrationTest, MachineWideRemovalOfWhatIsPartlyGone) {
    // The file behind the machine hive; deleting it before each row resets the machine state,
    // because registering builds it again.
    const std::string hive = platform::reg_hive_file(platform::reg_hklm);
    // ASSERT_TRUE inside this lambda returns only from the lambda; the row's check after the
    // removal still runs.
    const auto delete_key = [](int hive_id, const wstring& path) {
        corvo::registry_key k;
        k.set_view(corvo::registry_view_64);
        ASSERT_TRUE(k.delete_key(hive_id, path));
    };
    // Each row gives what is taken away after a fresh registration and whether the removal that
    // follows must report success.
    const struct {
        const char* what;
        std::function<void()> take_away;
        bool removed;
    } rows[] = {
        {"the module link", [&] { ASSERT_EQ(::unlink(link_path().c_str()), 0); }, true},
        {"a handler key", [&] { delete_key(corvo::hkey_classes_root, kdura::shellext_handler_key_2()); }, true},
        {"two approvals",
         [&] {
             corvo::registry_key k;
             k.set_view(corvo::registry_view_64);
             ASSERT_TRUE(k.open(corvo::hkey_local_machine, approved, corvo::registry_read_write));
             ASSERT_TRUE(k.delete_value(files_id));
             ASSERT_TRUE(k.delete_value(background_id));
         },
         true},
        {"the approvals' key", [&] { delete_key(corvo::hkey_local_machine, approved); }, true},
        {"the machine's hive", [&] { ASSERT_EQ(::unlink(hive.c_str()), 0); }, true},
        {"nothing, but the hive is damaged", [&] { kdtest::write_text(hive, "not a hive"); }, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ::unlink(hive.c_str());
        ASSERT_TRUE(kdura::shellext_register_handlers());
        r.take_away();
        // The snapshot is taken after take_away, so for the damaged-hive row it holds the damaged
        // text that the failed removal must leave untouched.
        const auto before = kdtest::read_file(hive);
        EXPECT_EQ(kdura::shellext_unregister_handlers(), r.removed);
        if (r.removed) {
            EXPECT_FALSE(kdura::shellext_is_approved());
            for (const wstring id : {files_id, drives_id, background_id})
                EXPECT_EQ(value_of(corvo::hkey_local_machine, approved, id), u"<none>");
            for (const wstring& key :
                 {kdura::shellext_handler_key_1(), kdura::shellext_handler_key_2(), kdura::shellext_handler_key_3()})
                EXPECT_FALSE(key_exists(corvo::hkey_classes_root, key));
        } else {
            EXPECT_EQ(kdtest::read_file(hive), before);
        }
        // In every row the link is gone afterwards, even when a damaged hive makes the removal
        // fail, and the extension folder itself is kept.
        EXPECT_FALSE(kdtest::exists_nofollow(link_path()));
        EXPECT_TRUE(kdtest::exists_nofollow(extensions_));
    }
}

// The machine's hive goes once the uninstall has left nothing in it but our
// own keys, emptied; anything else there (another program's key or value)
// keeps it, with everything in it.
TEST_F(RegistrationTest, MachineHiveGoesOnlyWhenOurEmptiedKeysAreAllItHolds) {
    const std::string hive = platform::reg_hive_file(platform::reg_hklm);
    const wstring other_handler = u"Drive\\ShellEx\\ContextMenuHandlers\\Other";
    const struct {
        const char* what;
        // The planted key is made with create in this hive after registering and before the
        // removal.
        int hive_id;  // of what is planted; 0: nothing
        wstring key;
        std::optional<wstring> value;  // set in that key
        // Whether the hive file should be gone after the removal and remove_empty_machine_hive.
        bool hive_goes;
    } rows[] = {
        {"nothing else", 0, u"", std::nullopt, true},
        {"an empty key of ours", corvo::hkey_classes_root, u"CLSID\\" + wstring(files_id), std::nullopt, true},
        {"another program's key", corvo::hkey_local_machine, u"Software\\Other", std::nullopt, false},
        {"another program's handler", corvo::hkey_classes_root, other_handler, std::nullopt, false},
        {"a key below the approvals", corvo::hkey_local_machine, wstring(approved) + u"\\Other", std::nullopt, false},
        {"another program's approval", corvo::hkey_local_machine, approved, u"{0}", false},
        {"a value in a key of ours", corvo::hkey_local_machine, u"Software\\Classes", u"Kept", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ::unlink(hive.c_str());
        // Each row starts from a hive built by a fresh registration, because the file was deleted
        // just before.
        ASSERT_TRUE(kdura::shellext_register_handlers());
        if (r.hive_id != 0) {
            corvo::registry_key k;
            k.set_view(corvo::registry_view_64);
            ASSERT_TRUE(k.create(r.hive_id, r.key));
            if (r.value) k.write_string(*r.value, u"kept");
        }
        ASSERT_TRUE(kdura::shellext_unregister_handlers());
        // True both when the hive was removed and when it was kept because something else is in
        // it; only an unreadable hive gives false, as at the end.
        EXPECT_TRUE(kdura::shellext_remove_empty_machine_hive());
        EXPECT_EQ(kdtest::exists_nofollow(hive), !r.hive_goes);
        // The ".lock" file beside the hive must go and stay together with the hive.
        EXPECT_EQ(kdtest::exists_nofollow(hive + ".lock"), !r.hive_goes);
        // A kept hive must still hold the planted key and value exactly as written.
        if (r.hive_id != 0 && !r.hive_goes) {
            EXPECT_TRUE(key_exists(r.hive_id, r.key));
            if (r.value) {
                EXPECT_EQ(value_of(r.hive_id, r.key, *r.value), u"kept");
            }
        }
        // Another look finds the same.
        EXPECT_TRUE(kdura::shellext_remove_empty_machine_hive());
        EXPECT_EQ(kdtest::exists_nofollow(hive), !r.hive_goes);
    }
    // A hive that cannot be read is no empty one: it stays, and the removal fails.
    kdtest::write_text(hive, "not a hive");
    EXPECT_FALSE(kdura::shellext_remove_empty_machine_hive());
    EXPECT_EQ(kdtest::read_text(hive), "not a hive");
}

TEST_F(RegistrationTest, MachineWideLeavesForeignFilesAndMissingFolders) {
    // A file of that name that is not our link is never replaced.
    kdtest::write_text(link_path(), "not ours");
    // With a regular file at the link's path, both registering and removing fail, and the file
    // keeps its text.
    EXPECT_FALSE(kdura::shellext_register_handlers());
    EXPECT_EQ(kdtest::read_text(link_path()), "not ours");
    EXPECT_FALSE(kdura::shellext_unregister_handlers());
    EXPECT_EQ(kdtest::read_text(link_path()), "not ours");

    // Without the file manager's folder the registry entries are enough.
    kdura::set_file_manager_extension_dir(root_ / "no-file-manager");
    EXPECT_TRUE(kdura::shellext_register_handlers());
    EXPECT_FALSE(kdtest::exists_nofollow(root_ / "no-file-manager"));
    EXPECT_TRUE(kdura::shellext_unregister_handlers());
}

// Runs body in a child process as the unprivileged user "nobody"; the
// child's exit status says which check failed (0: all held).
int run_as_nobody(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The groups and the gid are dropped before the uid, because once the uid is no longer
        // root the process may no longer change them; 100 and 101 stay clear of the body's codes 1
        // to 3.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        // Exit code 101 if any privilege is still there, so the body never runs as root.
        if (getuid() == 0 || geteuid() == 0) _exit(101);
        // _exit skips destructors and atexit handlers in the child, so it does not remove the
        // fixture's temp dir that the parent still uses.
        _exit(body());
    }
    int status = 0;
    // -1 when the wait fails or the child ended by a signal rather than by exiting.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(RegistrationTest, UserCannotRegisterOrRemoveMachineWide) {
    if (!kdtest::is_root()) GTEST_SKIP() << "needs root to run a part as an unprivileged user";
    // As the administrator: registered for the machine and for this user.
    ASSERT_TRUE(kdura::shellext_register_handlers());
    ASSERT_TRUE(kdura::shellext_register(true));
    const std::string hive = platform::reg_hive_file(platform::reg_hklm);
    const auto machine_before = kdtest::read_file(hive);
    ASSERT_FALSE(machine_before.empty());
    // Every user may read the machine's hive and the extension folder.
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);

    const std::string module = program_folder_narrow_ + "kdshell-nautilus.so";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        int rc = run_as_nobody([&] {
            // Exit codes 1 to 3 tell which check failed: the approval must be readable, and both
            // machine-wide calls must fail.
            if (!kdura::shellext_is_approved()) return 1;  // the approval is for every user
            if (kdura::shellext_register_handlers()) return 2;
            if (kdura::shellext_unregister_handlers()) return 3;
            return 0;
        });
        EXPECT_EQ(rc, 0);
        // Neither failed call may have changed a byte of the machine hive or the link.
        EXPECT_EQ(kdtest::read_file(hive), machine_before);
        EXPECT_EQ(platform::link_target(link_path()), module);
    }
    // Back as root, the machine-wide registration made by this test is removed.
    EXPECT_TRUE(kdura::shellext_unregister_handlers());
}

}  // namespace
