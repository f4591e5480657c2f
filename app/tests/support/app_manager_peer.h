#pragma once
// The tests' way into the start-up: the words of a request, the window it
// asks for opened without running the event loop, and the application object
// put back to how a new process has it.
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QWidget>

#include <sysint/request.h>

#include "app_manager.h"

namespace kdura {

// The words a sender puts on kdura's command line, program name first.
inline std::vector<corvo::wstring> request_words(std::uint32_t code, const corvo::wstring& data = {},
                                                 bool centre = false, int x = 0, int y = 0) {
    command_request sender(u".tmp");
    request_payload payload;
    payload.data = data;
    payload.centre = centre;
    payload.x = x;
    payload.y = y;
    bool ok = false;
    std::vector<corvo::wstring> words{u"kdura"};
    for (auto& w : sender.build_argument_list(code, payload, ok)) words.push_back(w);
    EXPECT_TRUE(ok);
    return words;
}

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
        m.mode_ = job_none;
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
