// cmake --install puts the programs, kdura's desktop entry and its icon where
// a desktop finds them.
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <kdtest/child.h>
#include <kdtest/files.h>
#include <kdtest/temp_dir.h>

namespace {

std::string entry_value(const std::string& entry, const std::string& key) {
    const auto at = entry.find("\n" + key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 2;
    return entry.substr(start, entry.find('\n', start) - start);
}

TEST(Install, ProgramsDesktopEntryAndIconLandUnderThePrefix) {
    kdtest::temp_dir root;
    kdtest::child_options options;
    options.env = {{"DESTDIR", root.path()}};
    options.output_path = root / "install.log";
    kdtest::child_process install;
    std::string why;
    ASSERT_TRUE(install.start({KD_CMAKE_COMMAND, "--install", KD_BINARY_DIR, "--prefix", "/usr"}, options, why)) << why;
    int status = -1;
    ASSERT_TRUE(install.wait(120000, status));
    ASSERT_EQ(status, 0) << kdtest::read_text(root / "install.log");

    const std::string usr = root / "usr";
    // kdura is on the PATH, itself or as a link to the program folder.
    struct stat st {};
    ASSERT_EQ(::stat((usr + "/bin/kdura").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR));

    const std::string entry = kdtest::read_text(usr + "/share/applications/kdura.desktop");
    ASSERT_FALSE(entry.empty());
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_EQ(entry_value(entry, "Type"), "Application");
    EXPECT_EQ(entry_value(entry, "Name"), "Klendura");
    const std::string exec = entry_value(entry, "Exec");
    ASSERT_EQ(exec.rfind("/usr/", 0), 0u) << exec;
    // The entry names the installed program, not the build tree's.
    ASSERT_EQ(::stat((root.path() + exec).c_str(), &st), 0) << exec;
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    const std::string icon = entry_value(entry, "Icon");
    ASSERT_FALSE(icon.empty());
    for (const char* size : {"48x48", "256x256"})
        EXPECT_TRUE(kdtest::exists_nofollow(usr + "/share/icons/hicolor/" + size + "/apps/" + icon + ".png")) << size;
}

}  // namespace
