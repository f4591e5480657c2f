// Pictures of every window, in English, Spanish and French, under <build>/screens/.
#include <functional>

#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>
#include <QTest>

#include <kdtest/files.h>
#include <kdtest/temp_dir.h>
#include <corvo/path.h>
#include <kdura/texts.h>
#include <sysint/request.h>

#include "about_window.h"
#include "app_manager_peer.h"
#include "main_window.h"
#include "log_window.h"
#include "settings_window.h"
#include "screenshots.h"
#include "window_test_support.h"

namespace kdura {
namespace {

// Writes the window as <name>_<language>.png and checks the picture holds something.
void picture(QWidget& window, const QString& name) {
    // The picture's name ends with the code of the language in use, so each language run writes
    // its own file, for example window_about_fr.png while French is selected.
    const QString path =
        kdapptest::save_screenshot(window, name + QLatin1Char('_') + QString::fromStdU16String(current_language()));
    // An empty path means no file was written, so the test stops before trying to load it.
    ASSERT_FALSE(path.isEmpty());
    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    // The saved image is in device pixels, so the expected size is the window's logical size times
    // its pixel ratio: at ratio 2, a 400x300 window gives an 800x600 picture.
    EXPECT_EQ(image.size(), window.size() * window.devicePixelRatio());
}

// A fixture parameterised by language, so each TEST_P below runs once for every language that
// kdapptest::languages() yields.
class WindowScreens : public kdapptest::each_language {};

TEST_P(WindowScreens, MainFull) {
    // Started with only the program's own word and no paths, so the window has no job and is
    // pictured as the full main window.
    started_window window({u"kdura"});
    picture(*window.get(), QStringLiteral("window_main_full"));
}

TEST_P(WindowScreens, MainCompactWithAJob) {
    kdtest::temp_dir folder;
    kdtest::write_text(folder / "report.txt", "a report");
    kdtest::write_text(folder / "notes.txt", "some notes");
    // Both files go into one joined path list, so a single request carries the two-path job that
    // the compact window shows.
    started_window window(request_words(1, join_path_list({corvo::to_wide_default(folder / "report.txt"),
                                                           corvo::to_wide_default(folder / "notes.txt")})));
    // The analysis ends, and the job waits for the user's start.
    QPushButton* wipe = window->findChild<QPushButton*>(QStringLiteral("wipe_btn"));
    ASSERT_NE(wipe, nullptr);
    window->show();
    // The wipe button enables only once the analysis is done; the test waits up to 20 seconds for
    // it, so the picture never shows a half-finished analysis.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wipe->isEnabled(); }, 20000));
    picture(*window.get(), QStringLiteral("window_main_compact"));
}

TEST_P(WindowScreens, About) {
    AboutWindow window(nullptr, 96);
    picture(window, QStringLiteral("window_about"));
}

TEST_P(WindowScreens, Settings) {
    SettingsWindow dialog;
    picture(dialog, QStringLiteral("window_settings"));
}

TEST_P(WindowScreens, LogWithAJob) {
    // Log saving is turned off before the log window is made, so the job written below is only
    // shown.
    main_settings().set_save_log(false);
    LogWindow window;
    window.begin_job();
    // A small job's log as the engine writes it.
    const QString separator(45, QLatin1Char('-'));
    window.append_text(
        separator + QStringLiteral("\nJOB TYPE: Wipe File(s)\nLOCATION: /home/user/Documents\n") + separator +
        QStringLiteral("\n\nANALYZING PATHS...\nFile: /home/user/Documents/report.odt\n"
                       "Dir: /home/user/Documents/old letters\n\nAnalysis Complete\nTotal Paths: 2\n"
                       "Files: 3\nDirectories: 1\nInaccessible: 0\nApprox Size: 50.3 KB\n\n"
                       "STARTING WIPE...\nOverwrite Scheme: Random Data (1 pass)\n"
                       "Start Time: 06/05/2024 10:11:12\n\n"
                       "Wiping: /home/user/Documents/report.odt\n"
                       "Wiping: /home/user/Documents/old letters\n\nREMOVING PATHS...\n"
                       "Removing: /home/user/Documents/old letters\n"
                       "Removing: /home/user/Documents/report.odt\n\nTOTALS\nTotal Wiped: 3\n"
                       "Total Fails: 0\n\n") +
        separator + QStringLiteral("\nFINISHED: All Done OK\nFinish Time: 06/05/2024 10:11:13\n") + separator);
    picture(window, QStringLiteral("window_log"));
}

// Each instance is named by language_name, so a failure's name shows which language produced it.
INSTANTIATE_TEST_SUITE_P(Languages, WindowScreens, kdapptest::languages(), kdapptest::language_name);

}  // namespace
}  // namespace kdura
