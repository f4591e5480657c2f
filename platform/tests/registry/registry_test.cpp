/*
 * Tests the registry API from platform/registry.h through its public calls, against hive files
 * kept in a temporary folder. The fixture points the registry at a fresh folder in SetUp and
 * clears the root and the read-only flags in TearDown, because both are global settings that would
 * otherwise carry into later tests. The tests cover how values and keys are stored and looked up,
 * error codes, how hives map onto one another, file modes and places, the byte layout of a hive,
 * damaged hives, and concurrent or killed writers. Tests that need another user, a second writer
 * or a possible hang fork children, which report failures through their exit status.
 */
#include <platform/registry.h>

#include <gtest/gtest.h>

#include <boost/crc.hpp>

#include <kdtest/files.h>
#include <kdtest/process.h>
#include <kdtest/temp_dir.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using corvo::wstring;
using namespace platform;

namespace {

using kdtest::read_file;
using kdtest::scoped_env;
using kdtest::temp_dir;
using kdtest::write_file;

// Fixture for the tests that use a private hive folder, plus helpers that wrap the two-call and
// index-loop patterns of the API.
class RegistryTest : public ::testing::Test {
protected:
    // The root member is built before SetUp runs, so every hive file of the test lands in its own
    // empty folder.
    void SetUp() override { reg_set_root(root.path()); }
    void TearDown() override {
        // Clearing the root and the read-only flags matters because a hive left read-only would
        // make later tests fail with reg_access_denied.
        reg_set_root("");
        for (int h : {reg_hkcu, reg_hklm, reg_hkcc}) reg_set_read_only(h, false);
    }

