/*
 * Gives the settings and About dialogs a body built by one shared helper: a title, one centred
 * note and a Close button.
 */
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>

#include "about_window.h"
#include "settings_window.h"

namespace kdura {

namespace {

// The layout, label and button box are made with the dialog as parent, so they are deleted with
// it. Close emits rejected, and reject() ends the dialog with a rejected result.
void fill_placeholder(QDialog& dialog, const QString& title, const QString& text) {
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* note = new QLabel(text, &dialog);
    note->setObjectName(QStringLiteral("placeholder_lab"));
    note->setAlignment(Qt::AlignCenter);
    note->setMargin(24);
    layout->addWidget(note);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
}

}  // namespace

SettingsWindow::SettingsWindow(QWidget* parent) : QDialog(parent) {
    // The settings title takes the product name through tr_tag. The About title at 300 is a plain
    // translated text.
    fill_placeholder(*this, to_qstring(kdura::tr_tag(text_keys::SETTINGS_TITLE, u"Klendura")),
                     QStringLiteral("The settings dialog is not built yet."));
}

AboutWindow::AboutWindow(QWidget* parent) : QDialog(parent) {
    fill_placeholder(*this, to_qstring(kdura::tr(text_keys::ABOUT_WIN_TITLE)), QStringLiteral("The About window is not built yet."));
}

}  // namespace kdura
