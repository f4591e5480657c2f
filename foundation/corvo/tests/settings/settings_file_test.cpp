/*
 * Tests settings_file, the store that keeps a product's settings in <company>/<product>.cfg under
 * XDG_CONFIG_HOME, which the fixture points at a temporary directory. The tests cover how paths
 * are built, the binary and text forms of the file, when a file gets written, and the rule that
 * unreadable or non-regular files are never opened or replaced. Saves must replace the file whole:
 * a save that fails or is killed leaves the old file readable, and any temporary it left is
 * removed by the next save. Some tests drive failures through POSIX directly: a file-size limit,
 * fork with alarm to catch blocking opens, and a helper that kills a writing child at random
 * points.
 */
#include <corvo/locale_info.h>
#include <corvo/settings_file.h>

#include <gtest/gtest.h>

#include <kdtest/files.h>
#include <kdtest/process.h>
#include <kdtest/temp_dir.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "english_facts.h"

using namespace corvo;
namespace fs = std::filesystem;

namespace {

std::string narrow(const wstring& s) {
    return std::string(s.begin(), s.end());
}

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable is set for the fixture's lifetime; resetting the optional in TearDown
        // restores the previous environment.
        config_home.emplace("XDG_CONFIG_HOME", root);
        corvo_test::install_english_facts();
    }
    void TearDown() override {
        config_home.reset();
        locale_info::reset_for_testing();
    }

    // Full path of a file in the test company's folder.
    std::string file(const std::string& name) const { return root + "/Morrowfen/" + name; }
    static std::vector<std::uint8_t> read_bytes(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    static void write_bytes(const std::string& p, const std::string& bytes) {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    // Writes each UTF-16 unit low byte first, the layout expected of a saved text file; u'A'
    // becomes 0x41, 0x00.
    static std::vector<std::uint8_t> utf16le(const std::u16string& s) {
        std::vector<std::uint8_t> out;
        for (char16_t c : s) {
            out.push_back(std::uint8_t(c & 0xFF));
            out.push_back(std::uint8_t(c >> 8));
        }
        return out;
    }

    kdtest::temp_dir tmp;
    // root is initialized after tmp because of declaration order, so the temporary directory
    // already exists.
    std::string root = tmp.path();
    std::optional<kdtest::scoped_env> config_home;
};

TEST_F(SettingsFileTest, FileLocation) {
    const wstring base = wstring(root.begin(), root.end()) + u"/";
    struct {
        const char16_t* company;
        const char16_t* product;
        const char16_t* relative;
    } cases[] = {
        {u"Morrowfen", u"KDura Main", u"Morrowfen/KDura Main.cfg"},
        {u"  Morrowfen ", u" KDura Main  ", u"Morrowfen/KDura Main.cfg"},
        {u"Morrowfen", u"a/b\\c", u"Morrowfen/a_b_c.cfg"},
        {u"Morrowfen", u"a.b", u"Morrowfen/a.b"},
        {u"Morrowfen", u"tab\x01name", u"Morrowfen/tab_name.cfg"},
        {u"", u"Lone", u"Lone.cfg"},
        {u"Morrowfen", u"   ", u""},
    };
    // Company and product are trimmed. '/', '\\' and control characters become '_'. A product with
    // a dot keeps it as its own extension and gets no ".cfg". An empty company puts the file
    // straight under the root, and a blank product gives an empty path.
    for (const auto& c : cases) {
        wstring expected = *c.relative ? base + c.relative : wstring();
        EXPECT_EQ(settings_file_path(c.product, c.company, settings_user_write), expected) << narrow(c.product);
    }
    // Only the writing modes make the company folder.
    EXPECT_EQ(settings_file_path(u"P", u"Other", settings_user_read), u"");
    // In read mode a missing company folder gives an empty path, and the folder is not created.
    EXPECT_FALSE(fs::exists(root + "/Other"));
    EXPECT_EQ(ensure_cfg_extension(u"x"), u"x.cfg");
}

TEST_F(SettingsFileTest, NewFileIsWrittenOnlyAfterAChange) {
    settings_file s;
    ASSERT_TRUE(s.open(settings_user_write, u"Morrowfen", u"KDura Main"));
    EXPECT_EQ(s.count(), 0);
    // Flushing an unchanged new store succeeds without creating any file.
    EXPECT_TRUE(s.flush());
    EXPECT_FALSE(fs::exists(file("KDura Main.cfg")));
    EXPECT_TRUE(s.set_int(u"THROTTLE", 70));
    s.close();
    EXPECT_FALSE(s.is_open());
    auto bytes = read_bytes(file("KDura Main.cfg"));
    // The saved file is in the binary form, so the test checks its fixed four leading bytes.
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4),
              (std::vector<std::uint8_t>{0, 0xFC, 0xFA, 3}));
    struct stat st;
    ASSERT_EQ(stat(file("KDura Main.cfg").c_str(), &st), 0);
    // The file is created readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    settings_file r;
    ASSERT_TRUE(r.open(settings_user_read, u"Morrowfen", u"KDura Main"));
    // Read mode is not writable: set, clear and flush all fail while the saved value reads back.
    EXPECT_FALSE(r.is_writable());
    EXPECT_EQ(r.get_int(u"THROTTLE", 0, 0, 100), 70);
    EXPECT_FALSE(r.set_int(u"THROTTLE", 1));
    EXPECT_FALSE(r.clear());
    EXPECT_FALSE(r.flush());
    EXPECT_EQ(r.company(), u"Morrowfen");
}

