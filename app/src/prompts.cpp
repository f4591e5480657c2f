#include "prompts.h"

#include <kdbase/seam.h>

#include <QFileDialog>
#include <QMessageBox>

namespace kdura {

namespace {

class qt_prompts : public user_prompts {
public:
    QString save_file_name(QWidget* parent, const QString& folder) override {
        return QFileDialog::getSaveFileName(parent, QString(), folder);
    }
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

void show_exception(QWidget* parent, const char* what) {
    prompts().critical(parent, QStringLiteral("Exception"), QString::fromUtf8(what));
}

}  // namespace kdura
