#pragma once
// Base of a long operation that runs on a worker thread of its own. The
// controlling thread pauses, resumes, aborts (by interruption) and joins it;
// the subclass starts it after its own checks, and its run() does the work
// and polls is_paused() and the interruption points.
//
// Threads: every public operation is made by the controlling thread;
// is_paused(), is_aborted() and start_time() may also be asked by the worker.
#include <engine/vocabulary.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace kdura {

class kdthread {
public:
    kdthread();
    kdthread(const kdthread&) = delete;
    kdthread& operator=(const kdthread&) = delete;
    // Does not stop the worker: a subclass with a worker resets first.
    virtual ~kdthread();

    // Stops (abort, then join without limit) and forgets the worker; clears
    // the flags and the start time.
    virtual void reset();
    // Negative milliseconds wait without limit. True when there is no
    // worker or it ended in time.
    virtual bool join(std::int32_t milliseconds);
    // Requests interruption; err_invalid_state without a worker. Does not
    // wait.
    virtual wipe_error abort();
    // err_invalid_state without a worker, after an abort, or once the work
    // has ended.
    virtual wipe_error pause();
    virtual wipe_error resume();
    virtual bool is_running();
    virtual bool is_paused();
    virtual bool is_aborted();
    virtual std::uint64_t start_time();

protected:
    // Starts the worker on run(); err_invalid_state when a worker exists
    // (running or ended), err_failed when the thread cannot be created. Only the subclass starts it,
    // after the checks of its own operations.
    wipe_error start();
    // The work itself, on the worker thread.
    virtual void run() = 0;
    // Called by the worker once its work is over and nothing can pause it
    // any more: a pause still pending is dropped, and later ones are refused.
    void work_ended();

private:
    struct worker;  // the thread and the lock of the paused flag

    std::atomic<bool> paused_{false};
    std::atomic<bool> aborted_{false};
    bool ended_ = false;  // guarded by the paused flag's lock
    std::atomic<std::uint64_t> start_time_{0};
    std::unique_ptr<worker> worker_;
    // Whether a worker exists, for the queries the worker itself makes:
    // the thread handle is only touched by the controlling thread.
    std::atomic<bool> has_worker_{false};
};

}  // namespace kdura