TEST_F(SettingsFileTest, ReadOnlyModeWithoutFileFails) {
    settings_file s;
    EXPECT_FALSE(s.open(settings_user_read, u"Morrowfen", u"KDura Main"));
    EXPECT_FALSE(s.is_open());
    EXPECT_EQ(s.get_string(u"LANGUAGE", u"en"), u"en");
    EXPECT_FALSE(s.set_string(u"LANGUAGE", u"fr"));
    fs::create_directory(root + "/Morrowfen");
    // Read mode needs the file itself; an existing company folder is not enough.
    EXPECT_FALSE(s.open(settings_user_read, u"Morrowfen", u"KDura Main"));
}

TEST_F(SettingsFileTest, ACompanyFolderThatCannotBeMadeGivesTheSystemsReason) {
    // A regular file named like the company folder makes creating the folder fail with ENOTDIR,
    // and a 300-unit name fails with ENAMETOOLONG. last_error keeps that errno, and the path
    // lookup returns empty for both.
    write_bytes(root + "/Occupied", "a file");
    const struct {
        wstring company;
        int error;
    } cases[] = {
        {u"Occupied", ENOTDIR},
        {wstring(300, u'c'), ENAMETOOLONG},
    };
    for (const auto& c : cases) {
        settings_file s;
        EXPECT_FALSE(s.open(settings_user_write, c.company, u"KDura Main"));
        EXPECT_EQ(s.last_error(), c.error) << narrow(c.company);
        EXPECT_TRUE(settings_file_path(u"KDura Main", c.company, settings_user_write).empty());
    }
    // No product names no file at all.
    settings_file s;
    EXPECT_FALSE(s.open(settings_user_write, u"Morrowfen", u" "));
    // A blank product names no file, so the reason reported is ENOENT.
    EXPECT_EQ(s.last_error(), ENOENT);
}

TEST_F(SettingsFileTest, EmptyProductKeepsTheOpenStore) {
    settings_file s;
    ASSERT_TRUE(s.open(settings_user_write, u"Morrowfen", u"KDura Main"));
    s.set_bool(u"RUN_LOG", true);
    // A failed open with a blank product keeps the store that was already open, values included.
    EXPECT_FALSE(s.open(settings_user_write, u"Morrowfen", u"  "));
    EXPECT_TRUE(s.is_open());
    EXPECT_TRUE(s.get_bool(u"RUN_LOG", false));
}

