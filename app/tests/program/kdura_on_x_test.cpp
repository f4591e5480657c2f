// The real kdura on a real X server: it starts, its window appears where it
// was asked to, it tells when a page of the web site cannot be opened, and it
// ends cleanly when the window is closed.
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <kdtest/child.h>
#include <kdtest/files.h>
#include <kdtest/temp_dir.h>
#include <kdtest/skip.h>
#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>
#include <sysint/request.h>

#include "screenshots.h"
#include "web_pages.h"
#include "x_message_box.h"
#include "x_server.h"
#include "build_paths.h"

namespace {

class KduraOnX : public testing::Test {
protected:
    void SetUp() override {
        const std::string missing = kdapptest::x_server::missing_tools();
        if (!missing.empty()) KD_FIXTURE_SKIP("no X test here: " << missing);
        std::string why;
        ASSERT_TRUE(x_.start(why, 120000, screen_)) << why;
    }

    std::string screen_ = "1280x1024";

    // Starts kdura with the words after its name, on this server, with a
    // configuration of its own and the extra environment.
    void start_kdura(const std::vector<std::string>& words,
                     const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {}) {
        kdtest::child_options options;
        options.env = x_.client_env(home_.path());
        options.env.insert(options.env.end(), env.begin(), env.end());
        options.output_path = home_ / "kdura.log";
        std::vector<std::string> argv{KD_BINARY_DIR "/bin/kdura"};
        argv.insert(argv.end(), words.begin(), words.end());
        std::string why;
        ASSERT_TRUE(kdura_.start(argv, options, why)) << why;
    }

    kdapptest::x_window wait_for_kdura_window() {
        const auto window = x_.wait_for_window("--class", "^kdura$");
        EXPECT_NE(window, 0u) << "no window of kdura appeared; its output:\n" << kdtest::read_text(home_ / "kdura.log");
        return window;
    }

    int exit_status() {
        int status = -1;
        EXPECT_TRUE(kdura_.wait(20000, status)) << "kdura did not end";
        return status;
    }

