// The menus the library fills by kind, selection, elevation and flags, and
// what each of their commands starts.
#include <corvo/path.h>

#include <kdtest/files.h>
#include <kdtest/mounts.h>
#include <kdtest/skip.h>

#include <csignal>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "shell_fixture.h"

namespace kdshell_test {
namespace {

// The options submenu as rendered at limited elevation: its heading, its indented rows, and the
// top-level separator after it.
const std::vector<std::string> options_limited = {
    "> Klendura Options",
    "  [5] Run as Administrator",
    "  [6] Clear Windows Swapfile (greyed)",
    "  -",
    "  [7] Settings",
    "  -",
    "  [8] Online Help",
    "  [9] Check for Updates",
    "  [10] About Klendura",
    "-",
};

// Appends the options after a kind's own rows. head is taken by value and returned.
std::vector<std::string> with_options(std::vector<std::string> head, const std::vector<std::string>& options) {
    head.insert(head.end(), options.begin(), options.end());
    return head;
}

class MenuTest : public ShellFixture {
protected:
    // Each test gets a real folder holding two files, a subfolder and a symbolic link to that
    // subfolder, so the file count the menu sees can be checked on each.
    void SetUp() override {
        ShellFixture::SetUp();
        kdtest::write_text(files_ / "a.txt", "a");
        kdtest::write_text(files_ / "b.txt", "b");
        // mkdir and symlink return nonzero on failure, which stops the test before any case runs.
        ASSERT_EQ(mkdir((files_ / "dir").c_str(), 0755), 0);
        ASSERT_EQ(symlink((files_ / "dir").c_str(), (files_ / "link").c_str()), 0);
    }
    // Full path of a name inside the test folder.
    std::string file(const std::string& name) const { return files_ / name; }

