// A wipe destroys exactly what was chosen: links, special files, swapped
// components and mount points never lead it outside the chosen folder. Every
// case leaves sentinel files outside that must stay byte for byte intact.
#include "test_util.h"
#include <kdtest/skip.h>

#include <sys/sysmacros.h>

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

namespace {

class Safety : public ::testing::Test {
protected:
    void SetUp() override {
        chosen = t / "chosen";
        outside = t / "outside";
        fs::create_directories(chosen);
        fs::create_directories(outside + "/dir");
        sentinels = {
            {outside + "/sentinel", "outside sentinel"},
            {outside + "/dir/inner", "inner sentinel"},
            {t / "sentinel", "next to the chosen folder"},
            {t / "chosen.txt", "a name that begins like the chosen folder"},
        };
        for (const auto& [p, c] : sentinels) write_text(p, c);
    }

    void expect_sentinels_intact() {
        for (const auto& [p, c] : sentinels) {
            struct stat st {};
            ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p << " is gone";
            EXPECT_TRUE(S_ISREG(st.st_mode)) << p;
            EXPECT_EQ(read_text(p), c) << p;
        }
    }

    // Runs the job with a stop in the waiting state, where between() may
    // change the tree, and returns the log.
    corvo::wstring_list run(const std::vector<std::string>& paths, const std::function<void()>& between = {}) {
        corvo::wstring text;
        for (const auto& p : paths) text += W(p) + u'\0';
        job_options o;
        o.type = job_wipe_files;
        o.scheme = scheme_zero;
        EXPECT_EQ(e.set_job(text, o, corvo::wstring(1, u'\0')), err_ok);
        EXPECT_EQ(e.start_analysis(), err_ok);
        EXPECT_TRUE(wait_until([&] {
            const job_state s = e.state();
            return s == state_waiting || is_final_state(s);
        }));
        if (e.state() == state_waiting) {
            if (between) between();
            EXPECT_EQ(e.confirm_start(), err_ok);
        }
        EXPECT_TRUE(wait_final(e)) << "the job must end";
        corvo::wstring_list lines;
        e.take_log(lines, true);
        return lines;
    }

    temp_dir t;
    std::string chosen, outside;
    std::vector<std::pair<std::string, std::string>> sentinels;
    kdengine e;
};

}  // namespace

TEST_F(Safety, LinksToOutsideFolderAndFileRemoveOnlyTheLinks) {
    fs::create_directory_symlink(outside, chosen + "/to-dir");
    fs::create_symlink(outside + "/sentinel", chosen + "/to-file");
    fs::create_directory_symlink(outside + "/dir", chosen + "/to-dir-slash");
    write_text(chosen + "/own", "mine");
    const auto lines = run({chosen});
    EXPECT_EQ(e.state(), state_finished);
    expect_sentinels_intact();
    EXPECT_FALSE(exists_nofollow(chosen));
    EXPECT_TRUE(has_line(lines, u"WARNING: The following file is a symbolic link. Only the link will be removed."));
    job_status s;
    e.progress(s);
    EXPECT_TRUE(s.warnings & warn_symlinks);
}

TEST_F(Safety, LinkAsJobPathWithTrailingSeparatorIsOnlyUnlinked) {
    fs::create_directory_symlink(outside, t / "link");
    run({t / "link/"});
    EXPECT_EQ(e.state(), state_finished);
    expect_sentinels_intact();
    EXPECT_FALSE(exists_nofollow(t / "link"));
    EXPECT_TRUE(fs::is_directory(outside));
}

TEST_F(Safety, FileSwappedForALinkAfterAnalysisIsNotFollowed) {
    write_text(chosen + "/f", "chosen file");
    fs::create_directories(chosen + "/sub");
    write_text(chosen + "/sub/inner", "chosen inner");
    write_text(chosen + "/good", "wiped as usual");
    const auto lines = run({chosen}, [&] {
        fs::remove(chosen + "/f");
        fs::create_symlink(outside + "/sentinel", chosen + "/f");
        fs::remove_all(chosen + "/sub");
        fs::create_directory_symlink(outside + "/dir", chosen + "/sub");
    });
    EXPECT_EQ(e.state(), state_finished_warnings);
    expect_sentinels_intact();
    EXPECT_TRUE(fs::is_symlink(chosen + "/f")) << "a link that was not analysed is left alone";
    EXPECT_FALSE(exists_nofollow(chosen + "/good"));
    EXPECT_TRUE(has_line(lines, u"WARNING: Failed to wipe file."));
}