    // Packs the value little-endian: 7 gives {7,0,0,0} and 0x01020304 gives {4,3,2,1}. The ASSERT
    // ends only this helper on failure, not the calling test.
    static void set_dword(const reg_key& k, const wstring& name, std::uint32_t v) {
        std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
        ASSERT_EQ(reg_set_value(k, name, reg_dword, b, 4), reg_success);
    }
    // The first query passes a null buffer to learn the size, and the second fills a buffer of
    // that size. EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in
    // functions that return void.
    static std::vector<std::uint8_t> get(const reg_key& k, const wstring& name, std::uint32_t* type = nullptr) {
        std::uint32_t size = 0;
        EXPECT_EQ(reg_query_value(k, name, type, nullptr, &size), reg_success);
        std::vector<std::uint8_t> data(size);
        EXPECT_EQ(reg_query_value(k, name, type, data.data(), &size), reg_success);
        return data;
    }
    // Walks value indexes until reg_no_more_items. On return, units holds the name length without
    // its NUL, so buf and units give the name exactly. Any other error is recorded and stops the
    // walk, so a failing call cannot loop forever.
    static std::vector<wstring> value_names(const reg_key& k) {
        std::vector<wstring> out;
        for (std::uint32_t i = 0;; ++i) {
            char16_t buf[256];
            std::uint32_t units = 256;
            long rc = reg_enum_value(k, i, buf, &units);
            if (rc == reg_no_more_items) break;
            EXPECT_EQ(rc, reg_success);
            if (rc != reg_success) break;
            out.emplace_back(buf, units);
        }
        return out;
    }
    // Owns the hive folder for one test and removes it when the fixture is destroyed.
    temp_dir root;
};

TEST_F(RegistryTest, ValuesKeepTheirBytesTypeAndInsertionOrder) {
    reg_key k;
    bool created = false;
    // The intermediate keys Software and Morrowfen are created as well, as the reg_enum_key check
    // further down shows.
    ASSERT_EQ(reg_create_key(reg_hkcu, u"Software\\Morrowfen\\KDura", reg_key_all_access, k, &created), reg_success);
    EXPECT_TRUE(created);
    const std::uint8_t bin[] = {0, 0xFF, 0x80, 0};
    ASSERT_EQ(reg_set_value(k, u"zeta", reg_binary, bin, sizeof bin), reg_success);
    set_dword(k, u"Alpha", 7);
    // A value with the empty name is stored with type reg_sz and zero bytes; a null pointer is
    // allowed when the size is 0.
    ASSERT_EQ(reg_set_value(k, u"", reg_sz, nullptr, 0), reg_success);
    // Replacing a value by another name case keeps its place and stored name.
    set_dword(k, u"ZETA", 9);

    reg_key again;
    // Opening by a path in another case reaches the same key, so lookups ignore case.
    ASSERT_EQ(reg_open_key(reg_hkcu, u"software\\MORROWFEN\\kdura", reg_key_read, again), reg_success);
    // zeta stays first although it was last written as ZETA after Alpha, and it keeps its first
    // spelling.
    EXPECT_EQ(value_names(again), (std::vector<wstring>{u"zeta", u"Alpha", u""}));
    std::uint32_t type = 0;
    EXPECT_EQ(get(again, u"zeta", &type), (std::vector<std::uint8_t>{9, 0, 0, 0}));
    EXPECT_EQ(type, reg_dword);
    // Written through k and read through again: both handles see the same key, not a copy taken at
    // open time.
    ASSERT_EQ(reg_set_value(k, u"bin", reg_binary, bin, sizeof bin), reg_success);
    EXPECT_EQ(get(again, u"BIN", &type), std::vector<std::uint8_t>(bin, bin + sizeof bin));
    EXPECT_EQ(type, reg_binary);
    EXPECT_EQ(get(again, u"", &type).size(), 0u);
    EXPECT_EQ(type, reg_sz);

    // Subkeys keep the case they were created with.
    reg_key sw;
    ASSERT_EQ(reg_open_key(reg_hkcu, u"SOFTWARE", reg_key_read, sw), reg_success);
    char16_t buf[256];
    std::uint32_t units = 256;
    ASSERT_EQ(reg_enum_key(sw, 0, buf, &units), reg_success);
    EXPECT_EQ(wstring(buf, units), u"Morrowfen");
    // Both counts start at 9, so a call that left them untouched would not pass. The four values
    // are zeta, Alpha, the empty name and bin.
    std::uint32_t subkeys = 9, values = 9;
    ASSERT_EQ(reg_query_info_key(again, &subkeys, &values), reg_success);
    EXPECT_EQ(subkeys, 0u);
    EXPECT_EQ(values, 4u);
}

TEST_F(RegistryTest, SmallBuffersReportMoreData) {
    reg_key k;
    ASSERT_EQ(reg_create_key(reg_hkcu, u"K", reg_key_all_access, k), reg_success);
    set_dword(k, u"abcdef", 1);
    // The count given must be the buffer's own: seven units, of which the
    // call may use only as many as it is told.
    char16_t buf[7];
    std::uint32_t units = 6;  // no room for the terminating NUL
    // The six-unit name plus its NUL needs seven units, so six is too few.
    EXPECT_EQ(reg_enum_value(k, 0, buf, &units), reg_more_data);
    units = 7;
    EXPECT_EQ(reg_enum_value(k, 0, buf, &units), reg_success);
    // On success, units is set to the name length without the NUL.
    EXPECT_EQ(units, 6u);
    EXPECT_EQ(reg_enum_value(k, 1, buf, &units), reg_no_more_items);
    std::uint8_t data[2];
    std::uint32_t size = 2;
    // A DWORD needs 4 bytes; the call fails and writes the needed size back through size.
    EXPECT_EQ(reg_query_value(k, u"abcdef", nullptr, data, &size), reg_more_data);
    EXPECT_EQ(size, 4u);
    // A missing name gives reg_not_found even when only the size is asked for.
    EXPECT_EQ(reg_query_value(k, u"missing", nullptr, nullptr, &size), reg_not_found);
}

TEST_F(RegistryTest, BadPathsAndLimits) {
    reg_key k;
    const wstring long_name(256, u'x');
    // The cases are a leading separator, an empty component, a 256-unit component and a lone
    // separator. Streaming p.size() shows which case failed.
    for (const wstring& p : {wstring(u"\\a"), wstring(u"a\\\\b"), long_name, wstring(u"\\")})
        EXPECT_EQ(reg_create_key(reg_hkcu, p, reg_key_all_access, k), reg_invalid_parameter) << p.size();
    // 9 is not one of the predefined hive handles the API accepts.
    EXPECT_EQ(reg_open_key(9, u"a", reg_key_read, k), reg_invalid_handle);
    EXPECT_EQ(reg_open_key(reg_hkcu, u"missing", reg_key_read, k), reg_not_found);
    // A trailing separator is accepted, unlike a leading one.
    ASSERT_EQ(reg_create_key(reg_hkcu, u"a\\b\\", reg_key_all_access, k), reg_success);
    // The limit is inclusive: reg_max_value_data bytes is stored, and one byte more is refused.
    std::vector<std::uint8_t> big(reg_max_value_data + 1);
    EXPECT_EQ(reg_set_value(k, u"big", reg_binary, big.data(), static_cast<std::uint32_t>(big.size())),
              reg_invalid_parameter);
    EXPECT_EQ(reg_set_value(k, u"ok", reg_binary, big.data(), reg_max_value_data), reg_success);
    reg_key read_only;
    ASSERT_EQ(reg_open_key(reg_hkcu, u"a\\b", reg_key_read, read_only), reg_success);
    // A key opened with reg_key_read refuses every change, even one of zero bytes.
    EXPECT_EQ(reg_set_value(read_only, u"x", reg_binary, nullptr, 0), reg_access_denied);
    EXPECT_EQ(reg_delete_value(read_only, u"ok"), reg_access_denied);
    reg_key closed;
    std::uint32_t n;
    // A default-built reg_key has never been opened, so it is refused as a handle.
    EXPECT_EQ(reg_query_info_key(closed, &n, &n), reg_invalid_handle);
}

TEST_F(RegistryTest, DeletingKeys) {
    reg_key leaf, parent;
    ASSERT_EQ(reg_create_key(reg_hkcu, u"P\\Leaf", reg_key_all_access, leaf), reg_success);
    ASSERT_EQ(reg_open_key(reg_hkcu, u"P", reg_key_read, parent), reg_success);
    // Deletion is not recursive, so a key that still has a subkey is refused.
    EXPECT_EQ(reg_delete_key(reg_hkcu, u"P", 0), reg_access_denied);  // has a subkey
    EXPECT_EQ(reg_delete_key(reg_hkcu, u"", 0), reg_access_denied);   // the hive root
    EXPECT_EQ(reg_delete_key(reg_hkcu, u"P\\Nothing", 0), reg_not_found);
    // The path matches without regard to case, and the reg_wow64_64key flag is accepted.
    EXPECT_EQ(reg_delete_key(reg_hkcu, u"p\\LEAF", reg_wow64_64key), reg_success);

    // A handle to a deleted key fails, also after a key of that name is made again.
    std::uint32_t n;
    EXPECT_EQ(reg_query_info_key(leaf, &n, &n), reg_key_deleted);
    reg_key fresh;
    // The new key at the same path does not revive the old handle, so a handle is bound to the key
    // it opened, not to its path.
    ASSERT_EQ(reg_create_key(reg_hkcu, u"P\\Leaf", reg_key_all_access, fresh), reg_success);
    EXPECT_EQ(reg_set_value(leaf, u"v", reg_binary, nullptr, 0), reg_key_deleted);
    EXPECT_EQ(reg_flush_key(leaf), reg_key_deleted);
    EXPECT_EQ(reg_flush_key(fresh), reg_success);
    // The parent handle, opened before the deletion, sees the current state: one subkey, the
    // recreated Leaf. A null values pointer is allowed.
    EXPECT_EQ(reg_query_info_key(parent, &n, nullptr), reg_success);
    EXPECT_EQ(n, 1u);
}

TEST_F(RegistryTest, ClassesRootIsTheMachineClassesKey) {
    reg_key cr;
    // Keys made under reg_hkcr appear under Software\Classes of the machine hive, as the open
    // through reg_hklm below shows.
    ASSERT_EQ(reg_create_key(reg_hkcr, u"Drive\\ShellEx", reg_key_all_access, cr), reg_success);
    set_dword(cr, u"v", 3);
    reg_key lm;
    ASSERT_EQ(reg_open_key(reg_hklm, u"Software\\Classes\\Drive\\ShellEx", reg_key_read, lm), reg_success);
    EXPECT_EQ(get(lm, u"v"), (std::vector<std::uint8_t>{3, 0, 0, 0}));
    // The root of the classes view cannot be deleted, just like a hive root.
    EXPECT_EQ(reg_delete_key(reg_hkcr, u"", 0), reg_access_denied);
    // The classes view maps to the machine hive only, not to the user's hive.
    EXPECT_EQ(reg_open_key(reg_hkcu, u"Software\\Classes\\Drive", reg_key_read, lm), reg_not_found);
    EXPECT_EQ(reg_hive_file(reg_hkcr), reg_hive_file(reg_hklm));
}

TEST_F(RegistryTest, UsersHiveShowsTheCurrentUserReadOnly) {
    reg_key cu;
    ASSERT_EQ(reg_create_key(reg_hkcu, u"Software\\X", reg_key_all_access, cu), reg_success);
    set_dword(cu, u"v", 5);
    std::string uid = std::to_string(getuid());
    // The uid is made only of ASCII digits, so widening each char gives the same text as UTF-16.
    wstring wuid(uid.begin(), uid.end());

    reg_key users;
    ASSERT_EQ(reg_open_key(reg_hku, u"", reg_key_read, users), reg_success);
    char16_t buf[64];
    std::uint32_t units = 64;
    // The first subkey of reg_hku is the current user's uid.
    ASSERT_EQ(reg_enum_key(users, 0, buf, &units), reg_success);
    EXPECT_EQ(wstring(buf, units), wuid);

    reg_key u;
    ASSERT_EQ(reg_open_key(reg_hku, wuid + u"\\Software\\X", reg_key_read, u), reg_success);
    EXPECT_EQ(get(u, u"v"), (std::vector<std::uint8_t>{5, 0, 0, 0}));
    // Through reg_hku the user's own keys can be read but not opened for writing, created or
    // deleted, although reg_hkcu allows all three.
    EXPECT_EQ(reg_open_key(reg_hku, wuid + u"\\Software\\X", reg_key_all_access, u), reg_access_denied);
    EXPECT_EQ(reg_create_key(reg_hku, wuid + u"\\Software\\Y", reg_key_all_access, u), reg_access_denied);
    EXPECT_EQ(reg_delete_key(reg_hku, wuid + u"\\Software\\X", 0), reg_access_denied);
    // A uid other than the current one is not listed.
    EXPECT_EQ(reg_open_key(reg_hku, u"99999999\\Software", reg_key_read, u), reg_not_found);
}

TEST_F(RegistryTest, ReadOnlyHiveRefusesEveryChange) {
    reg_key writable;
    ASSERT_EQ(reg_create_key(reg_hklm, u"Software\\M", reg_key_all_access, writable), reg_success);
    set_dword(writable, u"v", 1);
    // Read-only is a global flag on the hive, which TearDown clears again.
    reg_set_read_only(reg_hklm, true);
    reg_key k;
    EXPECT_EQ(reg_open_key(reg_hklm, u"Software\\M", reg_key_all_access, k), reg_access_denied);
    EXPECT_EQ(reg_create_key(reg_hklm, u"Software\\N", reg_key_all_access, k), reg_access_denied);
    // Refused as well, because reg_hkcr maps to the read-only machine hive.
    EXPECT_EQ(reg_create_key(reg_hkcr, u"N", reg_key_all_access, k), reg_access_denied);
    EXPECT_EQ(reg_delete_key(reg_hklm, u"Software\\M", 0), reg_access_denied);
    std::uint8_t b[4] = {};
    // The handle was opened for writing before the flag was set, so the check is made on each
    // change, not only at open time.
    EXPECT_EQ(reg_set_value(writable, u"v", reg_dword, b, 4), reg_access_denied);
    EXPECT_EQ(reg_delete_value(writable, u"v"), reg_access_denied);
    // Reads keep working on a read-only hive.
    ASSERT_EQ(reg_open_key(reg_hklm, u"Software\\M", reg_key_read, k), reg_success);
    EXPECT_EQ(get(k, u"v"), (std::vector<std::uint8_t>{1, 0, 0, 0}));
    // Other hives are not affected.
    EXPECT_EQ(reg_create_key(reg_hkcu, u"Software\\N", reg_key_all_access, k), reg_success);
}

TEST_F(RegistryTest, UserHiveFileIsPrivateAndLeavesNoTemporaryFiles) {
    reg_key k;
    ASSERT_EQ(reg_create_key(reg_hkcu, u"A", reg_key_all_access, k), reg_success);
    // Writes the values v0 to v4, so each write rewrites the hive.
    for (std::uint32_t i = 0; i < 5; ++i) set_dword(k, u"v" + wstring(1, char16_t(u'0' + i)), i);
    struct stat st;
    ASSERT_EQ(stat(reg_hive_file(reg_hkcu).c_str(), &st), 0);
    // The user's hive is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> names;
    // After several rewrites, only the hive and its lock file are left, with no temporary copies.
    for (const auto& e : fs::directory_iterator(root.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"HKCU.hive", "HKCU.hive.lock"}));
}