    kdtest::temp_dir files_;
};

TEST_F(MenuTest, MenusByKindSelectionElevationAndFlags) {
    // At default elevation the options lose "Run as Administrator". Index 1 skips the submenu
    // heading at index 0.
    std::vector<std::string> options_plain = options_limited;
    options_plain.erase(options_plain.begin() + 1);  // no "Run as Administrator"
    struct menu_case {
        const char* what;
        int kind;
        std::vector<std::string> paths;
        int elevation;
        com::UINT flags;
        std::vector<std::string> expected;
        // Value the menu's query returns: 10, the count of ids claimed, when the menu is filled,
        // and 0 when it is left empty.
        com::HRESULT result;
    };
    // Wipe Drive is greyed for the system drive and for several drives, and stays enabled only for
    // one other drive; Clean Free Space is always offered. A background has only the options.
    // Default-only, verbs-only and no-verbs flags, and an empty files or drives selection, each
    // leave the menu empty with result 0.
    const menu_case cases[] = {
        {"one file",
         host::kind_files,
         {file("a.txt")},
         kdura::elevation_limited,
         com::CMF_NORMAL,
         with_options({"-", "[2] Wipe File"}, options_limited),
         10},
        {"several files",
         host::kind_files,
         {file("a.txt"), file("b.txt")},
         kdura::elevation_limited,
         com::CMF_NORMAL,
         with_options({"-", "[2] Wipe Files"}, options_limited),
         10},
        {"one folder",
         host::kind_files,
         {file("dir")},
         kdura::elevation_limited,
         com::CMF_NORMAL,
         with_options({"-", "[2] Wipe Files"}, options_limited),
         10},
        // A link is removed, never followed: it is one file.
        {"a link to a folder",
         host::kind_files,
         {file("link")},
         kdura::elevation_limited,
         com::CMF_NORMAL,
         with_options({"-", "[2] Wipe File"}, options_limited),
         10},
        {"the system drive",
         host::kind_drives,
         {"/sys-disk"},
         kdura::elevation_limited,
         com::CMF_NORMAL,
         with_options({"-", "[3] Wipe Drive (greyed)", "[4] Clean Free Space"}, options_limited),
         10},
        {"a drive among several",
         host::kind_drives,
         {"/media/usb", "/media/card"},
         kdura::elevation_limited,
         com::CMF_NORMAL,
         with_options({"-", "[3] Wipe Drive (greyed)", "[4] Clean Free Space"}, options_limited),
         10},
        {"one other drive",
         host::kind_drives,
         {"/media/usb"},
         kdura::elevation_limited,
         com::CMF_NORMAL,
         with_options({"-", "[3] Wipe Drive", "[4] Clean Free Space"}, options_limited),
         10},
        {"a folder's background",
         host::kind_background,
         {},
         kdura::elevation_limited,
         com::CMF_NORMAL,
         with_options({"-"}, options_limited),
         10},
        {"cannot elevate",
         host::kind_files,
         {file("a.txt")},
         kdura::elevation_default,
         com::CMF_NORMAL,
         with_options({"-", "[2] Wipe File"}, options_plain),
         10},
        {"fully elevated",
         host::kind_background,
         {},
         kdura::elevation_full,
         com::CMF_NORMAL,
         with_options({"-"}, options_limited),
         10},
        {"default only", host::kind_files, {file("a.txt")}, kdura::elevation_limited, com::CMF_DEFAULTONLY, {}, 0},
        {"verbs only", host::kind_drives, {"/media/usb"}, kdura::elevation_limited, com::CMF_VERBSONLY, {}, 0},
        {"no verbs", host::kind_background, {}, kdura::elevation_limited, com::CMF_NOVERBS, {}, 0},
        {"files without a selection", host::kind_files, {}, kdura::elevation_limited, com::CMF_NORMAL, {}, 0},
        {"drives without a selection", host::kind_drives, {}, kdura::elevation_limited, com::CMF_NORMAL, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Elevation is set before each open, so every case sees only its own.
        set_elevation(c.elevation);
        auto menu = open_menu(c.kind, c.paths, c.flags);
        ASSERT_NE(menu, nullptr);
        // The claimed count must agree with the rows expected for the case.
        EXPECT_EQ(menu->query_result(), c.result);
        EXPECT_EQ(render(menu->entries()), c.expected);
    }
}

TEST_F(MenuTest, TheMenuClaimsOnlyIdsItHasRoomFor) {
    // An inclusive id range, from first to last, passed straight to the session.
    struct range_case {
        com::UINT first, last;
        bool filled;
    };
    // Ten ids are needed. The range 100..100 holds one id, 100..108 holds nine, and 100..99 is
    // inverted. 0xFFFFFFF8..0xFFFFFFFF holds eight, so only 100..109 fills the menu.
    const range_case cases[] = {
        {100, 100, false}, {100, 99, false},
        {100, 108, false},                                     // room for nine ids, ten are needed (offsets 0..9)
        {100, 109, true},  {0xFFFFFFF8u, 0xFFFFFFFFu, false},  // no wrap-around past the top
    };
    for (const auto& c : cases) {
        // The last id differs in each case, so it names the case in a failure.
        SCOPED_TRACE(c.last);
        std::string why;
        // Opened directly, not through the fixture, so first and last can be chosen. why explains
        // a missing session.
        auto menu =
            host::menu_session::open(host::kind_files, {wide(file("a.txt"))}, com::CMF_NORMAL, why, c.first, c.last);
        ASSERT_NE(menu, nullptr) << why;
        // A range that is too small still yields a session, but one that claims nothing and holds
        // no entries.
        if (!c.filled) {
            EXPECT_EQ(menu->query_result(), 0);
            EXPECT_TRUE(menu->entries().empty());
            continue;
        }
        EXPECT_EQ(menu->query_result(), 10);
        // Both bounds start at the opposite end, so the first item's id moves each of them.
        com::UINT highest = 0, lowest = 0xFFFFFFFFu;
        // Walks children recursively so ids inside the options submenu count too. Entries that are
        // not items are skipped, but their children are still walked.
        std::function<void(const std::vector<host::menu_entry>&)> walk = [&](const auto& entries) {
            for (const auto& e : entries) {
                if (e.kind == host::menu_entry::type::item) {
                    highest = std::max(highest, e.id);
                    lowest = std::min(lowest, e.id);
                }
                walk(e.children);
            }
        };
        walk(menu->entries());
        EXPECT_GE(lowest, c.first);
        EXPECT_LE(highest, c.last);
        // For 100..109 the top id is 109, so the ten ids fill the range exactly.
        EXPECT_EQ(highest, c.first + 9);
    }
}

// A window with a fixed rectangle, passed to invoke so the launch can carry that window's centre.
class fixed_window : public com::IWindow {
public:
    explicit fixed_window(com::RECT r) : r_(r) {}
    // Always copies the stored rectangle and reports success.
    com::BOOL GetWindowRect(com::RECT* rect) override {
        *rect = r_;
        return 1;
    }

private:
    com::RECT r_;
};

TEST_F(MenuTest, EveryCommandStartsWhatItNames) {
    // kdura is expected beside the library, in the library's own folder.
    const std::string kdura_path = library_folder() + "kdura";
    const std::string site = KD_WEB_SITE;
    struct command_case {
        const char* label;
        int kind;
        std::vector<std::string> paths;
        bool elevated;
        std::string program;
        std::vector<std::string> page;  // the opener's words
        std::uint32_t code;
        // Whether the payload must give back the selection. Only the wipe and free-space commands
        // carry it.
        bool with_paths;
    };
    // Codes run 1 for wiping files, 2 a drive, 3 free space, 4 the swapfile, 5 settings and 6
    // about. Run as Administrator starts kdura elevated with no code. The two page commands start
    // the desktop opener with the page address as their only word.
    const command_case cases[] = {
        {"Wipe File", host::kind_files, {file("a.txt")}, false, kdura_path, {}, 1, true},
        {"Wipe Files", host::kind_files, {file("a.txt"), file("dir")}, false, kdura_path, {}, 1, true},
        {"Wipe Drive", host::kind_drives, {"/media/usb"}, false, kdura_path, {}, 2, true},
        {"Clean Free Space", host::kind_drives, {"/sys-disk"}, false, kdura_path, {}, 3, true},
        {"Run as Administrator", host::kind_files, {file("a.txt")}, true, kdura_path, {}, 0, false},
        {"Clear Windows Swapfile", host::kind_background, {}, false, kdura_path, {}, 4, false},
        {"Settings", host::kind_files, {file("a.txt")}, false, kdura_path, {}, 5, false},
        {"About Klendura", host::kind_drives, {"/media/usb"}, false, kdura_path, {}, 6, false},
        {"Online Help", host::kind_background, {}, false, "/usr/bin/xdg-open", {site + "/user_guide.html"}, 0, false},
        {"Check for Updates",
         host::kind_files,
         {file("b.txt")},
         false,
         "/usr/bin/xdg-open",
         {site + "/updates/kdura_402800.html"},
         0,
         false},
    };
    struct window_case {
        std::optional<com::RECT> rect;
        std::int32_t x, y;  // the centre, halves truncated toward zero
    };
    // Worked centres: (-101 + 200) / 2 = 49 and (10 + 31) / 2 = 20; (-301 + 100) / 2 = -100 and
    // (-10 + -1) / 2 = -5. Without a window the launch carries no centre.
    const window_case windows[] = {
        {std::nullopt, 0, 0},
        {com::RECT{-101, 10, 200, 31}, 49, 20},
        {com::RECT{-301, -10, 100, -1}, -100, -5},
    };
    for (const auto& c : cases) {
        for (const auto& w : windows) {
            SCOPED_TRACE(std::string(c.label) + (w.rect ? " with a window" : " without a window"));
            // A fresh menu for each command and window pair, so each invoke starts from its own
            // session.
            auto menu = open_menu(c.kind, c.paths);
            ASSERT_NE(menu, nullptr);
            // An id of 0 is taken as the label not being found.
            const com::UINT id = id_of(menu->entries(), c.label);
            ASSERT_NE(id, 0u);
            std::optional<fixed_window> window;
            // The window exists only when the case has a rectangle; otherwise invoke receives a
            // null window.
            if (w.rect) window.emplace(*w.rect);
            EXPECT_EQ(menu->invoke(id, window ? &*window : nullptr), com::S_OK);
            auto launches = starter_.take(1);
            ASSERT_EQ(launches.size(), 1u);
            const launch& l = launches[0];
            EXPECT_EQ(l.program, c.program);
            EXPECT_EQ(l.elevated, c.elevated);
            // Page commands have no command code or payload to check, so the case ends here.
            if (!c.page.empty()) {
                EXPECT_EQ(l.args, c.page);  // one word: nothing in it is read as an option or a command
                continue;
            }
            EXPECT_EQ(l.code, c.code);
            // A start without a command code carries no "-cmd" at all.
            EXPECT_EQ(std::count(l.args.begin(), l.args.end(), "-cmd"), c.code != 0 ? 1 : 0);
            std::vector<wstring> expected_paths;
            if (c.with_paths)
                for (const auto& p : c.paths) expected_paths.push_back(wide(p));
            // The payload's path list splits back into the selection, in order, or into nothing
            // for commands without paths.
            EXPECT_EQ(kdura::split_path_list(l.payload.data), expected_paths);
            // The centre flag is set exactly when a window was passed.
            EXPECT_EQ(l.payload.centre, w.rect.has_value());
            if (w.rect) {
                EXPECT_EQ(l.payload.x, w.x);
                EXPECT_EQ(l.payload.y, w.y);
            }
        }
    }
}

TEST_F(MenuTest, CommandsThatAreNotOursStartNothing) {
    auto menu = open_menu(host::kind_files, {file("a.txt")});
    ASSERT_NE(menu, nullptr);
    void* object = nullptr;
    // The menu object behind the session, through the library's own class.
    com::CLSID files{};
    // The class named by index 1, parsed from its text form, is asked for its factory and then for
    // a context menu.
    ASSERT_TRUE(com::parse_guid(kdura::shellext_class_id(1), files));
    ASSERT_EQ(library_->get_class_object(files, com::IID_IClassFactory, &object), com::S_OK);
    auto* factory = static_cast<com::IClassFactory*>(object);
    ASSERT_EQ(factory->CreateInstance(nullptr, com::IID_IContextMenu, &object), com::S_OK);
    // The factory is no longer needed once the instance exists.
    factory->Release();
    auto* cm = static_cast<com::IContextMenu*>(object);

    com::CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.lpVerb = "open";  // a verb text
    // A verb text is refused, and so is a null info block.
    EXPECT_EQ(cm->InvokeCommand(&info), com::E_FAIL);
    EXPECT_EQ(cm->InvokeCommand(nullptr), com::E_FAIL);
    // On this instance, whose menu was never filled, every offset is refused here, even 0. Offsets
    // 10 and 0xFFFF also lie past the ten offsets 0..9.
    for (com::UINT offset : {0u, 10u, 0xFFFFu}) {
        info.lpVerb = com::verb_of_offset(offset);
        EXPECT_EQ(cm->InvokeCommand(&info), com::E_FAIL) << offset;
    }
    cm->Release();
    EXPECT_EQ(menu->invoke(1), com::E_FAIL);  // the host's first id is offset 0
    // None of the refused commands may have reached the starter.
    EXPECT_TRUE(starter_.take().empty());
}

TEST_F(MenuTest, LongSelectionsTravelInAPayloadFileThatTheReceiverReadsBack) {
    std::vector<std::string> paths;
    std::size_t units = 0;
    // Grows the selection until it passes 512 UTF-16 units, counting one more unit per path.
    // Spaces and accented letters check that names survive the trip intact.
    for (int i = 0; units <= 512; ++i) {
        paths.push_back(file("a file with spaces and ümlauts " + std::to_string(i) + ".txt"));
        units += wide(paths.back()).size() + 1;
    }
    auto menu = open_menu(host::kind_files, paths);
    ASSERT_NE(menu, nullptr);
    // Several files are selected, so the label is the plural one.
    EXPECT_EQ(menu->invoke(id_of(menu->entries(), "Wipe Files")), com::S_OK);
    auto launches = starter_.take();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_TRUE(launches[0].payload_file);
    EXPECT_EQ(launches[0].code, 1u);
    std::vector<wstring> expected;
    for (const auto& p : paths) expected.push_back(wide(p));
    EXPECT_EQ(kdura::split_path_list(launches[0].payload.data), expected);
    // The receiver deleted it after reading.
    for (const auto& name : kdtest::list_names(runtime_.path())) EXPECT_EQ(name.rfind("tfn_", 0), std::string::npos);

}

// Every user of the machine can read a program's command line: a selection,
// however short, never appears on it.
TEST_F(MenuTest, NoPathOfASelectionIsOnTheStartedProgramsCommandLine) {
    // A short path; the word "secret" is then searched for in every argument.
    const std::string secret = file("my secret plan.txt");
    auto menu = open_menu(host::kind_files, {secret});
    EXPECT_EQ(menu->invoke(id_of(menu->entries(), "Wipe File")), com::S_OK);
    auto launches = starter_.take();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_TRUE(launches[0].payload_file);
    // Neither the path nor a -data switch may appear; the selection arrives through the payload
    // file.
    for (const auto& word : launches[0].args) {
        EXPECT_EQ(word.find("secret"), std::string::npos) << word;
        EXPECT_NE(word, "-data");
    }
    EXPECT_EQ(kdura::split_path_list(launches[0].payload.data), std::vector<wstring>{wide(secret)});
}

TEST_F(MenuTest, ASelectionThatCannotBeHandedOverStartsNothingAndFails) {
    // Over the largest payload a receiver reads: it cannot be written.
    std::vector<std::string> paths;
    // Each path is a slash, 4000 'n' and its index. units counts narrow bytes plus one, and
    // doubled gives two-byte units, so the loop stops just past payload_byte_limit.
    const std::string name(4000, 'n');
    std::size_t units = 0;
    while (units * 2 <= kdura::payload_byte_limit) {
        paths.push_back("/" + name + std::to_string(paths.size()));
        units += paths.back().size() + 1;
    }
    auto menu = open_menu(host::kind_files, paths);
    ASSERT_NE(menu, nullptr);
    // The oversized selection fails before any start, and nothing is left in the runtime folder.
    EXPECT_EQ(menu->invoke(id_of(menu->entries(), "Wipe Files")), com::E_FAIL);
    EXPECT_TRUE(starter_.take().empty());
    EXPECT_TRUE(kdtest::list_names(runtime_.path()).empty());

    // A start that the system refuses is a failure too, and leaves no payload behind.
    starter_.set_accept(false);
    menu = open_menu(host::kind_files, {file("a.txt")});
    EXPECT_EQ(menu->invoke(id_of(menu->entries(), "Wipe File")), com::E_FAIL);
    EXPECT_EQ(starter_.take().size(), 1u);
    // Forty copies of a long name make a larger payload. After the refusal the runtime folder must
    // be empty again.
    std::vector<std::string> long_list(40, file("a rather long name for a file to be wiped.txt"));
    menu = open_menu(host::kind_files, long_list);
    EXPECT_EQ(menu->invoke(id_of(menu->entries(), "Wipe Files")), com::E_FAIL);
    EXPECT_EQ(starter_.take().size(), 1u);
    EXPECT_TRUE(kdtest::list_names(runtime_.path()).empty());
    menu = open_menu(host::kind_background, {});
    // A page command that is refused fails the same way.
    EXPECT_EQ(menu->invoke(id_of(menu->entries(), "Online Help")), com::E_FAIL);
    EXPECT_EQ(starter_.take().size(), 1u);
}

TEST_F(MenuTest, APayloadOnAFullDiskStartsNothingAndFails) {
    // Mounting a tmpfs needs root and private mounts; without either, the test is skipped.
    if (!kdtest::is_root()) GTEST_SKIP() << "needs root for a private tmpfs mount";
    std::string why;
    if (!kdtest::private_mounts(why)) KD_FIXTURE_SKIP(why);
    kdtest::temp_dir full;
    // A 64 KiB tmpfs over a fresh folder, open to its owner only.
    ASSERT_TRUE(kdtest::mount_tmpfs(full.path(), 64 * 1024, why)) << why;
    ASSERT_EQ(chmod(full.path().c_str(), 0700), 0);
    // Fill it to the last byte.
    std::vector<std::uint8_t> block(4096, 0xAA);
    int files = 0;
    // Writes 4096-byte filler blocks until a write throws; files counts the blocks written.
    for (;; ++files) {
        try {
            kdtest::write_file(full / ("fill" + std::to_string(files)), block);
        } catch (const std::exception&) {
            break;
        }
    }
    // At least two blocks must exist so that fill0 and fill1 can be removed later.
    ASSERT_GT(files, 1);
    // The runtime directory points at the full disk for the rest of the test, and that is where
    // the payload file is looked for.
    kdtest::scoped_env runtime("XDG_RUNTIME_DIR", full.path());
    std::vector<std::string> paths(40, file("a rather long name for a file to be wiped.txt"));
    auto menu = open_menu(host::kind_files, paths);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->invoke(id_of(menu->entries(), "Wipe Files")), com::E_FAIL);
    EXPECT_TRUE(starter_.take().empty());
    // No partly written payload file, with its tfn_ prefix, may remain.
    for (const auto& name : kdtest::list_names(full.path())) EXPECT_EQ(name.rfind("tfn_", 0), std::string::npos);

    // With room again the same command goes through.
    ASSERT_EQ(unlink((full / "fill0").c_str()), 0);
    // Freeing two 4096-byte blocks makes room for the forty-path payload.
    ASSERT_EQ(unlink((full / "fill1").c_str()), 0);
    // The same menu is invoked again, so a failed command leaves the session usable.
    EXPECT_EQ(menu->invoke(id_of(menu->entries(), "Wipe Files")), com::S_OK);
    auto launches = starter_.take();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_TRUE(launches[0].payload_file);
    EXPECT_EQ(kdura::split_path_list(launches[0].payload.data).size(), paths.size());
}

TEST_F(MenuTest, HelpTextsAndValidation) {
    com::CLSID files{};
    ASSERT_TRUE(com::parse_guid(kdura::shellext_class_id(1), files));
    void* object = nullptr;
    ASSERT_EQ(library_->get_class_object(files, com::IID_IClassFactory, &object), com::S_OK);
    auto* factory = static_cast<com::IClassFactory*>(object);
    ASSERT_EQ(factory->CreateInstance(nullptr, com::IID_IContextMenu, &object), com::S_OK);
    factory->Release();
    auto* cm = static_cast<com::IContextMenu*>(object);

    // Offsets 1 to 9 each have a help text; offsets 0 and 10 are checked after the loop.
    const std::pair<com::UINT_PTR, std::string> texts[] = {
        {1, "Wipe Files"},
        {2, "Wipe Drive"},
        {3, "Clean Free Space"},
        {4, "Run as Administrator"},
        {5, "Clear Windows Swapfile"},
        {6, "Klendura Options"},
        {7, "Online Help"},
        {8, "Check for Updates"},
        {9, "About Klendura"},
    };
    char16_t buffer[64];
    for (const auto& [id, text] : texts) {
        SCOPED_TRACE(text);
        // Filled with '#' so that a missing end mark would show in the text read back.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        ASSERT_EQ(cm->GetCommandString(id, com::GCS_HELPTEXTW, nullptr, reinterpret_cast<char*>(buffer), 64),
                  com::S_OK);
        EXPECT_EQ(narrow(buffer), text);
        // Room for the text but not its end mark: nothing is cut short.
        const auto exact = static_cast<com::UINT>(wide(text).size());
        EXPECT_EQ(cm->GetCommandString(id, com::GCS_HELPTEXTW, nullptr, reinterpret_cast<char*>(buffer), exact),
                  com::E_FAIL);
        EXPECT_EQ(cm->GetCommandString(id, com::GCS_HELPTEXTW, nullptr, reinterpret_cast<char*>(buffer), exact + 1),
                  com::S_OK);
        // Asking for a verb string fails for every listed offset.
        EXPECT_EQ(cm->GetCommandString(id, com::GCS_VERBW, nullptr, reinterpret_cast<char*>(buffer), 64), com::E_FAIL);
        // Validation needs no buffer and accepts every listed offset.
        EXPECT_EQ(cm->GetCommandString(id, com::GCS_VALIDATEW, nullptr, nullptr, 0), com::S_OK);
    }
    // Offset 0 validates to S_FALSE and has no help text; offset 10 lies past the list.
    EXPECT_EQ(cm->GetCommandString(0, com::GCS_VALIDATEW, nullptr, nullptr, 0), com::S_FALSE);
    EXPECT_EQ(cm->GetCommandString(10, com::GCS_HELPTEXTW, nullptr, reinterpret_cast<char*>(buffer), 64), com::E_FAIL);
    EXPECT_EQ(cm->GetCommandString(0, com::GCS_HELPTEXTW, nullptr, reinterpret_cast<char*>(buffer), 64), com::E_FAIL);
    cm->Release();
}

}  // namespace
}  // namespace kdshell_test

