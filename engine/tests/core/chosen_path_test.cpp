// Run as root, the writer and the cleaner, given a path, reach its folder
// only through links of root and of the user the process works for. On a
// tmpfs of its own (in a private mount namespace): a clean that got through
// would reach no real free space.
#include <engine/cleaner.h>
#include <engine/writer.h>

#include "test_support.h"
#include <kdtest/skip.h>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace kdura;
using namespace engine_test;

namespace {

class ChosenPathLinks : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kdtest::is_root()) GTEST_SKIP() << "needs root (links given to other users)";
        std::string why;
        if (!kdtest::private_mounts(why)) KD_FIXTURE_SKIP(why);
        ASSERT_TRUE(kdtest::mount_tmpfs(t.path(), 4u << 20, why)) << why;
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) ::umount2(t.path().c_str(), MNT_DETACH);
    }

    temp_dir t;
    bool mounted_ = false;
};

}  // namespace

TEST_F(ChosenPathLinks, AnotherUsersLinkOnTheWayIsRefusedAndNothingUnderItIsTouched) {
    ASSERT_EQ(::mkdir((t / "r").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((t / "r/place").c_str(), 0755), 0);
    const std::string link = t / "d";
    const struct {
        const char* what;
        uid_t owner;
        std::function<wipe_result()> act;
        wipe_error code;
    } rows[] = {
        {"open, another user's link", 4242,
         [&] {
             kdfile_writer w;
             return w.open(link + "/f", scheme_zero, open_existing, 0);
         },
         err_access_denied},
        {"open, root's link", 0,
         [&] {
             kdfile_writer w;
             return w.open(link + "/f", scheme_zero, open_existing, 0);
         },
         err_ok},
        {"removal, another user's link", 4242,
         [&] {
             kdfile_writer w;
             return w.rename_and_remove(link + "/f", 1, true);
         },
         err_access_denied},
        {"clean, another user's link", 4242,
         [&] {
             kdcleaner c;
             return c.begin(link + "/place", scheme_zero);
         },
         err_access_denied},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        kdtest::write_text(t / "r/f", "root's own file");
        ASSERT_EQ(::symlink((t / "r").c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), r.owner, r.owner), 0);
        EXPECT_EQ(r.act().code, r.code);
        EXPECT_EQ(kdtest::read_text(t / "r/f"), "root's own file");
        EXPECT_TRUE(kdtest::list_names(t / "r/place").empty());
        ASSERT_EQ(::unlink(link.c_str()), 0);
    }
}
