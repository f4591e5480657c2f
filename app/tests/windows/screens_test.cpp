// Pictures of every window, in English and in French, under <build>/screens/.
#include <functional>

#include <gtest/gtest.h>

#include <QImage>

#include <kdura/texts.h>

#include "about_window.h"
#include "log_window.h"
#include "screenshots.h"
#include "window_test_support.h"

namespace kdura {
namespace {

// Writes the window as <name>_<language>.png and checks the picture holds something.
void picture(QWidget& window, const QString& name) {
    const QString path = kdapptest::save_screenshot(window, name + QLatin1Char('_') + QString::fromStdU16String(current_language()));
    ASSERT_FALSE(path.isEmpty());
    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), window.size() * window.devicePixelRatio());
}

class WindowScreens : public testing::TestWithParam<const char16_t*> {
protected:
    void SetUp() override { select_language(GetParam()); }
    void TearDown() override { select_language(u"en"); }
    kdapptest::saved_main_settings settings_;
};

TEST_P(WindowScreens, About) {
    AboutWindow window(nullptr, 96);
    picture(window, QStringLiteral("window_about"));
}

TEST_P(WindowScreens, LogWithAJob) {
    main_settings().set_save_log(false);
    LogWindow window;
    window.begin_job();
    window.append_text(QStringLiteral(
        "Klendura 1.5.0 - wipe files\n"
        "Scheme: Random data (1 pass)\n"
        "Started: 2024-05-06 10:11:12\n"
        "Analysing: /home/user/Documents/report.odt\n"
        "Analysing: /home/user/Documents/old letters\n"
        "Wiped: /home/user/Documents/report.odt (48.2 KB)\n"
        "Wiped: /home/user/Documents/old letters/letter 1.txt (2.1 KB)\n"
        "Removed: /home/user/Documents/old letters\n"
        "Finished: 2 files, 1 folder, 50.3 KB in 1 second"));
    picture(window, QStringLiteral("window_log"));
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowScreens, testing::Values(u"en", u"fr"),
                         [](const auto& info) { return std::string(info.param[0] == u'e' ? "English" : "French"); });

}  // namespace
}  // namespace kdura