namespace kdshell_test {
namespace {

// What a library could change of the process that loaded it.
struct process_state {
    std::string status;  // SigBlk, SigIgn, SigCgt and Umask of /proc/self/status
    std::string cwd;
    // The defaulted comparison checks both the status lines and the working directory.
    bool operator==(const process_state&) const = default;
};

// Collects the four status lines that a library could change, in file order, plus the working
// directory.
process_state state_now() {
    process_state s;
    std::istringstream lines(kdtest::read_text("/proc/self/status"));
    for (std::string line; std::getline(lines, line);)
        for (const char* key : {"SigBlk:", "SigIgn:", "SigCgt:", "Umask:"})
            if (line.rfind(key, 0) == 0) s.status += line + "\n";
    char buffer[4096];
    // An empty cwd records a getcwd failure.
    s.cwd = ::getcwd(buffer, sizeof buffer) ? buffer : "";
    return s;
}

TEST_F(MenuTest, AMenuAndALongHandOverLeaveTheHostProcessAsItWas) {
    ::signal(SIGXFSZ, SIG_DFL);
    const process_state before = state_now();
    // The status lines must have been read at all.
    ASSERT_NE(before.status.find("SigIgn:"), std::string::npos);
    std::vector<std::string> paths(40, file("a rather long name for a file to be wiped.txt"));
    auto menu = open_menu(host::kind_files, paths);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->invoke(id_of(menu->entries(), "Wipe Files")), com::S_OK);
    auto launches = starter_.take();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_TRUE(launches[0].payload_file);
    // The session is dropped before the second snapshot, so anything it changes on teardown is
    // counted too.
    menu.reset();
    EXPECT_EQ(state_now(), before);
}

// "Run as Administrator" waits for the user's authentication: the command
// comes back to the file manager at once, and the outcome still reaches the
// extension, which keeps itself loaded until then.
TEST_F(MenuTest, TheElevatedStartNeverHoldsTheFileManager) {
    // The elevated start is held, and it is refused once released.
    starter_.hold_elevated();
    starter_.set_accept(false);
    auto menu = open_menu(host::kind_files, {file("a.txt")});
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->invoke(id_of(menu->entries(), "Run as Administrator")), com::S_OK);
    ASSERT_TRUE(starter_.held());
    EXPECT_TRUE(starter_.take().empty()) << "the command waited for the authentication";
    menu.reset();
    // With the session gone, the library still refuses to unload while the start is pending, and
    // it has told the user nothing yet.
    EXPECT_EQ(library_->can_unload_now(), com::S_FALSE);
    EXPECT_TRUE(told_texts::take().empty());

