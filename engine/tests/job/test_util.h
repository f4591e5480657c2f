#pragma once
// Helpers of the engine's job tests: the shared test helpers, wide paths, a
// thread-safe test clock, waiting for the worker and running whole jobs.
#include <engine/kdengine.h>

#include "test_peer.h"

#include <kdtest/files.h>
#include <kdtest/mounts.h>
#include <kdtest/process.h>
#include <kdtest/temp_dir.h>

#include <corvo/charset.h>
#include <corvo/clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace engine_test {

namespace fs = std::filesystem;

inline corvo::wstring W(const std::string& bytes) {
    return corvo::file_name_to_wide(bytes);
}
inline std::string N(const corvo::wstring& text) {
    return corvo::file_name_to_bytes(text);
}

// A clock that both threads may read while the test thread moves it.
class atomic_clock : public corvo::clock_source {
public:
    explicit atomic_clock(std::uint64_t wall = 1700000000000ull, std::uint64_t tick = 0)
        : wall_(wall), mono_(0), tick_(tick) {}
    std::uint64_t now_ms() const override { return wall_.load(); }
    // With a tick, every reading moves time on, so that the worker's 100 ms
    // publications happen at every checkpoint without any real waiting.
    std::uint64_t monotonic_ms() const override { return mono_.fetch_add(tick_) + tick_; }
    void advance(std::uint64_t ms) {
        wall_ += ms;
        mono_ += ms;
    }

private:
    std::atomic<std::uint64_t> wall_;
    mutable std::atomic<std::uint64_t> mono_;
    std::uint64_t tick_;
};

// Waits for the worker thread to reach a condition; the bound only keeps a
// broken engine from hanging the test program.
inline bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 20000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

inline bool wait_state(kdura::kdengine& e, kdura::job_state s) {
    return wait_until([&] { return e.state() == s; });
}

inline bool wait_final(kdura::kdengine& e) {
    return wait_until([&] { return kdura::is_final_state(e.state()) && !e.is_running(); });
}

// The states the worker published, in order, without repeats.
class state_recorder {
public:
    void attach(kdura::kdengine& e) {
        kdura::kdengine_test_peer(e).set_publish_observer([this](const kdura::job_status& s) {
            std::lock_guard<std::mutex> g(m_);
            if (states_.empty() || states_.back() != s.state) states_.push_back(s.state);
        });
    }
    std::vector<kdura::job_state> states() {
        std::lock_guard<std::mutex> g(m_);
        return states_;
    }

private:
    std::mutex m_;
    std::vector<kdura::job_state> states_;
};

// Stops the worker at the first publication that satisfies a condition until
// the test thread has acted (abort, pause, swap a file), so that the test acts
// at a known point of the job.
class gate {
public:
    void attach(kdura::kdengine& e, std::function<bool(const kdura::job_status&)> when) {
        kdura::kdengine_test_peer(e).set_publish_observer([this, when](const kdura::job_status& s) {
            std::unique_lock<std::mutex> g(m_);
            if (states_.empty() || states_.back() != s.state) states_.push_back(s.state);
            if (fired_ || !when(s)) return;
            fired_ = true;
            seen_ = s;
            cv_.notify_all();
            cv_.wait(g, [this] { return released_; });
        });
    }
    // Waits until the worker stands at the gate.
    bool wait_reached() {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::seconds(20), [this] { return fired_; });
    }
    void release() {
        std::lock_guard<std::mutex> g(m_);
        released_ = true;
        cv_.notify_all();
    }
    kdura::job_status seen() {
        std::lock_guard<std::mutex> g(m_);
        return seen_;
    }
    // Every published state, in order, without repeats.
    std::vector<kdura::job_state> states() {
        std::lock_guard<std::mutex> g(m_);
        return states_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool fired_ = false;
    bool released_ = false;
    kdura::job_status seen_;
    std::vector<kdura::job_state> states_;
};

// Starts the job that is set, aborts it where the gate stops the worker and
// waits for the end, which must be an abort; `lines` gets the job's log.
inline void start_and_abort_at(kdura::kdengine& e, gate& g, corvo::wstring_list& lines) {
    ASSERT_EQ(e.confirm_start(), kdura::err_ok);
    ASSERT_TRUE(g.wait_reached());
    EXPECT_EQ(e.abort(), kdura::err_ok);
    g.release();
    ASSERT_TRUE(wait_final(e));
    EXPECT_EQ(e.state(), kdura::state_aborted);
    e.take_log(lines, true);
}

// Runs one job of type 1 from set_job to its final state without waiting for
// the user, and returns its log.
inline std::vector<corvo::wstring> run_files_job(kdura::kdengine& e, const std::vector<std::string>& paths,
                                                 kdura::job_options opt = {}) {
    corvo::wstring text;
    for (const auto& p : paths) {
        text += W(p);
        text.push_back(u'\0');
    }
    opt.type = kdura::job_wipe_files;
    EXPECT_EQ(e.set_job(text, opt, corvo::wstring(1, u'\0')), kdura::err_ok);
    EXPECT_EQ(e.confirm_start(), kdura::err_ok);
    EXPECT_TRUE(wait_final(e));
    corvo::wstring_list lines;
    e.take_log(lines, true);
    return lines;
}

inline bool has_line(const std::vector<corvo::wstring>& lines, const corvo::wstring& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

}  // namespace engine_test
