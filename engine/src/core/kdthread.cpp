#include <engine/kdthread.h>

#include <corvo/clock.h>

#include <platform/fs.h>

#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <boost/thread/thread.hpp>

#include <exception>

namespace kdura {

struct kdthread::worker {
    boost::shared_mutex flag_lock;  // guards paused_ in pause/resume/is_paused
    std::unique_ptr<boost::thread> thread;
};

kdthread::kdthread() : worker_(std::make_unique<worker>()) {}

kdthread::~kdthread() = default;

wipe_error kdthread::start() {
    if (worker_->thread) return err_invalid_state;
    start_time_ = corvo::now_ms();
    {
        boost::unique_lock<boost::shared_mutex> hold(worker_->flag_lock);
        ended_ = false;
    }
    has_worker_ = true;
    try {
        worker_->thread = std::make_unique<boost::thread>([this] {
            // The thread is ours: its writes past a file-size limit need no
            // signal-mask calls each (the mask is this thread's only).
            platform::fs::thread_file_size_block file_size_signal;
            run();
        });
    } catch (const std::exception&) {
        // boost::thread_resource_error or bad_alloc: no thread, no worker.
        worker_->thread.reset();
        has_worker_ = false;
        return err_failed;
    }
    return err_ok;
}

void kdthread::reset() {
    if (worker_->thread) {
        // There is a worker, so the abort cannot be refused.
        (void)abort();
        if (worker_->thread->joinable()) worker_->thread->join();
        worker_->thread.reset();
        has_worker_ = false;
    }
    {
        boost::unique_lock<boost::shared_mutex> hold(worker_->flag_lock);
        paused_ = false;
        ended_ = false;
    }
    aborted_ = false;
    start_time_ = 0;
}

bool kdthread::join(std::int32_t milliseconds) {
    boost::thread* t = worker_->thread.get();
    if (!t) return true;
    // An ended worker that was joined once is no longer joinable.
    if (!t->joinable()) return true;
    if (milliseconds < 0) {
        t->join();
        return true;
    }
    return t->try_join_for(boost::chrono::milliseconds(milliseconds));
}

wipe_error kdthread::abort() {
    if (!worker_->thread) return err_invalid_state;
    worker_->thread->interrupt();
    paused_ = false;
    aborted_ = true;
    return err_ok;
}

wipe_error kdthread::pause() {
    if (!worker_->thread || aborted_) return err_invalid_state;
    boost::unique_lock<boost::shared_mutex> hold(worker_->flag_lock);
    if (ended_) return err_invalid_state;
    paused_ = true;
    return err_ok;
}

void kdthread::work_ended() {
    boost::unique_lock<boost::shared_mutex> hold(worker_->flag_lock);
    paused_ = false;
    ended_ = true;
}

wipe_error kdthread::resume() {
    if (!worker_->thread || aborted_) return err_invalid_state;
    boost::unique_lock<boost::shared_mutex> hold(worker_->flag_lock);
    if (!paused_) return err_invalid_state;
    paused_ = false;
    return err_ok;
}

bool kdthread::is_running() {
    boost::thread* t = worker_->thread.get();
    if (!t || !t->joinable()) return false;
    return !t->try_join_for(boost::chrono::milliseconds(0));
}

bool kdthread::is_paused() {
    if (!has_worker_) return false;
    boost::shared_lock<boost::shared_mutex> hold(worker_->flag_lock);
    return paused_;
}

bool kdthread::is_aborted() {
    if (!has_worker_) return false;
    return aborted_;
}

std::uint64_t kdthread::start_time() {
    return start_time_;
}

}  // namespace kdura
