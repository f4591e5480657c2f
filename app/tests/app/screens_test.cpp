// Pictures of every window kdura opens at start, under <build>/screens/.
#include <gtest/gtest.h>

#include <QImage>

#include <sysint/request.h>

#include "app_manager_peer.h"
#include "screenshots.h"

namespace kdura {
namespace {

TEST(Screens, EveryStartWindowIsWrittenAsAPicture) {
    // Each entry names a picture and gives the request words that open its window, with code 1
    // also carrying a joined path list.
    const struct {
        const char* name;
        std::vector<corvo::wstring> arguments;
    } windows[] = {
        {"start_main_full", request_words(0)},
        {"start_main_compact", request_words(4)},
        {"start_main_compact_job", request_words(1, join_path_list({u"/home/u/a.txt", u"/home/u/b"}))},
        {"start_settings", request_words(5)},
        {"start_about", request_words(6)},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        started_window window(w.arguments);
        // save_screenshot returns the path of the picture it wrote, empty when nothing was
        // written.
        const QString path = kdapptest::save_screenshot(*window.get(), QString::fromLatin1(w.name));
        ASSERT_FALSE(path.isEmpty());
        const QImage picture(path);
        ASSERT_FALSE(picture.isNull());
        // The picture is in device pixels: a 400 by 300 window at ratio 2 must give 800 by 600.
        EXPECT_EQ(picture.size(), window->size() * window->devicePixelRatio());
        // Not a blank picture: the window says something.
        bool varied = false;
        // The scan stops at the first pixel unlike the top-left one, so a picture of one colour
        // fails.
        for (int y = 0; y < picture.height() && !varied; ++y)
            for (int x = 0; x < picture.width() && !varied; ++x) varied = picture.pixel(x, y) != picture.pixel(0, 0);
        EXPECT_TRUE(varied);
    }
}

}  // namespace
}  // namespace kdura
