/*
 * Pictures of windows: a Qt widget grabbed and written as a PNG under <build>/screens, or a window
 * of an X server read through grab_window into a QImage, either once or until two reads in a row
 * match.
 */
#include "screenshots.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include "x_grab.h"
#include "build_paths.h"

namespace kdapptest {

QString screens_folder() {
    const QString folder = QStringLiteral(KD_BINARY_DIR "/screens");
    QDir().mkpath(folder);
    return folder;
}

QString save_screenshot(QWidget& window, const QString& name) {
    // A hidden widget is shown first, so that the grab holds what the user would see.
    if (!window.isVisible()) window.show();
    // Layouts and deferred updates run from the event queue.
    QApplication::processEvents();
    const QString path = screens_folder() + QLatin1Char('/') + name + QStringLiteral(".png");
    return window.grab().save(path, "PNG") ? path : QString();
}

QImage x_picture(const std::string& display, unsigned long window) {
    int w = 0, h = 0;
    std::vector<std::uint32_t> pixels;
    if (!grab_window(display, window, w, h, pixels)) return {};
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, pixels[static_cast<std::size_t>(y) * w + x]);
    return image;
}

QImage settled_x_picture(const std::string& display, unsigned long window) {
    QImage last = x_picture(display, window);
    // At most 100 waits of 300 ms, about 30 s, before the last picture is given as it is.
    for (int i = 0; i < 100; ++i) {
        QTest::qWait(300);
        QImage now = x_picture(display, window);
        // A null picture from a failed read never counts as settled, even after another null one.
        if (!now.isNull() && now == last) return now;
        last = now;
    }
    return last;
}

}  // namespace kdapptest
