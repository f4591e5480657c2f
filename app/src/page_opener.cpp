#include "page_opener.h"

#include <utility>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <kdbase/seam.h>
#include <platform/process.h>

namespace kdura {

namespace {

class qt_timer : public page_timer {
public:
    void single_shot(int ms, QObject& context, std::function<void()> then) override {
        QTimer::singleShot(ms, &context, std::move(then));
    }
};

qt_timer& qt_timers() {
    static qt_timer timer;
    return timer;
}

kdbase::seam<page_opener, desktop_opener> opener_in_use;

// The answer goes through the event loop, never from inside open() or a
// notifier's handler: the box that may follow runs a modal loop of its own.
void tell_later(std::function<void(bool)> told, bool opened) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [told = std::move(told), opened] { told(opened); }, Qt::QueuedConnection);
}

// One opener that runs: tells at its end or at the bound, whichever comes
// first, and lives until its end is collected, so that no zombie is left.
class opener_watch : public QObject {
public:
    opener_watch(platform::process::watched_program program, std::function<void(bool)> told)
        : program_(std::move(program)), told_(std::move(told)), end_(program_.end_fd(), QSocketNotifier::Read) {
        connect(&end_, &QSocketNotifier::activated, this, &opener_watch::collect);
    }

    void bound_passed() { tell(true); }

private:
    void collect() {
        int code = -1;
        const int ended = program_.poll_end(code);
        if (ended == 0) return;
        end_.setEnabled(false);
        // An end that something else collected has no status to go by: it
        // tells nothing against the page.
        tell(ended < 0 || code == 0);
        deleteLater();
    }

    void tell(bool opened) {
        if (!told_) return;
        tell_later(std::move(told_), opened);
        told_ = nullptr;
    }

    platform::process::watched_program program_;
    std::function<void(bool)> told_;
    QSocketNotifier end_;
};

}  // namespace

page_opener& page_opener_in_use() {
    return opener_in_use.current();
}

void set_page_opener(page_opener* opener) {
    opener_in_use.install(opener);
}

desktop_opener::desktop_opener() : desktop_opener(xdg_open, qt_timers()) {}

desktop_opener::desktop_opener(std::string program, page_timer& timer) : program_(std::move(program)), timer_(timer) {}

void desktop_opener::open(const QUrl& url, std::function<void(bool opened)> told) {
    platform::process::watched_program program;
    // The address is one word of the opener's, never read by a shell.
    if (program.start(program_, {url.toString(QUrl::FullyEncoded).toStdString()}) != 0) {
        tell_later(std::move(told), false);
        return;
    }
    auto* watch = new opener_watch(std::move(program), std::move(told));
    timer_.single_shot(bound_ms, *watch, [watch] { watch->bound_passed(); });
}

}  // namespace kdura
