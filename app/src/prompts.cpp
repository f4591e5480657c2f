/*
 * Sends every warning box, critical box and save-file dialog through one user_prompts object held
 * in a seam. That object is Qt's dialogs unless a test installs its own with set_prompts.
 * save_settings_or_tell and show_exception build their texts and hand them to whichever object is
 * current, so tests see the same calls without a modal loop.
 */
#include "prompts.h"

#include <kdbase/seam.h>

#include <QFileDialog>
#include <QMessageBox>

#include <corvo/settings_file.h>
#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>
#include <platform/fs_at.h>

namespace kdura {

namespace {

class qt_prompts : public user_prompts {
public:
    QString save_file_name(QWidget* parent, const QString& folder) override {
        return QFileDialog::getSaveFileName(parent, QString(), folder);
    }
    // Each box has only an OK button, so its result carries no choice and is dropped.
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
    }
    void critical(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::critical(parent, title, text, QMessageBox::Ok);
    }
};

kdbase::seam<user_prompts, qt_prompts> prompts_in_use;

}  // namespace

user_prompts& prompts() {
    return prompts_in_use.current();
}

void set_prompts(user_prompts* replacement) {
    prompts_in_use.install(replacement);
}

bool save_settings_or_tell(QWidget* parent, corvo::settings_file& group) {
    // A successful flush returns at once with no box. On failure the text has three lines: the
    // translated message, the file's path and the system's text for the group's last error.
    if (group.flush()) return true;
    const QString text = to_qstring(tr(text_keys::SETTINGS_SAVE_FAILED_MSG)) + QLatin1Char('\n') +
                         to_qstring(group.path()) + QLatin1Char('\n') +
                         QString::fromStdString(platform::fs::error_text(group.last_error()));
    prompts().warning(parent, to_qstring(tr(text_keys::SETTINGS_SAVE_FAILED_CAP)), text);
    return false;
}

void show_exception(QWidget* parent, const char* what) {
    // The title is not translated, and what is read as UTF-8.
    prompts().critical(parent, QStringLiteral("Exception"), QString::fromUtf8(what));
}

}  // namespace kdura