TEST_F(Safety, ParentFolderSwappedAfterAnalysisIsNotFollowed) {
    // The chosen folder itself is moved away and replaced by a link to a
    // folder holding a file of the same name.
    write_text(chosen + "/inner", "chosen inner");
    run({chosen}, [&] {
        fs::rename(chosen, t / "moved");
        fs::create_directory_symlink(outside + "/dir", chosen);
    });
    expect_sentinels_intact();
    EXPECT_NE(e.state(), state_finished);
}

TEST_F(Safety, BackslashNamesAreOrdinaryNames) {
    write_text(chosen + "/..\\..\\sentinel", "inside");
    write_text(chosen + "/..\\outside\\sentinel", "inside too");
    run({chosen});
    EXPECT_EQ(e.state(), state_finished);
    expect_sentinels_intact();
    EXPECT_FALSE(exists_nofollow(chosen));
}

TEST_F(Safety, FifosInsideAndAsJobPathEndTheJob) {
    ASSERT_EQ(::mkfifo((chosen + "/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((t / "lone-pipe").c_str(), 0600), 0);
    write_text(chosen + "/own", "mine");
    const auto lines = run({chosen, t / "lone-pipe"});
    EXPECT_EQ(e.state(), state_finished);
    expect_sentinels_intact();
    EXPECT_FALSE(exists_nofollow(chosen));
    EXPECT_FALSE(exists_nofollow(t / "lone-pipe"));
    EXPECT_TRUE(
        has_line(lines, u"WARNING: The following item is not a regular file. It is removed by name and never opened."));
}

TEST_F(Safety, DeviceNodeIsRemovedByNameAndNeverWritten) {
    if (!is_root()) GTEST_SKIP() << "needs root (loop device and device node)";
    // A block device node inside the chosen folder points at a loop device
    // whose backing file must stay untouched.
    const std::string image = t / "disk.img";
    const std::string content(1 << 16, 'D');
    write_text(image, content);
    std::string loop;
    {
        FILE* p = ::popen(("losetup --find --show " + image).c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[64] = {};
        if (::fgets(buf, sizeof buf, p)) loop = buf;
        ::pclose(p);
    }
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
    if (loop.empty()) KD_FIXTURE_SKIP("no loop device available");
    struct stat st {};
    ASSERT_EQ(::stat(loop.c_str(), &st), 0);
    ASSERT_EQ(::mknod((chosen + "/disk").c_str(), S_IFBLK | 0600, st.st_rdev), 0);
    run({chosen});
    run_program({"losetup", "-d", loop});
    EXPECT_EQ(e.state(), state_finished);
    EXPECT_FALSE(exists_nofollow(chosen));
    EXPECT_EQ(read_text(image), content);
    expect_sentinels_intact();
}

TEST_F(Safety, MountPointInsideTheChosenFolderIsLeftAlone) {
    std::string why;
    if (!private_mounts(why)) KD_FIXTURE_SKIP(why);
    fs::create_directories(chosen + "/mnt");
    ASSERT_TRUE(mount_tmpfs(chosen + "/mnt", 1 << 20, why)) << why;
    write_text(chosen + "/mnt/sentinel", "on another file system");
    write_text(chosen + "/own", "mine");
    sentinels.push_back({chosen + "/mnt/sentinel", "on another file system"});
    // A file from outside bound over a name inside the chosen folder.
    write_text(chosen + "/bound", "placeholder");
    ASSERT_EQ(::mount((outside + "/sentinel").c_str(), (chosen + "/bound").c_str(), nullptr, MS_BIND, nullptr), 0);
    const auto lines = run({chosen});
    EXPECT_EQ(e.state(), state_finished_warnings);
    expect_sentinels_intact();
    ::umount2((chosen + "/bound").c_str(), MNT_DETACH);
    ::umount2((chosen + "/mnt").c_str(), MNT_DETACH);
    EXPECT_FALSE(exists_nofollow(chosen + "/own"));
    int warned = 0;
    for (const auto& l : lines) warned += l == u"WARNING: The following path is a mount point. It is left alone.";
    EXPECT_EQ(warned, 2);
    EXPECT_TRUE(has_line(lines, u"ERROR: Directory not empty"));
    EXPECT_EQ(read_text(chosen + "/bound"), "placeholder");
}

TEST_F(Safety, APathReachedThroughALinkInsideAChosenFolderIsItsOwnJobPath) {
    // The chosen folder holds a link to a folder outside; the user also chose
    // a file through that link. The file is not part of the folder's walk
    // (the walk removes only the link), so it is wiped as a job path of its own.
    write_text(outside + "/secret", "secret data");
    fs::create_directory_symlink(outside, chosen + "/link");
    write_text(chosen + "/own", "mine");
    const auto lines = run({chosen, chosen + "/link/secret"});
    EXPECT_EQ(e.state(), state_finished);
    EXPECT_FALSE(exists_nofollow(outside + "/secret")) << "the chosen file is wiped and removed";
    EXPECT_FALSE(exists_nofollow(chosen));
    EXPECT_TRUE(fs::is_directory(outside)) << "the link's target folder itself was not chosen";
    expect_sentinels_intact();
    EXPECT_TRUE(has_line(lines, u"File: " + W(chosen + "/link/secret")));
    job_status s;
    e.progress(s);
    EXPECT_EQ(s.failed, 0);
}

TEST_F(Safety, OneItemNamedTwiceIsWipedOnce) {
    // Different spellings of paths inside a chosen folder, and of the folder
    // itself: each item is wiped once, and nothing reads as a failure.
    fs::create_directories(chosen + "/sub");
    write_text(chosen + "/f", "named twice");
    write_text(chosen + "/sub/g", "named through a dot");
    const auto lines = run({chosen, t / "./chosen/f", t / "chosen/./sub/g", t / "chosen/sub/..", chosen + "/."});
    EXPECT_EQ(e.state(), state_finished);
    EXPECT_FALSE(exists_nofollow(chosen));
    expect_sentinels_intact();
    job_status s;
    e.progress(s);
    EXPECT_EQ(s.failed, 0);
    EXPECT_EQ(s.errors, err_ok);
    EXPECT_EQ(s.total_paths, 4);  // chosen/, f, sub/, g
    for (const auto& l : lines) EXPECT_NE(l.rfind(u"ERROR", 0), 0u) << "no error line: " << N(l);
}

TEST_F(Safety, AChosenFolderSwappedForALinkBeforeTheWipeFailsWithItsReason) {
    // Between the analysis and the start, the chosen folder is moved away
    // and a link to it takes its name: nothing through the link is touched,
    // and the job says why.
    for (int i = 0; i < 3; ++i) write_text(chosen + "/f" + std::to_string(i), "chosen data");
    const std::string moved = t / "moved";
    const auto lines = run({chosen}, [&] {
        fs::rename(chosen, moved);
        fs::create_directory_symlink(moved, chosen);
    });
    expect_sentinels_intact();
    EXPECT_EQ(e.state(), state_failed);
    EXPECT_FALSE(has_line(lines, u"FINISHED: All Done OK"));
    EXPECT_TRUE(has_line(lines, u"WARNING: The path was replaced after the analysis (it is now a symbolic link). "
                                u"Nothing under it is touched."));
    EXPECT_TRUE(has_line(lines, u"Path: " + W(chosen) + u"/"));
    EXPECT_TRUE(fs::is_symlink(chosen));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read_text(moved + "/f" + std::to_string(i)), "chosen data");
}
