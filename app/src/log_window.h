#pragma once
// The log window: the job log that the job panel moves here line by line,
// which the user can clear, select, copy and save. With SAVE_LOG on, the text
// from the mark on (the jobs since the last Clear) is kept in "log.dat" when
// the window is destroyed at the end of the program, and shown again in the
// next run.
//
// "log.dat": one stream string, no header: a u32 little-endian byte count,
// then the text in UTF-16LE, lines separated by "\n". It is read only when it
// is smaller than saved_log_display_limit bytes.
#include <memory>

#include <QWidget>

namespace Ui {
class log_form;
}

namespace kdura {

class LogWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr qint64 saved_log_display_limit = 100000;

    LogWindow();
    // Writes "log.dat", or removes it when there is nothing to keep; a save
    // or a removal that failed is told in a box.
    ~LogWindow() override;

    // A job begins: its lines follow the mark (RUN_LOG on), or replace the
    // whole text (RUN_LOG off). Call before the job's first line.
    void begin_job();
    // New log lines, as one new paragraph; an empty text adds nothing.
    void append_text(const QString& text);
    void retranslate();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // What the form's buttons do; each is connected by address.
    void save_as();
    void clear_log();
    void select_all_text();
    void copy_selection();
    // Copy is offered only while text is selected.
    void enable_copy(bool yes);

    // The saved log goes in once, before anything of this run: at the first
    // show, or earlier when a job begins before the window was ever shown.
    void load_saved_log();
    // Whether there is a log to keep in "log.dat" (else it goes).
    bool keeps_log() const;
    // 0, or the system's error number of a save that failed.
    int save_log();
    qsizetype text_length() const;

    std::unique_ptr<Ui::log_form> ui_;
    // Where the text kept in "log.dat" begins (UTF-16 units); -1: nothing is kept.
    qsizetype mark_ = -1;
    bool loaded_ = false;
};

// Writes text to path as UTF-8 through a temporary file that replaces path
// only when everything was written. False with the system's reason in error.
bool save_text_file(const QString& path, const QString& text, QString& error);

}  // namespace kdura
