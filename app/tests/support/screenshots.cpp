#include "screenshots.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace kdapptest {

QString screens_folder() {
    const QString folder = QStringLiteral(KD_BINARY_DIR "/screens");
    QDir().mkpath(folder);
    return folder;
}

QString save_screenshot(QWidget& window, const QString& name) {
    if (!window.isVisible()) window.show();
    // Layouts and deferred updates run from the event queue.
    QApplication::processEvents();
    const QString path = screens_folder() + QLatin1Char('/') + name + QStringLiteral(".png");
    return window.grab().save(path, "PNG") ? path : QString();
}

}  // namespace kdapptest
