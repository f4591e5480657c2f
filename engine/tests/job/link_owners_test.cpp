// A job run as root follows a symbolic link among the folders of a chosen
// path only when the link is root's or belongs to the user the job works
// for: anyone who may write a folder on the way could point any other link
// at root's own files. On a tmpfs of its own (as root, in a private mount
// namespace), so that a clean reaches no real free space.
#include "test_util.h"
#include <kdtest/skip.h>

#include <pwd.h>
#include <sys/mount.h>

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

namespace {

constexpr uid_t other_uid = 4242;  // a user the job does not work for

class LinkOwners : public ::testing::Test {
protected:
    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "needs root (a job run as root, links given to other users)";
        const struct passwd* user = ::getpwnam("nobody");
        if (!user || user->pw_uid == 0) GTEST_SKIP() << "no user \"nobody\" here";
        acting_uid_ = user->pw_uid;
        std::string why;
        if (!private_mounts(why)) KD_FIXTURE_SKIP(why);
        ASSERT_TRUE(mount_tmpfs(volume_.path(), 8u << 20, why)) << why;
        mounted_ = true;
        // A folder shared with other users (a group folder), and root's own
        // folder with a file, a folder and a place for a clean.
        ASSERT_EQ(::mkdir(shared().c_str(), 0777), 0);
        ASSERT_EQ(::chmod(shared().c_str(), 0777), 0);
        ASSERT_EQ(::mkdir(roots().c_str(), 0755), 0);
        write_text(roots() + "/f", "root's own file");
        ASSERT_EQ(::mkdir((roots() + "/g").c_str(), 0755), 0);
        write_text(roots() + "/g/h", "root's file in root's folder");
        ASSERT_EQ(::mkdir((roots() + "/place").c_str(), 0755), 0);
    }
    void TearDown() override {
        if (mounted_) ::umount2(volume_.path().c_str(), MNT_DETACH);
    }

    std::string shared() const { return volume_ / "u"; }
    std::string roots() const { return volume_ / "r"; }

    temp_dir volume_;
    uid_t acting_uid_ = 0;
    bool mounted_ = false;
};

struct stamp {
    std::int64_t s = 0, ns = 0;
    bool operator==(const stamp&) const = default;
};

stamp changed_at(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {-1, -1};
    return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Whether the log tells the refusal of path: the reason, the code, the path.
bool tells_refusal(const corvo::wstring_list& lines, const corvo::wstring& path) {
    for (std::size_t i = 0; i + 2 < lines.size(); ++i)
        if (lines[i] == u"WARNING: The path leads through a link that belongs to another user." &&
            lines[i + 1] == u"ERROR: " + error_text(err_access_denied) && lines[i + 2] == u"Path: " + path)
            return true;
    return false;
}

}  // namespace

// Runs the job that is set up to its end, with a stop after the analysis
// where between() may change the tree; returns the log.
corvo::wstring_list run_with_stop(kdengine& e, const std::function<void()>& between) {
    EXPECT_EQ(e.start_analysis(), err_ok);
    EXPECT_TRUE(wait_until([&] { return e.state() == state_waiting || is_final_state(e.state()); }));
    if (e.state() == state_waiting) {
        between();
        EXPECT_EQ(e.confirm_start(), err_ok);
    }
    EXPECT_TRUE(wait_final(e));
    corvo::wstring_list lines;
    e.take_log(lines, true);
    return lines;
}

TEST_F(LinkOwners, AJobRunAsRootFollowsOnlyLinksOfRootAndOfTheUserItWorksFor) {
    enum class kind { file, folder, clean };
    const uid_t nobody = acting_uid_;
    const struct {
        const char* what;
        uid_t link_owner;
        bool elevated_for_user;  // PKEXEC_UID names the user "nobody"
        kind chosen;
        bool after_analysis;  // u/d is a folder of its own until the analysis has run
        bool followed;
    } rows[] = {
        {"a file through another user's link", other_uid, false, kind::file, false, false},
        {"a file through root's link", 0, false, kind::file, false, true},
        {"a file through the link of the user worked for", nobody, true, kind::file, false, true},
        {"a file through another user's link, elevated for a user", other_uid, true, kind::file, false, false},
        {"a file through the link of a user not worked for", nobody, false, kind::file, false, false},
        {"a folder chosen whole through another user's link", other_uid, false, kind::folder, false, false},
        {"a clean of a location through another user's link", other_uid, false, kind::clean, false, false},
        {"a file whose folder became another user's link after the analysis", other_uid, false, kind::file, true,
         false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string link = shared() + "/d", was = shared() + "/d-was";
        const auto make_link = [&] {
            ASSERT_EQ(::symlink(roots().c_str(), link.c_str()), 0);
            ASSERT_EQ(::lchown(link.c_str(), r.link_owner, r.link_owner), 0);
        };
        if (r.after_analysis) {
            ASSERT_EQ(::mkdir(link.c_str(), 0777), 0);
            write_text(link + "/f", "the user's own file");
        } else {
            ASSERT_NO_FATAL_FAILURE(make_link());
        }
        const stamp place_before = changed_at(roots() + "/place");

        scoped_env acting("PKEXEC_UID", r.elevated_for_user ? std::optional(std::to_string(nobody)) : std::nullopt);
        kdengine e;
        job_options o;
        o.scheme = scheme_zero;
        corvo::wstring chosen;
        if (r.chosen == kind::clean) {
            chosen = W(link + "/place");  // the log names a location that failed without its separator
            o.type = job_clean_space;
            ASSERT_EQ(e.set_job(chosen + u"/", o, u"|"), err_ok);
        } else {
            chosen = W(link + (r.chosen == kind::file ? "/f" : "/g"));
            o.type = job_wipe_files;
            ASSERT_EQ(e.set_job(chosen + u'\0', o, corvo::wstring(1, u'\0')), err_ok);
        }
        const corvo::wstring_list lines = run_with_stop(e, [&] {
            if (!r.after_analysis) return;
            ASSERT_EQ(::rename(link.c_str(), was.c_str()), 0);
            ASSERT_NO_FATAL_FAILURE(make_link());
        });

        if (r.followed) {
            // As before: root's file through the link is wiped and gone.
            EXPECT_EQ(e.state(), state_finished);
            EXPECT_FALSE(exists_nofollow(roots() + "/f"));
            EXPECT_FALSE(tells_refusal(lines, chosen));
        } else {
            EXPECT_NE(e.state(), state_finished) << "never All Done OK";
            EXPECT_TRUE(tells_refusal(lines, chosen));
            // Nothing under the link is touched.
            EXPECT_EQ(read_text(roots() + "/f"), "root's own file");
            EXPECT_EQ(read_text(roots() + "/g/h"), "root's file in root's folder");
            EXPECT_EQ(changed_at(roots() + "/place"), place_before) << "the clean made its fill there";
        }
        EXPECT_TRUE(fs::is_symlink(link));

        ASSERT_EQ(::unlink(link.c_str()), 0);
        if (r.after_analysis) {
            ASSERT_TRUE(remove_tree(was));
        }
        if (!exists_nofollow(roots() + "/f")) write_text(roots() + "/f", "root's own file");
    }
}
