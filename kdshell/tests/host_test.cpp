// The host's own small rules: which handler a selection calls for, and how a
// label is shown.
#include <kdshell/shell_host.h>

#include <platform/fs.h>

#include <kdtest/files.h>
#include <kdtest/temp_dir.h>

#include <gtest/gtest.h>

namespace {

namespace host = kdshell::host;

TEST(HostTest, SelectionKindByVolumeRoots) {
    kdtest::temp_dir dir;
    kdtest::write_text(dir / "a.txt", "a");
    // Stays empty when no such mount exists, and then the two-root check at the end is skipped.
    std::string root_mount;
    // Keeps the last entry of the mount table, other than "/", that is a directory standing at the
    // root of its own mount.
    for (const auto& m : platform::fs::read_mountinfo()) {
        platform::fs::node_status st;
        if (m.mount_point != "/" && platform::fs::status(m.mount_point, st) == 0 &&
            st.kind == platform::fs::node_kind::directory && st.mount_root)
            root_mount = m.mount_point;
    }
    EXPECT_EQ(host::selection_kind({dir / "a.txt"}), host::kind_files);
    // A folder together with a file still counts as a files selection.
    EXPECT_EQ(host::selection_kind({dir.path(), dir / "a.txt"}), host::kind_files);
    EXPECT_EQ(host::selection_kind({"/"}), host::kind_drives);
    EXPECT_EQ(host::selection_kind({"/", dir / "a.txt"}), -1);  // never a drive wipe of a mixed selection
    EXPECT_EQ(host::selection_kind({}), -1);
    // A path that does not exist gives no kind at all.
    EXPECT_EQ(host::selection_kind({dir / "missing"}), -1);
    if (!root_mount.empty()) {
        EXPECT_EQ(host::selection_kind({"/", root_mount}), host::kind_drives);
    }
}

TEST(HostTest, LabelsLoseTheirAccessMarks) {
    // A single "&" is dropped, a doubled "&&" becomes one literal "&", a lone trailing "&"
    // vanishes, and accented letters pass through unchanged.
    EXPECT_EQ(host::plain_label(u"&Wipe Files"), u"Wipe Files");
    EXPECT_EQ(host::plain_label(u"Salt && Pepper"), u"Salt & Pepper");
    EXPECT_EQ(host::plain_label(u"Trailing&"), u"Trailing");
    EXPECT_EQ(host::plain_label(u"Exécuter"), u"Exécuter");
}

}  // namespace
