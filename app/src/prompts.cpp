#include "prompts.h"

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

user_prompts* installed = nullptr;

}  // namespace

user_prompts& prompts() {
    static qt_prompts real;
    return installed ? *installed : real;
}

void set_prompts(user_prompts* replacement) {
    installed = replacement;
}

void show_exception(QWidget* parent, const char* what) {
    prompts().critical(parent, QStringLiteral("Exception"), QString::fromUtf8(what));
}

}  // namespace kdura