// Not a fixture test, so the root is cleared here and the paths come from the environment and the
// folder name.
TEST(RegistryLocation, DefaultFilesFollowTheUsersConfigFolder) {
    temp_dir home;
    const std::string cfg = home / "config";
    scoped_env config("XDG_CONFIG_HOME", cfg);
    reg_set_root("");
    reg_set_folder_name("");
    reg_key k;
    // With no folder name, no path is derived and creating a key fails with reg_not_found.
    EXPECT_EQ(reg_hive_file(reg_hkcu), "");  // the caller names the folder
    EXPECT_EQ(reg_create_key(reg_hkcu, u"Software", reg_key_all_access, k), reg_not_found);

    reg_set_folder_name("Maker");
    EXPECT_EQ(reg_hive_file(reg_hkcu), cfg + "/Maker/registry/HKCU.hive");
    // reg_hku is a read-only view of the same file as reg_hkcu.
    EXPECT_EQ(reg_hive_file(reg_hku), reg_hive_file(reg_hkcu));
    EXPECT_EQ(reg_hive_file(reg_hklm), "/var/lib/Maker/registry/HKLM.hive");
    EXPECT_EQ(reg_hive_file(reg_hkcc), "/var/lib/Maker/registry/HKCC.hive");
    // The first change creates the missing folders; both levels are made with mode 0700.
    EXPECT_EQ(reg_create_key(reg_hkcu, u"Software", reg_key_all_access, k), reg_success);
    struct stat st;
    ASSERT_EQ(stat((cfg + "/Maker/registry").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((cfg + "/Maker").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The folder name is global, so it is cleared for the tests that follow.
    reg_set_folder_name("");
}

// A process elevated through pkexec for a user works on that user's hive,
// in that user's folder, and leaves its files to that user.
TEST_F(RegistryTest, AnElevatedProcessWorksOnTheHiveOfTheUserItWorksFor) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    struct passwd* nobody = ::getpwnam("nobody");
    // Skips when there is no such user, when it maps to root, or when its home is not an absolute
    // path.
    if (!nobody || nobody->pw_uid == 0 || !nobody->pw_dir || nobody->pw_dir[0] != '/')
        GTEST_SKIP() << "no user \"nobody\" with a home here";
    const uid_t user = nobody->pw_uid;
    // The user's own folder (the test's root stands for it): the user's hive
    // is made there as the user.
    ASSERT_EQ(::chown(root.path().c_str(), user, nobody->pw_gid), 0);
    // With PKEXEC_UID set, the registry takes that uid as its user for reg_hkcu and reg_hku.
    scoped_env acting("PKEXEC_UID", std::to_string(user));
    // Root's own XDG_CONFIG_HOME is set to a path that is not used: the check at the end shows
    // that the user's home from the passwd entry wins.
    scoped_env config("XDG_CONFIG_HOME", root / "roots-config");

    reg_key k;
    ASSERT_EQ(reg_create_key(reg_hkcu, u"Software", reg_key_all_access, k), reg_success);
    set_dword(k, u"v", 1);
    ASSERT_EQ(reg_create_key(reg_hklm, u"Software", reg_key_all_access, k), reg_success);
    set_dword(k, u"v", 2);
    // lstat does not follow links, so the owner of the entry itself is checked. Files whose names
    // start with HKCU must belong to the user, and HKLM.hive to root (uid 0).
    for (const char* name : {"HKCU.hive", "HKCU.hive.lock", "HKLM.hive"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((root / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, std::string(name).rfind("HKCU", 0) == 0 ? user : 0u) << name;
    }
    // Its users' hive shows that user, and the real place is in that user's home.
    const std::string uid = std::to_string(user);
    // reg_hku lists the acting user's uid, not root's.
    EXPECT_EQ(reg_open_key(reg_hku, wstring(uid.begin(), uid.end()) + u"\\Software", reg_key_read, k), reg_success);
    reg_set_root("");
    reg_set_folder_name("Maker");
    EXPECT_EQ(reg_hive_file(reg_hkcu), std::string(nobody->pw_dir) + "/.config/Maker/registry/HKCU.hive");
    reg_set_folder_name("");
}

TEST_F(RegistryTest, MachineHiveRefusesChangesFromOtherUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create a machine hive and drop to another user";
    reg_key k;
    ASSERT_EQ(reg_create_key(reg_hklm, u"Software\\Morrowfen", reg_key_all_access, k), reg_success);
    set_dword(k, u"v", 4);
    // Lets the unprivileged child below reach the hive files in the test folder.
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The gid is dropped before the uid, since after giving up root the process can no longer
        // change its gid. Exit code 2 means the drop failed.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        // Each check sets its own bit, so the exit status shows exactly which checks failed.
        int bad = 0;
        reg_key r, w;
        if (reg_open_key(reg_hklm, u"Software\\Morrowfen", reg_key_read, r) != reg_success) bad |= 4;
        std::uint8_t b[4] = {};
        std::uint32_t size = 4;
        if (reg_query_value(r, u"v", nullptr, b, &size) != reg_success || b[0] != 4) bad |= 8;
        if (reg_open_key(reg_hklm, u"Software\\Morrowfen", reg_key_all_access, w) != reg_access_denied) bad |= 16;
        if (reg_create_key(reg_hklm, u"Software\\Other", reg_key_all_access, w) != reg_access_denied) bad |= 32;
        if (reg_delete_key(reg_hklm, u"Software\\Morrowfen", 0) != reg_access_denied) bad |= 64;
        _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's handle still reads the value unchanged after the child's refused attempts.
    EXPECT_EQ(get(k, u"v"), (std::vector<std::uint8_t>{4, 0, 0, 0}));
}

// Builds a hive file by hand: header with a correct checksum around any payload.
std::vector<std::uint8_t> hive_with_payload(const std::vector<std::uint8_t>& payload) {
    // Header: six little-endian words (a fixed first word, version 1, payload size, 0, CRC-32 of
    // the payload only, 0), so 24 bytes come before the payload.
    std::vector<std::uint8_t> out;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
    };
    boost::crc_32_type crc;
    crc.process_bytes(payload.data(), payload.size());
    u32(0x4752444B);
    // This word starts at byte 4; changing that byte to 2 is what
    // DamagedHiveFailsEveryCallAndIsNeverReplaced uses as its "other version" case.
    u32(1);
    u32(static_cast<std::uint32_t>(payload.size()));
    u32(0);
    u32(crc.checksum());
    u32(0);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The hive file's layout, built byte by byte: what this version writes must
// stay readable by later versions, and a file in this layout must be read.
TEST_F(RegistryTest, HiveFileLayoutIsStable) {
    std::vector<std::uint8_t> payload;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) payload.push_back(std::uint8_t(v >> (8 * i)));
    };
    auto u64 = [&](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) payload.push_back(std::uint8_t(v >> (8 * i)));
    };
    // A name is its length in UTF-16 units, then each unit low byte first. Only ASCII is written
    // here, so each high byte is 0.
    auto name = [&](const std::string& n) {
        u32(static_cast<std::uint32_t>(n.size()));
        for (char c : n) {
            payload.push_back(std::uint8_t(c));
            payload.push_back(0);
        }
    };
    // Ids 1 and 2 are in use, so the next free id is 3. A key is stored as id, name, value count,
    // values, subkey count, and then its subkeys in full.
    u64(3);  // next key id
    u64(1);  // root: id, empty name, no values, one subkey
    name("");
    u32(0);
    u32(1);
    u64(2);  // "Software": id, name, one value, no subkeys
    name("Software");
    u32(1);
    name("v");  // value: name, type, size, data
    u32(reg_dword);
    u32(4);
    for (std::uint8_t b : {5, 0, 0, 0}) payload.push_back(b);
    u32(0);
    const std::vector<std::uint8_t> expected = hive_with_payload(payload);

    reg_key k;
    ASSERT_EQ(reg_create_key(reg_hkcu, u"Software", reg_key_all_access, k), reg_success);
    set_dword(k, u"v", 5);
    // The file written by the API must match the hand-built bytes exactly.
    EXPECT_EQ(read_file(reg_hive_file(reg_hkcu)), expected);

    temp_dir other;
    // A second, empty root, so the hand-built file is read back without any state left over from
    // the writes above.
    reg_set_root(other.path());
    write_file(reg_hive_file(reg_hkcu), expected);
    reg_key r;
    ASSERT_EQ(reg_open_key(reg_hkcu, u"SOFTWARE", reg_key_read, r), reg_success);
    std::uint32_t type = 0;
    EXPECT_EQ(get(r, u"v", &type), (std::vector<std::uint8_t>{5, 0, 0, 0}));
    EXPECT_EQ(type, reg_dword);
}

TEST_F(RegistryTest, DamagedHiveFailsEveryCallAndIsNeverReplaced) {
    reg_key k;
    ASSERT_EQ(reg_create_key(reg_hkcu, u"Software\\Morrowfen", reg_key_all_access, k), reg_success);
    set_dword(k, u"Langcode", 1);
    const std::string file = reg_hive_file(reg_hkcu);
    const std::vector<std::uint8_t> good = read_file(file);
    // The header is 24 bytes. With more than 40 bytes, a cut at 10 falls inside the header and a
    // cut of the last 3 bytes falls inside the payload.
    ASSERT_GT(good.size(), 40u);

    // A root key claiming four billion values, with a valid checksum.
    std::vector<std::uint8_t> huge_count = {2, 0, 0, 0, 0, 0, 0, 0, 1,    0,    0,    0,
                                            0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    struct damage {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<damage> cases = {
        {"empty file", {}},
        {"cut inside the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 10)},
        {"cut inside the payload", std::vector<std::uint8_t>(good.begin(), good.end() - 3)},
        {"one flipped byte", good},
        {"trailing garbage", good},
        {"other version", good},
        {"huge count", hive_with_payload(huge_count)},
    };
    // Flips one bit near the end of the payload, so the stored CRC no longer matches.
    cases[3].bytes[good.size() - 2] ^= 0x01;
    // Adds one byte beyond the payload size given in the header.
    cases[4].bytes.push_back(0);
    // Byte 4 is the low byte of the version word.
    cases[5].bytes[4] = 2;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(file, c.bytes);
        reg_key h;
        // Every call fails with reg_bad_hive, including those through k, which was opened before
        // the damage.
        EXPECT_EQ(reg_open_key(reg_hkcu, u"Software", reg_key_read, h), reg_bad_hive);
        EXPECT_EQ(reg_open_key(reg_hkcu, u"", reg_key_read, h), reg_bad_hive);
        EXPECT_EQ(reg_create_key(reg_hkcu, u"New", reg_key_all_access, h), reg_bad_hive);
        EXPECT_EQ(reg_delete_key(reg_hkcu, u"Software\\Morrowfen", 0), reg_bad_hive);
        std::uint8_t b[4] = {};
        EXPECT_EQ(reg_set_value(k, u"Langcode", reg_dword, b, 4), reg_bad_hive);
        EXPECT_EQ(reg_delete_value(k, u"Langcode"), reg_bad_hive);
        std::uint32_t size = 4;
        EXPECT_EQ(reg_query_value(k, u"Langcode", nullptr, b, &size), reg_bad_hive);
        // The damaged file is left exactly as it was and is never rewritten with a fresh hive.
        EXPECT_EQ(read_file(file), c.bytes);
    }
    write_file(file, good);
    // Restoring the good bytes makes k work again, so the handle outlived the damaged period.
    EXPECT_EQ(get(k, u"Langcode"), (std::vector<std::uint8_t>{1, 0, 0, 0}));
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int per_process = 40;
    pid_t pids[2];
    for (int p = 0; p < 2; ++p) {
        // The children leave through _exit, so they never return into the test framework or run
        // atexit handlers.
        pids[p] = fork();
        ASSERT_GE(pids[p], 0);
        if (pids[p] == 0) {
            int bad = 0;
            for (int i = 0; i < per_process; ++i) {
                reg_key k;
                // Each child makes its own subkeys, while both keep reopening and writing to the
                // same Shared key.
                std::string sub = "Shared\\P" + std::to_string(p) + "_" + std::to_string(i);
                if (reg_create_key(reg_hkcu, wstring(sub.begin(), sub.end()), reg_key_all_access, k) != reg_success)
                    ++bad;
                reg_key shared;
                if (reg_create_key(reg_hkcu, u"Shared", reg_key_all_access, shared) != reg_success) ++bad;
                std::string name = "v" + std::to_string(p) + "_" + std::to_string(i);
                std::uint8_t b[4] = {std::uint8_t(i), 0, 0, 0};
                if (reg_set_value(shared, wstring(name.begin(), name.end()), reg_dword, b, 4) != reg_success) ++bad;
            }
            _exit(bad == 0 ? 0 : 1);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    reg_key shared;
    ASSERT_EQ(reg_open_key(reg_hkcu, u"Shared", reg_key_read, shared), reg_success);
    std::uint32_t subkeys = 0, values = 0;
    ASSERT_EQ(reg_query_info_key(shared, &subkeys, &values), reg_success);
    // 80 subkeys and 80 values are expected; a change lost to the other process's rewrite would
    // show up as a smaller count.
    EXPECT_EQ(subkeys, 2u * per_process);
    EXPECT_EQ(values, 2u * per_process);
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < per_process; ++i) {
            std::string name = "v" + std::to_string(p) + "_" + std::to_string(i);
            EXPECT_EQ(get(shared, wstring(name.begin(), name.end())),
                      (std::vector<std::uint8_t>{std::uint8_t(i), 0, 0, 0}));
        }
}

// A hive whose root holds one empty key "Software" (id 2), with the given next
// key id.
std::vector<std::uint8_t> hive_with_next_id(std::uint64_t next_id) {
    // Uses the same layout as HiveFileLayoutIsStable, but here Software has no values.
    std::vector<std::uint8_t> payload;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) payload.push_back(std::uint8_t(v >> (8 * i)));
    };
    auto u64 = [&](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) payload.push_back(std::uint8_t(v >> (8 * i)));
    };
    u64(next_id);
    u64(1);
    u32(0);  // the root's empty name
    u32(0);
    u32(1);
    u64(2);
    // Software is 8 UTF-16 units long.
    u32(8);
    for (char c : std::string("Software")) {
        payload.push_back(std::uint8_t(c));
        payload.push_back(0);
    }
    u32(0);
    u32(0);
    return hive_with_payload(payload);
}

// A next key id that creating keys could never have reached is damage; one at
// the end of the ids keeps working but makes no new key, and writes nothing
// for the attempt.
TEST_F(RegistryTest, KeyIdsNearTheEndOfTheirRange) {
    const std::string file = reg_hive_file(reg_hkcu);
    // Both all-ones and 2^63 are refused when the file is read, and the file is left untouched.
    for (std::uint64_t next_id : {~std::uint64_t(0), std::uint64_t(1) << 63}) {
        SCOPED_TRACE(next_id);
        const auto bytes = hive_with_next_id(next_id);
        write_file(file, bytes);
        reg_key k;
        EXPECT_EQ(reg_open_key(reg_hkcu, u"Software", reg_key_read, k), reg_bad_hive);
        EXPECT_EQ(reg_create_key(reg_hkcu, u"Software\\New", reg_key_all_access, k), reg_bad_hive);
        EXPECT_EQ(read_file(file), bytes);
    }

    // With a next id of 2^62 the hive still loads, so changes that need no new id keep working.
    write_file(file, hive_with_next_id(std::uint64_t(1) << 62));
    reg_key sw;
    ASSERT_EQ(reg_open_key(reg_hkcu, u"Software", reg_key_all_access, sw), reg_success);
    set_dword(sw, u"v", 7);  // needs no new id
    const auto before = read_file(file);
    reg_key k;
    // A create that needs a new id fails with reg_disk_full. In the second call the intermediate
    // key Other is not left behind either, since the file stays byte for byte the same.
    EXPECT_EQ(reg_create_key(reg_hkcu, u"Software\\New", reg_key_all_access, k), reg_disk_full);
    EXPECT_EQ(reg_create_key(reg_hkcu, u"Other\\Deeper", reg_key_all_access, k), reg_disk_full);
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(get(sw, u"v"), (std::vector<std::uint8_t>{7, 0, 0, 0}));
    bool created = true;
    // An existing key needs no new id, so it opens and created is set to false.
    EXPECT_EQ(reg_create_key(reg_hkcu, u"SOFTWARE", reg_key_all_access, k, &created), reg_success);  // exists
    EXPECT_FALSE(created);
}

// A FIFO put in place of the hive or of its lock file never holds up a call;
// neither is taken for a file.
TEST_F(RegistryTest, FifoInPlaceOfTheHiveOrItsLock) {
    reg_key k;
    ASSERT_EQ(reg_create_key(reg_hkcu, u"Software", reg_key_all_access, k), reg_success);
    const std::string file = reg_hive_file(reg_hkcu);
    const std::string lock = file + ".lock";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // SIGALRM ends the child, WIFEXITED is then false, and the parent reports that a call
        // waited.
        alarm(20);  // a call that waits ends the child, and the test fails
        int bad = 0;
        const std::uint8_t b[4] = {1, 0, 0, 0};
        // Exit codes 100 and 101 mean the FIFO setup failed, as opposed to a wrong result from the
        // registry.
        if (unlink(file.c_str()) != 0 || mkfifo(file.c_str(), 0600) != 0) _exit(100);
        reg_key r;
        // A FIFO in place of the hive is refused as a bad hive instead of being opened and waited
        // on.
        if (reg_open_key(reg_hkcu, u"Software", reg_key_read, r) != reg_bad_hive) bad |= 1;
        if (reg_create_key(reg_hkcu, u"New", reg_key_all_access, r) != reg_bad_hive) bad |= 2;
        if (reg_set_value(k, u"v", reg_dword, b, 4) != reg_bad_hive) bad |= 4;
        // Now there is no hive file, and the lock file is replaced by a FIFO.
        if (unlink(file.c_str()) != 0 || unlink(lock.c_str()) != 0 || mkfifo(lock.c_str(), 0600) != 0) _exit(101);
        // A change that needs the lock fails with reg_io_failed.
        if (reg_create_key(reg_hkcu, u"New", reg_key_all_access, r) != reg_io_failed) bad |= 8;
        // With no hive file, opening the root still succeeds even though the lock is unusable.
        if (reg_open_key(reg_hkcu, u"", reg_key_read, r) != reg_success) bad |= 16;
        _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "a registry call waited on a FIFO";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Sorted so the comparison does not depend on the order in which the folder lists its entries.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names = kdtest::list_names(folder);
    std::sort(names.begin(), names.end());
    return names;
}

// A change killed while it rewrites the hive leaves a temporary copy of the
// hive; the next change removes it, and the hive is always whole.
TEST_F(RegistryTest, ChangesKilledHalfWayLeaveNothingBehind) {
    reg_key k;
    ASSERT_EQ(reg_create_key(reg_hkcu, u"Software", reg_key_all_access, k), reg_success);
    const std::vector<std::string> expected = {"HKCU.hive", "HKCU.hive.lock"};
    // What an older kill left.
    write_file(root / ".HKCU.hive.save-Q7w2Ze", std::vector<std::uint8_t>(4096, 0xAB));
    set_dword(k, u"n", 0);
    EXPECT_EQ(names_in(root.path()), expected);

    // A large value makes every change long enough to be cut.
    const std::vector<std::uint8_t> big(512 * 1024, 0x5A);
    // A fixed seed repeats the same kill points on every run.
    std::mt19937 random(12345);
    int killed = 0;
    for (std::uint32_t round = 1; round <= 40; ++round) {
        const bool running = kdtest::kill_at_random_point(
            [&] {
                // Writes without end until the child is killed. The size shrinks by i % 7, so each
                // write changes the file.
                for (std::uint32_t i = 0;; ++i) {
                    reg_key w;
                    if (reg_open_key(reg_hkcu, u"Software", reg_key_all_access, w) != reg_success) _exit(2);
                    if (reg_set_value(w, u"big", reg_binary, big.data(),
                                      static_cast<std::uint32_t>(big.size()) - i % 7) != reg_success)
                        _exit(3);
                }
            },
            root.path(), 2000, random);
        ASSERT_TRUE(running) << "round " << round;
        ++killed;
        // After each kill, a normal change succeeds, leaves only the hive and its lock, and the
        // value reads back whole.
        set_dword(k, u"n", round);
        ASSERT_EQ(names_in(root.path()), expected) << "round " << round;
        EXPECT_EQ(get(k, u"n"), (std::vector<std::uint8_t>{std::uint8_t(round), 0, 0, 0}));
    }
    // ASSERT_TRUE on running stops the test at the first round that fails, so reaching here means
    // all 40 rounds were run and cut.
    EXPECT_EQ(killed, 40);
}

}  // namespace
