#include "main_window.h"

#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>

#include "app_manager.h"
#include "wiper_widget.h"

namespace kdura {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), full_ui_(AppManager::instance().full_ui()) {
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    panel_ = new WiperWidget(this);
    setCentralWidget(panel_);
    apply_toolbar_settings(true);
    retranslate();
    const AppManager& app = AppManager::instance();
    if (!full_ui_) panel_->start_job(app.mode(), app.request_data());
}

void MainWindow::retranslate() {
    QString title = QStringLiteral("Klendura");
    if (AppManager::instance().is_elevated())
        title += QStringLiteral(" - ") + to_qstring(kdura::tr(text_keys::MISC_ADMIN_TEXT));
    setWindowTitle(title);
    panel_->retranslate();
}

void MainWindow::apply_toolbar_settings(bool all) {
    // No toolbar yet; the compact form still fits its contents, as the real one does.
    if (all) adjustSize();
}

}  // namespace kdura
