// A free-space clean elevated for a user (root with PKEXEC_UID, as pkexec
// starts it) empties that user's trash as the user: what the user could not
// remove stays, and the job names it. On a tmpfs of its own with a user of
// the test's own user database (as root, in a private mount namespace).
#include "test_util.h"
#include <kdtest/skip.h>

#include <sys/mount.h>

#include <functional>

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

namespace {

constexpr uid_t user_uid = 4242;
constexpr gid_t user_gid = 4343;

class TrashOfTheUser : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!private_mounts(why)) KD_FIXTURE_SKIP(why);
        ASSERT_TRUE(mount_tmpfs(volume_.path(), 8u << 20, why)) << why;
        volume_mounted_ = true;
        ASSERT_EQ(::chmod(volume_.path().c_str(), 0755), 0);  // the user reaches its folders on it
        write_text(files_ / "passwd", read_text("/etc/passwd") + "kdtest:x:" + std::to_string(user_uid) + ":" +
                                          std::to_string(user_gid) + "::" + home() + ":/bin/false\n");
        ASSERT_EQ(::mount((files_ / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr), 0);
        passwd_mounted_ = true;
    }
    void TearDown() override {
        if (passwd_mounted_) ::umount2("/etc/passwd", MNT_DETACH);
        if (volume_mounted_) ::umount2(volume_.path().c_str(), MNT_DETACH);
    }

    std::string home() const { return volume_ / "home"; }
    const std::string& volume() const { return volume_.path(); }

    // A folder (and its missing parents below the volume) as root or as the user made it.
    void make_folder(const std::string& path, bool users, mode_t mode) const {
        const std::string parent = path.substr(0, path.rfind('/'));
        if (parent.size() > volume().size() && !exists_nofollow(parent)) make_folder(parent, users, 0700);
        ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
        if (users) {
            ASSERT_EQ(::chown(path.c_str(), user_uid, user_gid), 0) << path;
        }
    }
    void make_file(const std::string& path, bool users) const {
        write_text(path, "contents");
        if (users) {
            ASSERT_EQ(::chown(path.c_str(), user_uid, user_gid), 0) << path;
        }
    }

    // A clean of the volume with the trash emptied first, elevated for the user.
    corvo::wstring_list clean() const {
        scoped_env acting("PKEXEC_UID", std::to_string(user_uid));
        kdengine e;
        job_options o;
        o.type = job_clean_space;
        o.scheme = scheme_zero;
        o.empty_recycle_bin = true;
        EXPECT_EQ(e.set_job(W(volume() + "/"), o, u"|"), err_ok);
        EXPECT_EQ(e.confirm_start(), err_ok);
        EXPECT_TRUE(wait_final(e));
        corvo::wstring_list lines;
        e.take_log(lines, true);
        return lines;
    }

    temp_dir volume_;
    temp_dir files_;
    bool volume_mounted_ = false;
    bool passwd_mounted_ = false;
};

// Every kind of trash: root's folder in the user's trash, with root's file in
// it, is out of the user's reach and stays; the user's own entries go.
TEST_F(TrashOfTheUser, WhatTheUserCouldNotRemoveStaysAndIsNamed) {
    const std::string uid = std::to_string(user_uid);
    const struct {
        const char* kind;
        std::string folder;
        std::function<void()> prepare;
    } kinds[] = {
        {"home trash", home() + "/.local/share/Trash", [] {}},
        {"$top/.Trash/$uid", volume() + "/.Trash/" + uid,
         [this] { ASSERT_NO_FATAL_FAILURE(make_folder(volume() + "/.Trash", false, 01777)); }},
        {"$top/.Trash-$uid", volume() + "/.Trash-" + uid, [] {}},
    };
    ASSERT_NO_FATAL_FAILURE(make_folder(home(), true, 0700));
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        ASSERT_NO_FATAL_FAILURE(k.prepare());
        ASSERT_NO_FATAL_FAILURE(make_folder(k.folder + "/files", true, 0700));
        ASSERT_NO_FATAL_FAILURE(make_folder(k.folder + "/info", true, 0700));
        ASSERT_NO_FATAL_FAILURE(make_file(k.folder + "/files/mine", true));
        ASSERT_NO_FATAL_FAILURE(make_file(k.folder + "/info/mine.trashinfo", true));
        ASSERT_NO_FATAL_FAILURE(make_folder(k.folder + "/files/roots", false, 0755));
        ASSERT_NO_FATAL_FAILURE(make_file(k.folder + "/files/roots/precious.txt", false));

        const corvo::wstring_list lines = clean();
        EXPECT_EQ(read_text(k.folder + "/files/roots/precious.txt"), "contents");
        EXPECT_FALSE(exists_nofollow(k.folder + "/files/mine"));
        EXPECT_FALSE(exists_nofollow(k.folder + "/info/mine.trashinfo"));
        EXPECT_TRUE(has_line(lines, u"Empty Trash: " + error_text(err_failed)));
        EXPECT_TRUE(has_line(lines, u"Path: " + W(k.folder + "/files/roots/precious.txt")));
        EXPECT_TRUE(has_line(lines, u"ERROR: " + error_text(err_access_denied) + u" (Permission denied)"));
        // Only the entry that stayed is named, not the folders that keep it.
        EXPECT_FALSE(has_line(lines, u"Path: " + W(k.folder + "/files/roots")));

        ASSERT_TRUE(remove_tree(k.folder));
        if (exists_nofollow(volume() + "/.Trash")) {
            ASSERT_TRUE(remove_tree(volume() + "/.Trash"));
        }
    }
}

}  // namespace