TEST_F(SettingsFileTest, TextFileIsWrittenBackAsText) {
    fs::create_directory(root + "/Morrowfen");
    // The input uses LF endings, a comment and an untyped "LANGUAGE = fr". After saving, the
    // comment is gone, entries are sorted by name with explicit types, and lines end in CRLF in
    // UTF-16LE.
    write_bytes(file("KDura Window.cfg"), "# window\nWIDTH.int=640\nLANGUAGE = fr\n");
    settings_file s;
    ASSERT_TRUE(s.open(settings_user_write, u"Morrowfen", u"KDura Window"));
    EXPECT_TRUE(s.is_text_form());
    EXPECT_EQ(s.get_int(u"WIDTH", 0, 0, 10000), 640);
    s.set_float(u"RATIO", 0.5);
    s.close();
    EXPECT_EQ(read_bytes(file("KDura Window.cfg")),
              utf16le(u"LANGUAGE.str=fr\r\nRATIO.float=0.5\r\nWIDTH.int=640\r\n"));
    settings_file again;  // and is read back in that form
    ASSERT_TRUE(again.open(settings_user_read, u"Morrowfen", u"KDura Window"));
    EXPECT_TRUE(again.is_text_form());
    EXPECT_EQ(again.get_float(u"RATIO", 0), 0.5);
    EXPECT_EQ(again.type_of(u"LANGUAGE"), value_str);
}

TEST_F(SettingsFileTest, TextFileFallsBackToBinaryForValuesItCannotHold) {
    fs::create_directory(root + "/Morrowfen");
    write_bytes(file("KDura Window.cfg"), "WIDTH.int=640\n");
    settings_file s;
    ASSERT_TRUE(s.open(settings_user_write, u"Morrowfen", u"KDura Window"));
    // A value with a newline and a name with a dot cannot be written as one text line that splits
    // back the same, so the whole file is saved in binary form, and WIDTH survives the switch.
    s.set_string(u"NOTE", u"two\nlines");
    s.set_string(u"a.b", u"dotted");
    s.close();
    settings_file r;
    ASSERT_TRUE(r.open(settings_user_read, u"Morrowfen", u"KDura Window"));
    EXPECT_FALSE(r.is_text_form());
    EXPECT_EQ(r.get_string(u"NOTE", u""), u"two\nlines");
    EXPECT_EQ(r.get_string(u"a.b", u""), u"dotted");
    EXPECT_EQ(r.get_int(u"WIDTH", 0, 0, 10000), 640);
}

// A text file is written back in the binary form when its text would be
// taken for another encoding on reading, so that it can always be opened again.
TEST_F(SettingsFileTest, TextThatWouldReadAsAnotherEncodingIsWrittenBinary) {
    fs::create_directory(root + "/Morrowfen");
    write_bytes(file("KDura Window.cfg"), "WIDTH.int=640\n");
    const wstring value(2000, u'\u4e00');
    {
        settings_file s;
        ASSERT_TRUE(s.open(settings_user_write, u"Morrowfen", u"KDura Window"));
        // The file must open in text form, so the switch to binary comes from the new value alone.
        ASSERT_TRUE(s.is_text_form());
        s.set_string(u"TITLE", value);
    }
    settings_file r;
    ASSERT_TRUE(r.open(settings_user_read, u"Morrowfen", u"KDura Window"));
    EXPECT_FALSE(r.is_text_form());
    EXPECT_EQ(r.get_string(u"TITLE", u""), value);
    EXPECT_EQ(r.get_int(u"WIDTH", 0, 0, 10000), 640);
}