    kdapptest::x_server x_;
    kdtest::temp_dir home_;
    kdtest::child_process kdura_;
};

TEST_F(KduraOnX, ShowsItsMainWindowAndEndsWhenItIsClosed) {
    start_kdura({});
    const auto window = wait_for_kdura_window();
    ASSERT_NE(window, 0u);
    // Root counts as elevated, and says so in the title.
    EXPECT_EQ(x_.window_name(window), ::geteuid() == 0 ? "Klendura - Administrator" : "Klendura");
    ASSERT_TRUE(x_.close_window(window));
    EXPECT_EQ(exit_status(), 0) << kdtest::read_text(home_ / "kdura.log");
    // The settings it opened were saved on the way out, in its own folder.
    EXPECT_TRUE(kdtest::exists_nofollow(home_ / "config/Morrowfen/KDura Main.cfg"));
}

TEST_F(KduraOnX, PutsItsWindowOnTheRequestedCentre) {
    const corvo::wstring cent = kdura::encode_int_pair(500, 401);
    start_kdura({"-cmd", "4", "-cent", std::string(cent.begin(), cent.end())});
    const auto window = wait_for_kdura_window();
    ASSERT_NE(window, 0u);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(x_.window_geometry(window, x, y, w, h));
    EXPECT_EQ(x, 500 - w / 2);
    EXPECT_EQ(y, 401 - h / 2);
    x_.close_window(window);
    EXPECT_EQ(exit_status(), 0);
}

// Qt at twice the scale on a 1500x950 screen: a centre point counts device
// pixels, as the desktop does, and the window opens wholly on the screen.
struct centre_case {
    const char* what;
    int x, y;
    bool exact;  // the window's centre lies on the point
};
void PrintTo(const centre_case& c, std::ostream* out) { *out << c.what; }

class KduraScaledOnX : public KduraOnX, public testing::WithParamInterface<centre_case> {
protected:
    KduraScaledOnX() { screen_ = "1500x950"; }
};

TEST_P(KduraScaledOnX, PutsItsWindowWhollyOnTheScreenAroundTheRequestedPoint) {
    const centre_case& c = GetParam();
    const corvo::wstring cent = kdura::encode_int_pair(c.x, c.y);
    start_kdura({"-cmd", "4", "-cent", std::string(cent.begin(), cent.end())}, {{"QT_SCALE_FACTOR", "2"}});
    const auto window = wait_for_kdura_window();
    ASSERT_NE(window, 0u);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(x_.window_geometry(window, x, y, w, h));
    // Scaled: the window is larger than its 709x427 layout.
    EXPECT_GT(w, 1000);
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + w, 1500) << x << "+" << w;
    EXPECT_LE(y + h, 950) << y << "+" << h;
    if (c.exact) {
        EXPECT_NEAR(x + w / 2, c.x, 1);
        EXPECT_NEAR(y + h / 2, c.y, 1);
    }
    x_.close_window(window);
    EXPECT_EQ(exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Points, KduraScaledOnX,
                         testing::Values(centre_case{"ScreenCentre", 750, 475, true},
                                         centre_case{"NearTheBottomRightCorner", 1450, 900, false},
                                         centre_case{"OffTheScreen", -4000, 3000, false}),
                         [](const testing::TestParamInfo<centre_case>& info) { return std::string(info.param.what); });

TEST_F(KduraOnX, TheAboutWindowAloneEndsTheProgramOnEscapeFromTheKeyboard) {
    start_kdura({"-cmd", "6"});
    const auto window = wait_for_kdura_window();
    ASSERT_NE(window, 0u);
    // Real key events through the server, to the window that has the focus.
    ASSERT_EQ(x_.xdotool({"windowfocus", "--sync", std::to_string(window)}), 0);
    ASSERT_EQ(x_.xdotool({"key", "Escape"}), 0);
    EXPECT_EQ(exit_status(), 0);
}

// The desktop's page opener is installed and no browser is: the opener
// runs, finds nothing to open the page with and fails. Help (F1), "Check
// for Updates" and the About window's link to the site each say so in a box
// that gives the page's address, in the language shown.
enum class web_page { help, update, site };
struct page_case {
    const char* what;
    const char* language;
    std::vector<std::string> keys;  // typed in the main window; none: the About window alone, its link clicked
    web_page page;
};
void PrintTo(const page_case& c, std::ostream* out) {
    *out << c.what;
}

// What a box that tells a page did not open holds: the page's address and
// the keys of its title and text.
struct told_type {
    QString address;
    const char16_t* title;
    const char16_t* text;
};

// The middle of the pixels of a link's blue (#0000ff, and its edges) in a
// picture of a window; (-1, -1) when there are none.
QPoint blue_text(const QImage& picture) {
    QRect seen;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor colour = picture.pixelColor(x, y);
            if (colour.blue() > 200 && colour.red() < 80 && colour.green() < 80) seen |= QRect(x, y, 1, 1);
        }
    return seen.isNull() ? QPoint(-1, -1) : seen.center();
}

class KduraWithoutABrowser : public KduraOnX, public testing::WithParamInterface<page_case> {
protected:
    // A folder for PATH with the opener and the tools it runs, and nothing
    // else: no browser, no desktop's own opener, no xdg-mime (whose desktop
    // files could name a browser by its full path).
    std::string opener_only_path() {
        const std::string bin = home_ / "bin";
        EXPECT_EQ(::mkdir(bin.c_str(), 0700), 0);
        for (const char* tool : {"xdg-open", "grep", "egrep", "sed", "uname"}) {
            std::string found;
            for (const char* dir : {"/usr/bin/", "/bin/"})
                if (found.empty() && ::access((std::string(dir) + tool).c_str(), X_OK) == 0)
                    found = dir + std::string(tool);
            EXPECT_FALSE(found.empty()) << tool;
            EXPECT_EQ(::symlink(found.c_str(), (bin + "/" + tool).c_str()), 0) << tool;
        }
        return bin;
    }
};

