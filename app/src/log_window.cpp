#include "log_window.h"

#include <exception>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QSaveFile>
#include <QScrollBar>

#include <corvo/file_stream.h>
#include <corvo/path.h>
#include <corvo/special_folders.h>
#include <corvo/stream.h>
#include <kdura/qt_string.h>
#include <platform/fs_at.h>
#include <platform/process.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>
#include <sysint/identity.h>

#include "prompts.h"
#include "settings_groups.h"
#include "ui_log_window.h"

namespace kdura {

namespace {

// Whether every printable ASCII character of font takes the same advance.
// Fontconfig does not mark every such font fixed-pitch, and some marked ones
// have a few glyphs of another width: the glyphs themselves decide.
bool has_one_advance(const QFont& font) {
    const QFontMetricsF metrics(font);
    const qreal advance = metrics.horizontalAdvance(QLatin1Char('M'));
    for (char c = 0x20; c < 0x7F; ++c)
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(c)), advance)) return false;
    return true;
}

// The desktop's fixed-width font when its glyphs share one advance, else the
// first family marked fixed-pitch whose glyphs do, at the same size.
QFont log_font() {
    const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (has_one_advance(system)) return system;
    for (const QString& family : QFontDatabase::families()) {
        if (!QFontDatabase::isFixedPitch(family)) continue;
        QFont font = system;
        font.setFamilies({family});
        if (has_one_advance(font)) return font;
    }
    return system;
}

}  // namespace

LogWindow::LogWindow()
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::log_form>()) {
    ui_->setupUi(this);
    connect(ui_->save_btn, &QPushButton::clicked, this, &LogWindow::save_as);
    connect(ui_->clear_btn, &QPushButton::clicked, this, &LogWindow::clear_log);
    connect(ui_->select_btn, &QPushButton::clicked, this, &LogWindow::select_all_text);
    connect(ui_->copy_btn, &QPushButton::clicked, this, &LogWindow::copy_selection);
    connect(ui_->text_edit, &QPlainTextEdit::copyAvailable, this, &LogWindow::enable_copy);
    ui_->text_edit->setFont(log_font());
    ui_->text_edit->setCursorWidth(0);
    resize(450, 450);
    retranslate();
    ui_->copy_btn->setEnabled(false);
}

LogWindow::~LogWindow() {
    try {
        // The user chose to keep the log, or to keep none: a log that could
        // not be kept, or one that stays against that choice, is told.
        const bool keep = keeps_log();
        if (const int error = keep ? save_log() : remove_log_file(); error != 0) {
            const char16_t* what = keep ? text_keys::LOG_SAVE_FAILED_MSG : text_keys::LOG_REMOVE_FAILED_MSG;
            const QString text = to_qstring(kdura::tr(what)) + QLatin1Char('\n') + to_qstring(log_file_path(false)) +
                                 QLatin1Char('\n') + QString::fromStdString(platform::fs::error_text(error));
            prompts().warning(nullptr, to_qstring(kdura::tr(text_keys::LOG_FAILED_CAP)), text);
        }
    } catch (const std::exception&) {
    }
}

void LogWindow::begin_job() {
    load_saved_log();
    if (main_settings().running_log()) {
        mark_ = text_length();
    } else {
        // The view holds only this job, and that is what "log.dat" keeps:
        // the log of the last job.
        ui_->text_edit->clear();
        mark_ = 0;
    }
}

void LogWindow::append_text(const QString& text) {
    load_saved_log();
    if (text.isEmpty()) return;
    ui_->text_edit->appendPlainText(text);
    QScrollBar* bar = ui_->text_edit->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void LogWindow::retranslate() {
    try {
        setWindowTitle(to_qstring(kdura::tr(text_keys::LOG_WIN_TITLE)));
        ui_->save_btn->setText(to_qstring(kdura::tr(text_keys::LOG_SAVEAS_BTN)));
        ui_->clear_btn->setText(to_qstring(kdura::tr(text_keys::LOG_CLEAR_BTN)));
        ui_->select_btn->setText(to_qstring(kdura::tr(text_keys::LOG_SELECT_BTN)));
        ui_->copy_btn->setText(to_qstring(kdura::tr(text_keys::LOG_COPY_BTN)));
    } catch (const std::exception& e) {
        show_exception(this, e.what());
    }
}

void LogWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LogWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    load_saved_log();
}

void LogWindow::save_as() {
    corvo::wstring profile;
    corvo::special_folder(corvo::folder_profile, profile);
    const QString path = prompts().save_file_name(this, to_qstring(profile));
    if (path.isEmpty()) return;
    QString error;
    if (!save_text_file(path, ui_->text_edit->toPlainText(), error))
        prompts().warning(this, to_qstring(kdura::tr(text_keys::LOG_FAILED_CAP)), error);
}

void LogWindow::clear_log() {
    mark_ = -1;
    ui_->text_edit->clear();
}

void LogWindow::select_all_text() {
    ui_->text_edit->selectAll();
    ui_->text_edit->setFocus();
}

void LogWindow::copy_selection() {
    ui_->text_edit->copy();
}

void LogWindow::enable_copy(bool yes) {
    ui_->copy_btn->setEnabled(yes);
}

void LogWindow::load_saved_log() {
    if (loaded_) return;
    loaded_ = true;
    try {
        const corvo::wstring path = log_file_path(false);
        if (path.empty() || !main_settings().save_log()) return;
        // Read as its user, as it was written.
        platform::process::user_file_identity as_user;
        if (as_user.error() != 0) return;
        corvo::file_stream in;
        if (!in.open(path, corvo::open_read)) return;
        if (in.size() >= static_cast<std::uint64_t>(saved_log_display_limit)) return;
        corvo::wstring text;
        if (in.read_wstring(text, corvo::stream_string_limit) == 0) return;
        append_text(to_qstring(text));
        // What was kept before is not written again.
        mark_ = text_length();
    } catch (const std::exception&) {
        // A damaged file shows nothing; the window shows what it has.
    }
}

bool LogWindow::keeps_log() const {
    return mark_ >= 0 && main_settings().save_log();
}

int LogWindow::save_log() {
    const QString text = ui_->text_edit->toPlainText();
    if (text.size() <= mark_) return save_log_file(nullptr);
    // Without the line break that parted it from the earlier text.
    qsizetype start = mark_;
    while (start < text.size() && text[start].unicode() < 0x21) ++start;
    const corvo::wstring kept = to_wstring(text.mid(start));
    return save_log_file(&kept);
}

qsizetype LogWindow::text_length() const {
    return ui_->text_edit->toPlainText().size();
}

bool save_text_file(const QString& path, const QString& text, QString& error) {
    QSaveFile file(path);
    // Unbuffered, so that each write below reaches the file system and its
    // failure shows at that write.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered)) {
        error = file.errorString();
        return false;
    }
    // A short write is no error to Qt (and QTextStream only notes that it
    // was short): write the rest again until it lands or the file system
    // gives its reason (a full disk, a size limit).
    const QByteArray bytes = text.toUtf8();
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            error = file.errorString();
            file.cancelWriting();
            return false;
        }
        done += n;
    }
    // The earlier file of that name is replaced only now, once everything is
    // on the disk.
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace kdura