TEST_F(SettingsFileTest, UnreadableFileIsNeverReplaced) {
    fs::create_directory(root + "/Morrowfen");
    // Four unreadable cases: text with a line lacking "=", a cut binary file, a directory, and a
    // binary file whose end is zeroed. Each must fail to open in both modes without being
    // rewritten.
    const std::string bad_text = "WIDTH.int=640\nthis line has no equals sign\n";
    write_bytes(file("Bad.cfg"), bad_text);
    std::string truncated_binary("\x00\xFC\xFA\x03\x02\x00\x00\x00\x02\x00\x00\x00", 12);
    write_bytes(file("Cut.cfg"), truncated_binary);
    fs::create_directory(file("Folder.cfg"));
    {
        settings_file w;
        ASSERT_TRUE(w.open(settings_user_write, u"Morrowfen", u"Zeroed"));
        w.set_int(u"A", 1);
        w.set_int(u"B", 2);
    }
    std::vector<std::uint8_t> zeroed = read_bytes(file("Zeroed.cfg"));  // the second entry's tail lost
    // Zeroes the last 20 bytes of the two-entry file.
    std::fill(zeroed.end() - 20, zeroed.end(), 0);
    write_bytes(file("Zeroed.cfg"), std::string(zeroed.begin(), zeroed.end()));
    for (const char16_t* product : {u"Bad", u"Cut", u"Folder", u"Zeroed"}) {
        for (int mode : {settings_user_read, settings_user_write}) {
            settings_file s;
            EXPECT_FALSE(s.open(mode, u"Morrowfen", product)) << narrow(product) << " mode " << mode;
            EXPECT_FALSE(s.set_int(u"WIDTH", 1));
            s.close();
        }
    }
    // Failed opens, failed sets and closes left the bytes exactly as they were.
    EXPECT_EQ(read_bytes(file("Bad.cfg")), std::vector<std::uint8_t>(bad_text.begin(), bad_text.end()));
    EXPECT_EQ(read_bytes(file("Cut.cfg")), std::vector<std::uint8_t>(truncated_binary.begin(), truncated_binary.end()));
    EXPECT_EQ(read_bytes(file("Zeroed.cfg")), zeroed);

    write_bytes(file("Empty.cfg"), "");  // an empty file holds nothing to lose
    settings_file e;
    EXPECT_TRUE(e.open(settings_user_write, u"Morrowfen", u"Empty"));
}

TEST_F(SettingsFileTest, ClearIsSaved) {
    {
        settings_file s;
        ASSERT_TRUE(s.open(settings_user_write, u"Morrowfen", u"KDura Main"));
        s.set_int(u"A", 1);
        s.set_int(u"B", 2);
    }
    {
        settings_file s;
        ASSERT_TRUE(s.open(settings_user_write, u"Morrowfen", u"KDura Main"));
        ASSERT_EQ(s.count(), 2);
        // Flags are cleared first so that the save on close can only come from clear itself.
        s.set_modified_all(false);
        EXPECT_TRUE(s.clear());
    }
    settings_file r;
    ASSERT_TRUE(r.open(settings_user_read, u"Morrowfen", u"KDura Main"));
    EXPECT_EQ(r.count(), 0);
}