    // Releasing lets the refused start finish. The loop polls up to 2000 times 10 ms, about 20
    // seconds, for the library to allow unloading.
    starter_.release();
    const auto launches = starter_.take(1);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_TRUE(launches[0].elevated);
    for (int i = 0; i < 2000 && library_->can_unload_now() != com::S_OK; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(library_->can_unload_now(), com::S_OK);
    // There is no kdura in the library's folder: the user hears of it.
    EXPECT_EQ(told_texts::take(), std::vector<wstring>{u"Klendura could not be started."});
}

TEST_F(MenuTest, ACommandThatCannotStartKduraTellsTheUser) {
    // The system's own starter, and no kdura in the library's folder.
    ASSERT_FALSE(kdtest::exists_nofollow(library_folder() + "kdura"));
    // Clearing the hook and calling setup_ again applies to the menus opened after it.
    hooks_.starter = nullptr;
    setup_(&hooks_);
    for (const char* label : {"Wipe File", "Settings", "About Klendura"}) {
        SCOPED_TRACE(label);
        auto menu = open_menu(host::kind_files, {file("a.txt")});
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->invoke(id_of(menu->entries(), label)), com::E_FAIL);
        EXPECT_EQ(told_texts::take(), std::vector<wstring>{u"Klendura could not be started."});
        EXPECT_TRUE(kdtest::list_names(runtime_.path()).empty()) << "no payload file is left";
    }
    // In the menu's language.
    ASSERT_TRUE(kdura::shellext_set_langcode(u"fr"));
    auto menu = open_menu(host::kind_files, {file("a.txt"), file("b.txt")});
    ASSERT_NE(menu, nullptr);
    // "Purge fichiers" is the French label for several files, so two are selected.
    EXPECT_EQ(menu->invoke(id_of(menu->entries(), "Purge fichiers")), com::E_FAIL);
    EXPECT_EQ(told_texts::take(), std::vector<wstring>{u"Impossible de démarrer Klendura."});
    // English is stored again so that later cases start from it.
    ASSERT_TRUE(kdura::shellext_set_langcode(u"en"));