TEST_P(KduraWithoutABrowser, TellsThePagesAddressInTheLanguageShown) {
    const page_case& c = GetParam();
    if (::access("/usr/bin/xdg-open", X_OK) != 0) KD_FIXTURE_SKIP("xdg-open is not installed (xdg-utils)");
    if (std::string(c.language) != "en") {
        const std::string folder = home_ / "config/Morrowfen";
        ASSERT_EQ(::mkdir((home_ / "config").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        kdtest::write_text(folder + "/KDura Main.cfg", std::string("LANGUAGE.str=") + c.language + "\n");
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> env{{"PATH", opener_only_path()}};
    // No browser named, no desktop whose own opener xdg-open would look for.
    for (const char* unset : {"BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                              "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "WAYLAND_DISPLAY"})
        env.emplace_back(unset, std::nullopt);
    const bool about = c.keys.empty();
    start_kdura(about ? std::vector<std::string>{"-cmd", "6"} : std::vector<std::string>{}, env);
    const auto window = wait_for_kdura_window();
    ASSERT_NE(window, 0u);

    // What the box must say, from the program's own table.
    static const bool loaded = kdura::load_texts(u"en");
    ASSERT_TRUE(loaded);
    kdura::select_language(corvo::wstring(c.language, c.language + std::char_traits<char>::length(c.language)));
    namespace keys = kdura::text_keys;
    const told_type told = c.page == web_page::help ? told_type{kdura::help_page_url().toString(),
                                                                keys::MAIN_MENU_ONLINE_HELP, keys::HELP_NO_BROWSER_MSG}
                           : c.page == web_page::update
                               ? told_type{kdura::update_page_url().toString(), keys::MAIN_MENU_LATEST_VERSION,
                                           keys::UPDATE_NO_BROWSER_MSG}
                               : told_type{kdura::web_site(), keys::ABOUT_WEBSITE_CAP, keys::WEBSITE_NO_BROWSER_MSG};
    const std::string title = kdura::to_qstring(kdura::tr(told.title)).toStdString();
    const std::string text = kdura::to_qstring(kdura::tr_tag(told.text, kdura::to_wstring(told.address))).toStdString();
    kdura::select_language(u"en");

    ASSERT_EQ(x_.xdotool({"windowfocus", "--sync", std::to_string(window)}), 0);
    for (const std::string& key : c.keys) ASSERT_EQ(x_.xdotool({"key", key}), 0) << key;
    if (about) {
        // The link is the window's blue text: a click on it, as the user's.
        const QPoint link = blue_text(kdapptest::settled_x_picture(x_.display(), window));
        ASSERT_GE(link.x(), 0) << "no link shows in the About window";
        ASSERT_EQ(x_.xdotool({"mousemove", "--window", std::to_string(window), std::to_string(link.x()),
                              std::to_string(link.y()), "click", "1"}),
                  0);
    }
    const auto box = x_.wait_for_window("--name", "^" + title + "$");
    ASSERT_NE(box, 0u) << "nothing was told; kdura said:\n" << kdtest::read_text(home_ / "kdura.log");
    const QImage picture = kdapptest::settled_x_picture(x_.display(), box);
    EXPECT_TRUE(picture.save(QDir(kdapptest::screens_folder())
                                 .filePath(QStringLiteral("x_no_browser_%1.png").arg(QString::fromLatin1(c.what)))));
    // The box's text as the user can copy it.
    EXPECT_EQ(kdapptest::message_box_text(x_, box), kdapptest::as_copied(text));

    ASSERT_EQ(x_.xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(x_.close_window(window));
    EXPECT_EQ(exit_status(), 0) << kdtest::read_text(home_ / "kdura.log");
}

const page_case pages[] = {
    {"HelpEn", "en", {"F1"}, web_page::help},
    {"HelpFr", "fr", {"F1"}, web_page::help},
    // The Help menu by its mnemonic, then its second item.
    {"UpdatesEn", "en", {"alt+h", "Down", "Return"}, web_page::update},
    {"UpdatesEs", "es", {"alt+y", "Down", "Return"}, web_page::update},
    {"SiteEn", "en", {}, web_page::site},
    {"SiteFr", "fr", {}, web_page::site},
};
INSTANTIATE_TEST_SUITE_P(Pages, KduraWithoutABrowser, testing::ValuesIn(pages),
                         [](const testing::TestParamInfo<page_case>& info) { return std::string(info.param.what); });

}  // namespace
