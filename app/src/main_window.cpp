#include "main_window.h"

#include <QLabel>

#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>
#include <sysint/request.h>

#include "app_manager.h"

namespace kdura {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), full_ui_(AppManager::instance().full_ui()) {
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("placeholder_lab"));
    note_->setAlignment(Qt::AlignCenter);
    note_->setMargin(24);
    setCentralWidget(note_);
    apply_toolbar_settings(true);
    retranslate();
}

void MainWindow::retranslate() {
    QString title = QStringLiteral("Klendura");
    if (AppManager::instance().is_elevated())
        title += QStringLiteral(" - ") + to_qstring(kdura::tr(text_keys::MISC_ADMIN_TEXT));
    setWindowTitle(title);

    const AppManager& app = AppManager::instance();
    QString text = full_ui_ ? QStringLiteral("The main window is not built yet.")
                            : QStringLiteral("The compact main window is not built yet.");
    const auto paths = split_path_list(app.request_data()).size();
    if (app.mode() != 0 && paths != 0)
        text += QStringLiteral("\nIt would start a job of type %1 on %2 path(s).").arg(app.mode()).arg(paths);
    note_->setText(text);
}

void MainWindow::apply_toolbar_settings(bool all) {
    // No toolbar yet; the compact form still fits its contents, as the real one does.
    if (all) adjustSize();
}

}  // namespace kdura