    // What started is not told, and neither is a page that opened.
    hooks_.starter = &starter_;
    // The recording starter is put back for the rest of the test.
    setup_(&hooks_);
    menu = open_menu(host::kind_files, {file("a.txt")});
    EXPECT_EQ(menu->invoke(id_of(menu->entries(), "Wipe File")), com::S_OK);
    EXPECT_EQ(menu->invoke(id_of(menu->entries(), "Online Help")), com::S_OK);
    EXPECT_EQ(starter_.take(2).size(), 2u);
    // Waiting until the starter is idle lets any late notice arrive before the check.
    starter_.wait_idle();
    EXPECT_TRUE(told_texts::take().empty());
}

// Online Help and Check for Updates open their page through the desktop's
// opener. A page that did not open (no opener at all, or one that ended with
// a failure: it found no browser) is told in a notice with its address, in
// the menu's language. One that opened, or that still runs at the bound (a
// browser inside the opener), tells nothing; the opener's end is still
// waited for, so that the file manager keeps no zombie.
TEST_F(MenuTest, APageThatDidNotOpenIsToldWithItsAddressInTheMenusLanguage) {
    const std::string help_page = help_page_address(), update_page = update_page_address();
    const auto& languages = page_notice_languages();
    // Each row gives whether the opener runs, how its bounded wait ends and its exit code then,
    // whether a notice is told, invoke's result, and the waits recorded.
    const struct {
        const char* what;
        bool runs;  // false: the opener cannot run (/usr/bin/xdg-open missing)
        int ended;  // then its end, as waited for up to the bound
        int exit_code;
        bool told;
        com::HRESULT result;
        std::vector<int> waits;  // the opener's, by their timeouts
    } ends[] = {
        {"opened", true, 1, 0, false, com::S_OK, {kdura::page_open_bound_ms}},
        {"a browser runs inside the opener", true, 0, -1, false, com::S_OK, {kdura::page_open_bound_ms, -1}},
        {"no browser: the opener's exit status 3", true, 1, 3, true, com::S_OK, {kdura::page_open_bound_ms}},
        {"the opener ended by a signal", true, 1, 128 + SIGKILL, true, com::S_OK, {kdura::page_open_bound_ms}},
        {"no opener", false, 0, 0, true, com::E_FAIL, {}},
    };
    // Every language, both page commands and every kind of end; the menu is rebuilt each time so
    // each invoke is checked on its own.
    for (const auto& l : languages) {
        ASSERT_TRUE(kdura::shellext_set_langcode(l.code));
        for (const bool help : {true, false}) {
            const std::string label = help ? l.help : l.update;
            const std::string page = help ? help_page : update_page;
            for (const auto& e : ends) {
                SCOPED_TRACE(label + ", " + e.what);
                starter_.set_accept(e.runs);
                starter_.set_run_end(e.ended, e.exit_code);
                auto menu = open_menu(host::kind_background, {});
                ASSERT_NE(menu, nullptr);
                EXPECT_EQ(menu->invoke(id_of(menu->entries(), label)), e.result);
                const auto launches = starter_.take(1);
                ASSERT_EQ(launches.size(), 1u);
                EXPECT_EQ(launches[0].program, "/usr/bin/xdg-open");
                EXPECT_EQ(launches[0].args, std::vector<std::string>{page});
                if (e.told) {
                    const auto told = told_texts::take(1);
                    ASSERT_EQ(told.size(), 1u) << "nothing was told";
                    // The notice is the language's prefix followed directly by the page address.
                    EXPECT_EQ(narrow(told[0]), (help ? l.help_told : l.update_told) + page);
                }
                if (e.runs) {
                    EXPECT_EQ(starter_.last_run_waits(), e.waits);
                }
                // Dropping the menu and waiting for the starter to go idle lets a second, late
                // notice arrive before the final check.
                menu.reset();
                starter_.wait_idle();
                EXPECT_TRUE(told_texts::take().empty()) << "told more than once, or a page that opened";
            }
        }
    }
    // English is stored again for the tests that follow.
    ASSERT_TRUE(kdura::shellext_set_langcode(u"en"));
}

}  // namespace
}  // namespace kdshell_test
