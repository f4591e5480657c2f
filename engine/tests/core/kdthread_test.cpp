/*
 * Tests the lifecycle of a kdthread subclass: start, pause, resume, abort, join and reset.
 * gate_worker's run blocks on a condition variable until release() or an interruption, and counts
 * its runs and its overridden aborts. Each test can then tell a normal end from an interrupted
 * one. A worker that has run must be reset before it starts again.
 */
#include <engine/kdthread.h>

#include <corvo/clock.h>

#include <gtest/gtest.h>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>

namespace kdura {
namespace {

// A worker that waits (interruptibly) until released, and records how it ended.
class gate_worker : public kdthread {
public:
    // Resetting here stops a running thread while m_ and cv_ still exist, because derived members
    // are destroyed before the base destructor runs.
    ~gate_worker() override { kdthread::reset(); }
    using kdthread::start;

    // open_ is set under the mutex before notifying, so run cannot miss it between its check and
    // its wait.
    void release() {
        boost::lock_guard<boost::mutex> hold(m_);
        open_ = true;
        cv_.notify_all();
    }

    std::atomic<int> runs{0};
    std::atomic<bool> interrupted{false};
    std::atomic<int> aborts{0};

    // Counts the call before deferring to the base, so tests see whether reset went through the
    // override.
    wipe_error abort() override {
        ++aborts;
        return kdthread::abort();
    }

protected:
    void run() override {
        ++runs;
        try {
            // An abort interrupts cv_.wait with thread_interrupted, caught below, so run returns
            // normally with interrupted set.
            boost::unique_lock<boost::mutex> hold(m_);
            while (!open_) cv_.wait(hold);  // an interruption point
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
        }
    }

private:
    boost::mutex m_;
    boost::condition_variable cv_;
    bool open_ = false;
};

TEST(KdThread, IdleObjectRefusesAndReportsNothing) {
    gate_worker w;
    EXPECT_EQ(w.abort(), err_invalid_state);
    EXPECT_EQ(w.pause(), err_invalid_state);
    EXPECT_EQ(w.resume(), err_invalid_state);
    EXPECT_FALSE(w.is_running());
    EXPECT_FALSE(w.is_paused());
    EXPECT_FALSE(w.is_aborted());
    // A never-started worker joins at once, both for a zero and for a -1 timeout.
    EXPECT_TRUE(w.join(0));
    EXPECT_TRUE(w.join(-1));
    EXPECT_EQ(w.start_time(), 0u);
    w.aborts = 0;
    w.reset();  // nothing to abort: the virtual abort is not called
    EXPECT_EQ(w.aborts, 0);
}

TEST(KdThread, StartTwiceLeavesTheWorkerAlone) {
    corvo::manual_clock clock(1700000000123, 5);
    corvo::scoped_clock use(clock);
    gate_worker w;
    ASSERT_EQ(w.start(), err_ok);
    EXPECT_EQ(w.start_time(), 1700000000123u);
    clock.advance(1000);
    EXPECT_EQ(w.start(), err_invalid_state);
    EXPECT_TRUE(w.is_running());
    // join(0) does not wait: run is still blocked on the gate, so it returns false.
    EXPECT_FALSE(w.join(0));
    w.release();
    EXPECT_TRUE(w.join(-1));
    EXPECT_FALSE(w.is_running());
    EXPECT_EQ(w.runs, 1);
    EXPECT_FALSE(w.interrupted);
    // An ended worker still refuses a new start until reset.
    EXPECT_EQ(w.start(), err_invalid_state);
    EXPECT_TRUE(w.join(-1));
    EXPECT_TRUE(w.join(0));
    w.reset();
    EXPECT_EQ(w.start_time(), 0u);
    ASSERT_EQ(w.start(), err_ok);
    w.release();
    EXPECT_TRUE(w.join(-1));
    EXPECT_EQ(w.runs, 2);
}

TEST(KdThread, PauseResumeAndAbortFlags) {
    gate_worker w;
    ASSERT_EQ(w.start(), err_ok);
    EXPECT_EQ(w.resume(), err_invalid_state);  // not paused
    EXPECT_EQ(w.pause(), err_ok);
    EXPECT_EQ(w.pause(), err_ok);  // again: still fine
    EXPECT_TRUE(w.is_paused());
    EXPECT_EQ(w.resume(), err_ok);
    EXPECT_FALSE(w.is_paused());
    EXPECT_EQ(w.pause(), err_ok);

    // Aborting a paused worker clears the pause and makes later pause or resume calls invalid.
    EXPECT_EQ(w.abort(), err_ok);
    EXPECT_FALSE(w.is_paused());
    EXPECT_TRUE(w.is_aborted());
    EXPECT_EQ(w.pause(), err_invalid_state);
    EXPECT_EQ(w.resume(), err_invalid_state);
    EXPECT_TRUE(w.join(-1));
    EXPECT_TRUE(w.interrupted);
    EXPECT_TRUE(w.is_aborted());

    w.reset();
    EXPECT_FALSE(w.is_aborted());
    EXPECT_FALSE(w.is_paused());
}

TEST(KdThread, ResetAbortsThroughTheOverrideAndJoins) {
    gate_worker w;
    ASSERT_EQ(w.start(), err_ok);
    // The worker is still blocked, so reset must interrupt it through the override and join it
    // before returning.
    w.reset();
    EXPECT_EQ(w.aborts, 1);
    EXPECT_TRUE(w.interrupted);
    EXPECT_FALSE(w.is_running());
    EXPECT_EQ(w.start_time(), 0u);
}

}  // namespace
}  // namespace kdura
