#pragma once
// Opening a page of the web site in the user's browser, and learning whether
// it opened, without blocking the window. Tests install their own opener, so
// that no test starts a browser. GUI thread only.
#include <functional>
#include <string>

#include <sysint/launcher.h>

class QObject;
class QUrl;

namespace kdura {

class page_opener {
public:
    virtual ~page_opener() = default;
    // Starts opening url; told(opened) follows once, later, from the event
    // loop: false when the page was not opened.
    virtual void open(const QUrl& url, std::function<void(bool opened)> told) = 0;
};

// The opener in use: the desktop's (desktop_opener) unless a test installed its own.
page_opener& page_opener_in_use();
// Tests: installs an opener (nullptr: the desktop's again); it must outlive
// its installation.
void set_page_opener(page_opener* opener);

// The clock of the wait for the desktop's opener.
class page_timer {
public:
    virtual ~page_timer() = default;
    // Calls then once, ms milliseconds from now, from the event loop; not at
    // all when context is gone by then.
    virtual void single_shot(int ms, QObject& context, std::function<void()> then) = 0;
};

// The desktop's opener, run through the launcher's starter with the page's
// address as its one word: its end tells whether the page opened, as
// kdura::page_opened reads it (sysint/launcher.h), and an opener that cannot
// be run did not open it. An opener still running after bound_ms counts as
// opened; its later end is only collected.
class desktop_opener : public page_opener {
public:
    static constexpr const char* xdg_open = xdg_open_path;
    static constexpr int bound_ms = page_open_bound_ms;

    // xdg-open, timed by Qt's timers.
    desktop_opener();
    // Tests: another program and clock; timer must outlive the opener's waits.
    desktop_opener(std::string program, page_timer& timer);

    void open(const QUrl& url, std::function<void(bool opened)> told) override;

private:
    std::string program_;
    page_timer& timer_;
};

}  // namespace kdura
