#include "page_opener.h"

#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <kdbase/seam.h>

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
    opener_watch(std::unique_ptr<program_run> run, std::function<void(bool)> told)
        : run_(std::move(run)), told_(std::move(told)), end_(run_->end_fd(), QSocketNotifier::Read) {
        connect(&end_, &QSocketNotifier::activated, this, &opener_watch::collect);
    }

    void bound_passed() { tell(page_opened(0, -1)); }

private:
    void collect() {
        int code = -1;
        const int ended = run_->wait_end(0, code);
        if (ended == 0) return;
        end_.setEnabled(false);
        tell(page_opened(ended, code));
        deleteLater();
    }

    void tell(bool opened) {
        if (!told_) return;
        tell_later(std::move(told_), opened);
        told_ = nullptr;
    }

    std::unique_ptr<program_run> run_;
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
    int error = 0;
    auto run = start_page_opener(url.toString(QUrl::FullyEncoded).toStdString(), error, program_);
    if (!run) {
        tell_later(std::move(told), false);
        return;
    }
    auto* watch = new opener_watch(std::move(run), std::move(told));
    timer_.single_shot(bound_ms, *watch, [watch] { watch->bound_passed(); });
}

}  // namespace kdura
