// A copy-on-write file system keeps the old blocks of an overwritten file:
// the analysis warns, and such a job never ends as "All Done OK".
#include "test_util.h"

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

TEST(CopyOnWrite, FilesOnBtrfsRaiseTheWarningAndFinishWithWarnings) {
    std::string why;
    if (!private_mounts(why)) GTEST_SKIP() << why;
    temp_dir t;
    const std::string image = t / "btrfs.img";
    const std::string mnt = t / "mnt";
    fs::create_directories(mnt);
    std::ofstream(image).close();
    fs::resize_file(image, 32 << 20);  // sparse
    if (run_program({"mkfs.btrfs", "-q", "-M", image}) != 0) GTEST_SKIP() << "mkfs.btrfs is not available";
    if (run_program({"mount", "-o", "loop", image, mnt}) != 0)
        GTEST_SKIP() << "cannot loop-mount the btrfs image (no loop device)";
    fs::create_directories(mnt + "/d");
    write_text(mnt + "/d/a", std::string(5000, 'a'));
    write_text(mnt + "/lone", "x");

    kdengine e;
    const auto lines = run_files_job(e, {mnt + "/d", mnt + "/lone"});
    EXPECT_EQ(e.state(), state_finished_warnings);
    job_status s;
    e.progress(s);
    EXPECT_TRUE(s.warnings & warn_copy_on_write);
    EXPECT_EQ(s.errors, 0u);
    const corvo::wstring text =
        u"WARNING: The following file is on a copy-on-write file system. Its old data may stay on the disk.";
    int warned = 0;
    for (const auto& l : lines) warned += l == text;
    EXPECT_EQ(warned, 2);
    EXPECT_TRUE(has_line(lines, u"FINISHED: Warning - Some tasks could not be performed."));
    EXPECT_FALSE(exists_nofollow(mnt + "/d"));
    EXPECT_FALSE(exists_nofollow(mnt + "/lone"));
    ::umount2(mnt.c_str(), MNT_DETACH);
}
