#pragma once
// The windows the job panel drives: the log window, the power-off countdown
// and the file and drive chooser. Each is its own class; until one of them is
// part of the program, a stand-in with the same operations takes its place
// here, so that the panel is built and tested against those operations.
#include <cstdint>

#include <QObject>
#include <QPlainTextEdit>
#include <QStringList>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <kdbase/wstring.h>
#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>

#if __has_include("log_window.h")
#include "log_window.h"
#else
namespace kdura {
// Stand-in: a plain window that shows the job's lines.
class LogWindow : public QWidget {
public:
    LogWindow() : text_(new QPlainTextEdit(this)) {
        text_->setObjectName(QStringLiteral("text_edit"));
        text_->setReadOnly(true);
        text_->setLineWrapMode(QPlainTextEdit::NoWrap);
        (new QVBoxLayout(this))->addWidget(text_);
        resize(450, 450);
        retranslate();
    }
    void begin_job() {}
    void append_text(const QString& text) {
        if (!text.isEmpty()) text_->appendPlainText(text);
    }
    void retranslate() { setWindowTitle(to_qstring(kdura::tr(text_keys::LOG_WIN_TITLE))); }

private:
    QPlainTextEdit* text_;
};
}  // namespace kdura
#endif

#if __has_include("shutdown_manager.h")
#include "shutdown_manager.h"
#else
namespace kdura {
// Stand-in: power-off cannot be armed, so nothing ever counts down.
class ShutdownManager : public QObject {
public:
    explicit ShutdownManager(QObject* parent) : QObject(parent) {}
    void job_started() {}
    void job_finished() {}
    bool arm() { return false; }
    void disarm() {}
    void run_countdown() {}
    void retranslate() {}
};
}  // namespace kdura
#endif

#if __has_include("file_selector.h")
#include "file_selector.h"
#else
namespace kdura {
// Stand-in: a chooser that is never accepted.
class FileSelector : public QObject {
public:
    explicit FileSelector(QObject* parent) : QObject(parent) {}
    void set_browse_mode(bool) {}
    void set_filter_flags(std::uint32_t) {}
    void set_select_flags(std::uint32_t) {}
    void set_text(int, const QString&) {}
    void set_option_visible(bool) {}
    void on_root_btn_clicked() {}
    bool run() { return false; }
    QStringList selected_paths() const { return {}; }
};
}  // namespace kdura
#endif
