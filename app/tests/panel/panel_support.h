#pragma once
// What the job panel's tests share: a look inside the panel, seams that
// record message boxes and answer for the chooser, the browser, the
// system-drive test and the user's idleness, waits on a condition with a
// deadline (never a fixed sleep) and the panel's controls by name.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <QUrl>

#include <corvo/charset.h>
#include <kdtest/files.h>
#include <sysint/request.h>
#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>
#include <yrt/idle_monitor.h>

#include "app_manager_peer.h"
#include "file_selector.h"
#include "settings_groups.h"
#include "url_recorder.h"
#include "wiper_seams.h"
#include "wiper_widget.h"

namespace kdura {

// The one way into the panel's insides.
class WiperWidgetTestPeer {
public:
    explicit WiperWidgetTestPeer(WiperWidget& panel) : panel_(panel) {}

    kdengine& engine() { return panel_.engine_; }
    job_state last_state() const { return panel_.last_state_; }
    bool job_active() const { return panel_.job_active_; }
    bool polling() const { return panel_.fast_timer_ != 0; }
    bool throttle_timer_running() const { return panel_.throttle_timer_ != 0; }
    bool has_chooser() const { return panel_.chooser_ != nullptr; }
    int frame_number() const { return panel_.frame_number_; }
    QWidget* log_window() const { return panel_.log_widget(); }
    void on_state_shown(std::function<void(job_state)> f) { panel_.state_shown_ = std::move(f); }
    // The panel's look at its engine, as its timer takes it.
    void update_state(bool force) { panel_.update_state(force); }
    void update_progress(const job_status& status, bool force) { panel_.update_progress(status, force); }
    void set_graphic(const QString& path, int frame, int frames) { panel_.set_graphic(path, frame, frames); }

    // The log window's whole text.
    QString log_text() const {
        QWidget* window = log_window();
        if (!window) return {};
        QWidget* box = window->findChild<QWidget*>(QStringLiteral("text_edit"));
        if (auto* plain = qobject_cast<QPlainTextEdit*>(box)) return plain->toPlainText();
        if (auto* rich = qobject_cast<QTextEdit*>(box)) return rich->toPlainText();
        return {};
    }

private:
    WiperWidget& panel_;
};

// A source of the user's input that moves only when told.
class fake_input : public yrt::input_source {
public:
    bool last_input_seconds(std::uint32_t& seconds) override {
        seconds = seconds_;
        return true;
    }
    void input_at(std::uint32_t seconds) { seconds_ = seconds; }

private:
    std::uint32_t seconds_ = 0;
};

struct box_call {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
};

// Seams that never block: boxes are recorded and answered, the chooser
// answers with the paths a test gave it, links are recorded.
class fake_seams : public wiper_seams {
public:
    fake_seams() : idle_(input) { set_wiper_seams(this); }
    ~fake_seams() override { set_wiper_seams(nullptr); }
    fake_seams(const fake_seams&) = delete;
    fake_seams& operator=(const fake_seams&) = delete;

    QMessageBox::StandardButton message_box(QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons) override {
        boxes.push_back({icon, title, text, buttons});
        if (on_box) on_box();
        return answer;
    }
    bool run_chooser(FileSelector& chooser, corvo::wstring_list& paths) override {
        ++chooser_runs;
        chooser_titles.push_back(chooser.windowTitle());
        paths = chosen;
        return accept_chooser;
    }
    bool is_on_system_drive(const corvo::wstring& path) override {
        asked_system.push_back(path);
        if (real_system_check) return wiper_seams::is_on_system_drive(path);
        return system_paths.count(path) != 0;
    }
    yrt::idle_monitor& idle() override { return idle_; }

    std::vector<box_call> boxes;
    QMessageBox::StandardButton answer = QMessageBox::No;
    std::function<void()> on_box;
    int chooser_runs = 0;
    std::vector<QString> chooser_titles;
    bool accept_chooser = true;
    corvo::wstring_list chosen;
    kdapptest::url_recorder pages;  // the pages opened, through the page opener
    bool real_system_check = false;
    std::set<corvo::wstring> system_paths;
    std::vector<corvo::wstring> asked_system;
    fake_input input;

private:
    yrt::idle_monitor idle_;
};

// Processes events until pred holds; false when timeout_ms passed first.
inline bool wait_until(const std::function<bool()>& pred, int timeout_ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeout_ms) return false;
        QTest::qWait(10);
    }
    return true;
}

inline QString text_of(const char16_t* key) {
    return to_qstring(kdura::tr(key));
}

inline corvo::wstring wide(const std::string& path) {
    return corvo::file_name_to_wide(path);
}

// NUL-separated, as requests and the chooser hand them to the panel.
inline corvo::wstring path_list(const std::vector<std::string>& paths) {
    corvo::wstring list;
    for (const auto& p : paths) list += wide(p) + corvo::wstring(1, u'\0');
    return list;
}

// A file of size bytes of a recognisable text.
inline void make_file(const std::string& path, std::size_t size) {
    kdtest::write_file(path, kdtest::marker_bytes(size, "panel test data "));
}

template <class T>
T* child(QWidget& panel, const char* name) {
    return panel.findChild<T*>(QString::fromLatin1(name));
}

// The whole location: a long one is shortened on screen and whole in its tip.
inline QString location_of(QWidget& panel) {
    auto* label = child<QLabel>(panel, "loc_lab");
    if (!label) return {};
    return label->toolTip().isEmpty() ? label->text() : label->toolTip();
}

// The picture a label shows, for comparing with a resource.
inline QImage shown_picture(QWidget& panel) {
    auto* label = child<QLabel>(panel, "graphic_label");
    return label ? label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32) : QImage();
}

inline QImage resource_picture(const QString& path) {
    return QPixmap(path).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The interface texts, in English unless a test selects another language.
inline void english() {
    static const bool loaded = load_texts(u"en");
    (void)loaded;
    select_language(u"en");
}

// Settings every panel test starts from: no prompts, the default scheme,
// the running log kept, nothing saved at exit.
inline void plain_settings() {
    MainSettings& s = main_settings();
    s.set_show_warning(false);
    s.set_default_scheme(scheme_random);
    s.set_throttle(70);
    s.set_rename_count(3);
    s.set_abort_on_error(false);
    s.set_running_log(true);
    s.set_save_log(false);
}

}  // namespace kdura
