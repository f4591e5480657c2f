// cmake --install puts the programs, kdura's desktop entry and its icon where
// a desktop finds them, and its manifest names every file it installed.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <kdtest/child.h>
#include <kdtest/files.h>
#include <kdtest/temp_dir.h>

#include "build_paths.h"

namespace {

std::string entry_value(const std::string& entry, const std::string& key) {
    const auto at = entry.find("\n" + key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 2;
    return entry.substr(start, entry.find('\n', start) - start);
}

// cmake --install of the build tree under root (DESTDIR) with this prefix;
// its output goes to log.
void install_under(const std::string& root, const std::string& prefix, const std::string& log) {
    kdtest::child_options options;
    options.env = {{"DESTDIR", root}};
    options.output_path = log;
    kdtest::child_process install;
    std::string why;
    ASSERT_TRUE(install.start({KD_CMAKE_COMMAND, "--install", KD_BINARY_DIR, "--prefix", prefix}, options, why)) << why;
    int status = -1;
    ASSERT_TRUE(install.wait(120000, status));
    ASSERT_EQ(status, 0) << kdtest::read_text(log);
}

// Every file and link below a folder (folders themselves are not listed).
std::set<std::string> files_below(const std::string& folder) {
    std::set<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (!e.is_directory() || e.is_symlink()) found.insert(e.path().string());
    return found;
}

TEST(Install, ProgramsDesktopEntryAndIconLandUnderThePrefix) {
    kdtest::temp_dir root;
    const std::string log = root / "install.log";
    install_under(root / "tree", "/usr", log);
    ASSERT_FALSE(HasFatalFailure());

    const std::string usr = root / "tree/usr";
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
    ASSERT_EQ(::stat((root / "tree" + exec).c_str(), &st), 0) << exec;
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    const std::string icon = entry_value(entry, "Icon");
    ASSERT_FALSE(icon.empty());
    for (const char* size : {"48x48", "256x256"})
        EXPECT_TRUE(kdtest::exists_nofollow(usr + "/share/icons/hicolor/" + size + "/apps/" + icon + ".png")) << size;
}

// An uninstall by the manifest ("xargs rm < install_manifest.txt") removes
// everything the install put down, with the default prefix and another one:
// the desktop entry and the polkit actions too, which name the programs of
// that prefix.
TEST(Install, TheManifestNamesEveryInstalledFile) {
    for (const std::string prefix : {"/usr/local", "/opt/klendura"}) {
        SCOPED_TRACE(prefix);
        kdtest::temp_dir root;
        const std::string tree = root / "tree";
        install_under(tree, prefix, root / "install.log");
        ASSERT_FALSE(HasFatalFailure());

        // The manifest names the files as installed, without DESTDIR: here
        // they are below the tree.
        std::set<std::string> listed;
        const std::string manifest = kdtest::read_text(KD_BINARY_DIR "/install_manifest.txt");
        for (std::size_t pos = 0; pos < manifest.size();) {
            const std::size_t nl = std::min(manifest.find('\n', pos), manifest.size());
            if (nl > pos) listed.insert(tree + manifest.substr(pos, nl - pos));
            pos = nl + 1;
        }
        const std::set<std::string> installed = files_below(tree);
        EXPECT_EQ(listed, installed);
        const std::string entry = tree + prefix + "/share/applications/kdura.desktop";
        const std::string actions = tree + "/usr/share/polkit-1/actions/com.morrowfen.klendura.policy";
        EXPECT_TRUE(installed.count(entry)) << entry;
        EXPECT_TRUE(installed.count(actions)) << actions;
        EXPECT_NE(kdtest::read_text(entry).find("Exec=" + prefix + "/bin/kdura\n"), std::string::npos);
        EXPECT_NE(kdtest::read_text(actions).find(">" + prefix + "/bin/kdsystem<"), std::string::npos);

        for (const std::string& file : listed) {
            ASSERT_EQ(file.rfind(tree + "/", 0), 0u) << file;
            EXPECT_EQ(::unlink(file.c_str()), 0) << file;
        }
        EXPECT_EQ(files_below(tree), std::set<std::string>{});
    }
}

}  // namespace
