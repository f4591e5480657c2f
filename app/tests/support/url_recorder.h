#pragma once
// The page opener of a test: records every address the program opens, in
// order, and answers as the test says, so that no browser starts.
#include <functional>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QUrl>

#include "page_opener.h"

namespace kdapptest {

class url_recorder : public kdura::page_opener {
public:
    url_recorder() { kdura::set_page_opener(this); }
    ~url_recorder() override {
        kdura::set_page_opener(nullptr);
        // Every page gets its answer, as from every real opener.
        release();
    }
    url_recorder(const url_recorder&) = delete;
    url_recorder& operator=(const url_recorder&) = delete;

    void open(const QUrl& url, std::function<void(bool)> told) override {
        opened.push_back(url);
        if (hold)
            held_.push_back(std::move(told));
        else
            answer(std::move(told));
    }

    // The held answers follow, in order, as their openers end.
    void release() {
        hold = false;
        for (auto& told : std::exchange(held_, {})) answer(std::move(told));
    }

    std::vector<QUrl> opened;
    bool pages_open = true;  // false: as on a desktop without a browser
    bool hold = false;       // true: the openers still work until release()

private:
    // As the desktop's opener answers: later, from the event loop.
    void answer(std::function<void(bool)> told) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [told = std::move(told), open = pages_open] { told(open); },
            Qt::QueuedConnection);
    }

    std::vector<std::function<void(bool)>> held_;
};

}  // namespace kdapptest
