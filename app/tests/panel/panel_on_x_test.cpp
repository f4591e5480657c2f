// The real kdura on a real X server: started with a request for a folder of
// files, its "Start Wipe" pressed with the pointer through the server, the
// files gone; the window's pictures as the server shows them go to
// <build>/screens/.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <kdtest/child.h>
#include <kdtest/files.h>
#include <kdtest/process.h>
#include <kdtest/temp_dir.h>
#include <kdtest/skip.h>

#include "app_manager_peer.h"
#include "panel_support.h"
#include "screenshots.h"
#include "x_server.h"
#include "build_paths.h"

namespace kdura {
namespace {

class PanelOnX : public testing::Test {
protected:
    void SetUp() override {
        const std::string missing = kdapptest::x_server::missing_tools();
        if (!missing.empty()) KD_FIXTURE_SKIP("no X test here: " << missing);
        if (::access(program_.c_str(), X_OK) != 0) KD_FIXTURE_SKIP("kdura is not built: " << program_);
        english();
        plain_settings();
        AppManagerTestPeer::reset();
        std::string why;
        ASSERT_TRUE(x_.start(why)) << why;
    }
    void TearDown() override { AppManagerTestPeer::reset(); }

    void start_kdura(const std::vector<corvo::wstring>& words) {
        kdtest::child_options options;
        options.env = x_.client_env(home_.path());
        options.output_path = home_ / "kdura.log";
        std::vector<std::string> argv{program_};
        for (std::size_t i = 1; i < words.size(); ++i) argv.push_back(std::string(words[i].begin(), words[i].end()));
        std::string why;
        ASSERT_TRUE(kdura_.start(argv, options, why)) << why;
    }

    QImage settled(kdapptest::x_window window) { return kdapptest::settled_x_picture(x_.display(), window); }

    void save(const QImage& image, const char* name) {
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_TRUE(image.save(QDir(kdapptest::screens_folder()).filePath(QString::fromLatin1(name) + ".png")));
    }

    const std::string program_ = KD_BINARY_DIR "/bin/kdura";
    kdapptest::x_server x_;
    kdtest::temp_dir home_;
    kdtest::temp_dir work_;
    kdtest::child_process kdura_;
    fake_seams seams_;
};

TEST_F(PanelOnX, StartWipePressedWithThePointerWipesTheFolderOfTheRequest) {
    // The folder to wipe, and a twin of it for a replica of the window that
    // tells where the button is.
    std::vector<std::string> folders;
    for (const char* name : {"documents", "replica"}) {
        const std::string folder = work_ / name;
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        for (int i = 0; i < 20; ++i) make_file(folder + "/letter" + std::to_string(i) + ".txt", 40000);
        folders.push_back(folder);
    }
    QPoint button;
    {
        started_window replica(request_words(1, path_list({folders[1]})));
        auto* panel = replica->findChild<WiperWidget*>();
        ASSERT_NE(panel, nullptr);
        replica->show();
        ASSERT_TRUE(wait_until([&] { return WiperWidgetTestPeer(*panel).last_state() == state_waiting; }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        auto* wipe = child<QWidget>(*panel, "wipe_btn");
        button = wipe->mapTo(replica.get(), wipe->rect().center());
        // Closing it aborts its waiting job: the twin stays.
    }
    ASSERT_EQ(kdtest::list_names(folders[1]).size(), 20u);

    {
        // The request's payload file goes where kdura looks for it: its own private folder.
        const std::string runtime = home_ / "runtime";
        ::mkdir(runtime.c_str(), 0700);
        kdtest::scoped_env private_folder("XDG_RUNTIME_DIR", runtime);
        start_kdura(request_words(1, path_list({folders[0]})));
    }
    const auto window = x_.wait_for_window("--class", "^kdura$");
    ASSERT_NE(window, 0u) << kdtest::read_text(home_ / "kdura.log");
    save(settled(window), "x_panel_3_waiting");
    EXPECT_EQ(kdtest::list_names(folders[0]).size(), 20u);

    // Real pointer events through the server, on the button where the
    // replica has it. A press before the analysis ends finds it disabled;
    // press again until the job has run.
    const auto gone = [&] { return !kdtest::exists_nofollow(folders[0]); };
    for (int i = 0; i < 40 && !gone(); ++i) {
        ASSERT_EQ(x_.xdotool({"mousemove", "--window", std::to_string(window), std::to_string(button.x()),
                              std::to_string(button.y()), "click", "1"}),
                  0);
        wait_until(gone, 500);
    }
    EXPECT_TRUE(gone()) << "the folder is still there; kdura said:\n" << kdtest::read_text(home_ / "kdura.log");
    save(settled(window), "x_panel_7_finished");

    // The twin was never touched, and kdura ends when its window closes.
    EXPECT_EQ(kdtest::list_names(folders[1]).size(), 20u);
    ASSERT_TRUE(x_.close_window(window));
    int status = -1;
    EXPECT_TRUE(kdura_.wait(20000, status));
    EXPECT_EQ(status, 0) << kdtest::read_text(home_ / "kdura.log");
}

}  // namespace
}  // namespace kdura