// A save that cannot be completed (here the file-size limit stands in for a
// full disk) must leave the previous file whole, and the changes pending. The
// process's own handling of SIGXFSZ stays as it was (the default would end it).
TEST_F(SettingsFileTest, AFailedSaveKeepsTheWholeOldFile) {
    // The handler is set to the default so the check after flush can confirm flush left it that
    // way; the old handler is restored at the end.
    const auto old_handler = std::signal(SIGXFSZ, SIG_DFL);
    fs::create_directory(root + "/Morrowfen");
    const std::string old_text = "WIDTH.int=640\n";
    for (const char* form : {"text", "binary"}) {
        SCOPED_TRACE(form);
        const bool text = form[0] == 't';
        // The text round starts from a written text file; the binary round lets a store save one.
        if (text) {
            write_bytes(file("KDura Window.cfg"), old_text);
        } else {
            settings_file w;
            ASSERT_TRUE(w.open(settings_user_write, u"Morrowfen", u"KDura Window"));
            w.set_int(u"WIDTH", 640);
        }
        const std::vector<std::uint8_t> before = read_bytes(file("KDura Window.cfg"));

        settings_file s;
        ASSERT_TRUE(s.open(settings_user_write, u"Morrowfen", u"KDura Window"));
        ASSERT_EQ(s.is_text_form(), text);
        // 100000 units is far above the 64 KiB limit set below, so the save cannot finish.
        s.set_string(u"NOTE", wstring(100000, u'x'));
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The limit is lowered only around flush and restored before any assertion, so a failure
        // cannot leave it in force.
        const bool saved_ok = s.flush();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_FALSE(saved_ok);
        EXPECT_EQ(s.last_error(), EFBIG);  // the system's reason, kept for the message
        EXPECT_EQ(std::signal(SIGXFSZ, SIG_DFL), SIG_DFL);
        // The old bytes are intact and no temporary file is left beside them.
        EXPECT_EQ(read_bytes(file("KDura Window.cfg")), before);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root + "/Morrowfen")) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, (std::vector<std::string>{"KDura Window.cfg"}));

        // With the limit restored, the same pending change saves, and last_error goes back to 0.
        EXPECT_TRUE(s.flush());  // still pending, written once there is room
        EXPECT_EQ(s.last_error(), 0);
        settings_file r;
        ASSERT_TRUE(r.open(settings_user_read, u"Morrowfen", u"KDura Window"));
        EXPECT_EQ(r.get_string(u"NOTE", u"").size(), 100000u);
        EXPECT_EQ(r.get_int(u"WIDTH", 0, 0, 10000), 640);
        s.close();
        // Removing the file makes the next round start from nothing.
        fs::remove(file("KDura Window.cfg"));
    }
    std::signal(SIGXFSZ, old_handler);
}

TEST_F(SettingsFileTest, SaveLeavesNoTemporaryFiles) {
    settings_file s;
    ASSERT_TRUE(s.open(settings_user_write, u"Morrowfen", u"KDura Main"));
    for (int i = 0; i < 3; ++i) {
        s.set_int(u"N", i);
        ASSERT_TRUE(s.flush());
    }
    s.close();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root + "/Morrowfen")) names.push_back(e.path().filename().string());
    // Three saves in a row leave only the settings file in the folder.
    EXPECT_EQ(names, (std::vector<std::string>{"KDura Main.cfg"}));
}

// Whatever stands in the file's place that is not a regular file is not a
// settings file: no open waits on it or takes it, and no save replaces it.
TEST_F(SettingsFileTest, OnlyARegularFileIsRead) {
    fs::create_directory(root + "/Morrowfen");
    // A FIFO, a directory and a symlink to a regular file elsewhere each stand in the file's
    // place.
    ASSERT_EQ(mkfifo(file("Fifo.cfg").c_str(), 0600), 0);
    fs::create_directory(file("Folder.cfg"));
    write_bytes(root + "/elsewhere.cfg", "WIDTH.int=640\n");
    fs::create_symlink(root + "/elsewhere.cfg", file("Link.cfg"));
    // The checks run in a child, since an open on a FIFO can block; SIGALRM then ends the child,
    // so WIFEXITED fails. Bit 1 means an open succeeded and bit 2 means a set succeeded.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(20);  // an open that waits ends the child, and the test fails
        int bad = 0;
        for (const char16_t* product : {u"Fifo", u"Folder", u"Link"}) {
            for (int mode : {settings_user_read, settings_user_write}) {
                settings_file s;
                if (s.open(mode, u"Morrowfen", product)) bad |= 1;
                if (s.set_int(u"WIDTH", 1)) bad |= 2;
            }
        }
        _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "an open waited on a FIFO";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::is_fifo(file("Fifo.cfg")));
    EXPECT_TRUE(fs::is_symlink(file("Link.cfg")));
    // The link's target keeps its text, so no save wrote through the link.
    EXPECT_EQ(kdtest::read_text(root + "/elsewhere.cfg"), "WIDTH.int=640\n");
}

// list_names gives no fixed order, so the names are sorted before comparing.
std::vector<std::string> sorted_names(const std::string& folder) {
    std::vector<std::string> names = kdtest::list_names(folder);
    std::sort(names.begin(), names.end());
    return names;
}

