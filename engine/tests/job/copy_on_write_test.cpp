// A file system that is not known to overwrite in place may keep the old
// blocks of an overwritten file (copy-on-write, log-structured, an overlay
// that copies a lower file up): the analysis warns, and such a job never ends
// as "All Done OK".
#include "test_util.h"
#include <kdtest/skip.h>

#include <cerrno>
#include <cstring>

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

namespace {

const corvo::wstring warning_line =
    u"WARNING: The following file is on a file system that may write the new data elsewhere (copy-on-write, "
    u"log-structured or layered). Its old data may stay on the disk.";

// A files job over top/d (a folder with a file) and top/lone: both are
// warned about, the job ends with warnings and no error, and both go (a
// folder of an overlay's lower layer cannot be renamed, but goes).
void expect_both_warned_and_gone_with_a_warning(const std::string& top) {
    kdengine e;
    const auto lines = run_files_job(e, {top + "/d", top + "/lone"});
    EXPECT_EQ(e.state(), state_finished_warnings);
    job_status s;
    e.progress(s);
    EXPECT_TRUE(s.warnings & warn_copy_on_write);
    EXPECT_EQ(s.errors, err_ok);
    int warned = 0;
    for (const auto& l : lines) warned += l == warning_line;
    EXPECT_EQ(warned, 2);
    EXPECT_TRUE(has_line(lines, u"FINISHED: Warning - Some tasks could not be performed."));
    EXPECT_FALSE(exists_nofollow(top + "/d"));
    EXPECT_FALSE(exists_nofollow(top + "/lone"));
}

}  // namespace

TEST(CopyOnWrite, FilesOnBtrfsRaiseTheWarningAndFinishWithWarnings) {
    std::string why;
    if (!private_mounts(why)) KD_FIXTURE_SKIP(why);
    temp_dir t;
    const std::string image = t / "btrfs.img";
    const std::string mnt = t / "mnt";
    fs::create_directories(mnt);
    std::ofstream(image).close();
    fs::resize_file(image, 32 << 20);  // sparse
    if (run_program({"mkfs.btrfs", "-q", "-M", image}) != 0) KD_FIXTURE_SKIP("mkfs.btrfs is not available");
    if (run_program({"mount", "-o", "loop", image, mnt}) != 0)
        KD_FIXTURE_SKIP("cannot loop-mount the btrfs image (no loop device)");
    fs::create_directories(mnt + "/d");
    write_text(mnt + "/d/a", std::string(5000, 'a'));
    write_text(mnt + "/lone", "x");

    expect_both_warned_and_gone_with_a_warning(mnt);
    ::umount2(mnt.c_str(), MNT_DETACH);
}

TEST(CopyOnWrite, FilesOnAnOverlayRaiseTheWarningAndTheLowerLayerKeepsItsData) {
    std::string why;
    if (!private_mounts(why)) KD_FIXTURE_SKIP(why);
    // Two tmpfs folders: the lower layer, and the upper one with its work folder.
    temp_dir t;
    const std::string lower = t / "lower", upper = t / "upper", merged = t / "merged";
    for (const auto& d : {lower, upper, merged}) fs::create_directories(d);
    ASSERT_TRUE(mount_tmpfs(lower, 4 << 20, why)) << why;
    ASSERT_TRUE(mount_tmpfs(upper, 4 << 20, why)) << why;
    fs::create_directories(upper + "/data");
    fs::create_directories(upper + "/work");
    fs::create_directories(lower + "/d");
    write_text(lower + "/d/a", std::string(5000, 'a'));
    write_text(lower + "/lone", "lower layer data");
    const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + "/data,workdir=" + upper + "/work";
    if (::mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0)
        KD_FIXTURE_SKIP("cannot mount an overlay: " << std::strerror(errno));

    expect_both_warned_and_gone_with_a_warning(merged);
    // What the warning is about: the overwrite went to a copy.
    EXPECT_EQ(read_text(lower + "/lone"), "lower layer data");
    ::umount2(merged.c_str(), MNT_DETACH);
    ::umount2(upper.c_str(), MNT_DETACH);
    ::umount2(lower.c_str(), MNT_DETACH);
}
