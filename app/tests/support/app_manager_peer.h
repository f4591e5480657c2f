#pragma once
// The tests' way into the start-up: open the window a request asks for
// without running the event loop, and put the application object back to
// how a new process has it.
#include <memory>
#include <vector>

#include <QWidget>

#include "app_manager.h"

namespace kdura {

class AppManagerTestPeer {
public:
    // The window of the arguments (program name first), not shown; the
    // application object is filled as the start-up fills it.
    static std::unique_ptr<QWidget> open_window(const std::vector<corvo::wstring>& arguments) {
        return AppManager::instance().open_window(arguments);
    }
    // As a process whose token is (not) elevated.
    static void set_elevated(bool elevated) { AppManager::instance().elevated_ = elevated; }
    static void reset() {
        AppManager& m = AppManager::instance();
        m.mode_ = 0;
        m.data_.clear();
        m.full_ui_ = true;
        m.elevated_ = false;
        m.main_window_ = nullptr;
    }
};

// A window opened through the start-up, closed and forgotten at the end of the scope.
class started_window {
public:
    explicit started_window(const std::vector<corvo::wstring>& arguments)
        : window_(AppManagerTestPeer::open_window(arguments)) {}
    ~started_window() {
        window_.reset();
        AppManagerTestPeer::reset();
    }
    started_window(const started_window&) = delete;
    started_window& operator=(const started_window&) = delete;
    QWidget* get() const { return window_.get(); }
    QWidget* operator->() const { return window_.get(); }

private:
    std::unique_ptr<QWidget> window_;
};

}  // namespace kdura