// A save killed half-way leaves a temporary copy of the settings; the next
// save removes it, and the file always reads whole.
TEST_F(SettingsFileTest, SavesKilledHalfWayLeaveNothingBehind) {
    fs::create_directory(root + "/Morrowfen");
    const std::vector<std::string> expected = {"KDura Main.cfg"};
    // A leftover temporary with the save naming pattern must be removed by the first save.
    write_bytes(file(".KDura Main.cfg.save-x1Y2z3"), std::string(2048, 'o'));  // what an older kill left
    {
        settings_file s;
        ASSERT_TRUE(s.open(settings_user_write, u"Morrowfen", u"KDura Main"));
        s.set_int(u"ROUND", 0);
    }
    EXPECT_EQ(sorted_names(root + "/Morrowfen"), expected);

    const wstring note(300000, u'n');  // long enough for a save to be cut
    // A fixed seed makes the kill points repeat on each run.
    std::mt19937 random(2024);
    for (int round = 1; round <= 30; ++round) {
        // The child ends on its own only by exiting 2 or 3 after a failed open or flush; otherwise
        // it keeps saving until the helper kills it.
        const bool running = kdtest::kill_at_random_point(
            [&] {
                settings_file w;
                if (!w.open(settings_user_write, u"Morrowfen", u"KDura Main")) _exit(2);
                for (int i = 0;; ++i) {
                    w.set_string(u"NOTE", note + wstring(1, char16_t(u'a' + i % 26)));
                    if (!w.flush()) _exit(3);
                }
            },
            root + "/Morrowfen", 2000, random);
        ASSERT_TRUE(running) << "round " << round;
        settings_file s;
        // After each kill the file must still open, and one save must clear any temporary, leaving
        // only the settings file.
        ASSERT_TRUE(s.open(settings_user_write, u"Morrowfen", u"KDura Main")) << "round " << round;
        s.set_int(u"ROUND", round);
        ASSERT_TRUE(s.flush());
        ASSERT_EQ(sorted_names(root + "/Morrowfen"), expected) << "round " << round;
    }
    settings_file r;
    ASSERT_TRUE(r.open(settings_user_read, u"Morrowfen", u"KDura Main"));
    // The last round's value reads back, so no kill lost a completed save.
    EXPECT_EQ(r.get_int(u"ROUND", 0, 0, 100), 30);
}

TEST_F(SettingsFileTest, RemoveStore) {
    settings_file s;
    ASSERT_TRUE(s.open(settings_user_write, u"Morrowfen", u"KDura Main"));
    s.set_int(u"A", 1);
    // Removal is refused while this store has the file open.
    EXPECT_FALSE(s.remove_store(u"Morrowfen", u"KDura Main", true));
    s.close();
    settings_file other;
    ASSERT_TRUE(other.open(settings_user_write, u"Morrowfen", u"KDura Window"));
    other.set_int(u"W", 1);
    other.close();

    EXPECT_TRUE(s.remove_store(u"Morrowfen", u"KDura Main", true));
    EXPECT_FALSE(fs::exists(file("KDura Main.cfg")));
    EXPECT_TRUE(fs::exists(root + "/Morrowfen"));  // still holds the other group
    // A temporary left by a killed save does not keep the folder: removing the last product
    // removes the temporary and the folder too.
    write_bytes(file(".KDura Window.cfg.save-AbCdE1"), "left by a killed save");
    EXPECT_TRUE(s.remove_store(u"Morrowfen", u"KDura Window", true));
    EXPECT_FALSE(fs::exists(root + "/Morrowfen"));
    // Removing a product with no file succeeds here, unlike the registry store, while a blank
    // product fails.
    EXPECT_TRUE(s.remove_store(u"Morrowfen", u"KDura Window", true));  // nothing there
    EXPECT_FALSE(s.remove_store(u"Morrowfen", u" ", true));
}

}  // namespace
