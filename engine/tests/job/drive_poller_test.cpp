// Driving a poller: batched flushes, the throttle's calibration and sleeps,
// and the progress lines of volume jobs. Time comes from the clock seam: the
// fake poller moves it, and the engine's sleeps are recorded, never slept.
#include "test_util.h"

#include <engine/writer.h>

#include <numeric>

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

namespace {

// Each step "takes" step_ms on the test clock and does step_bytes of work.
class fake_poller : public kdpoller {
public:
    fake_poller(atomic_clock& clock, int kind, int steps, std::uint64_t step_bytes, std::vector<std::uint64_t> step_ms)
        : clock_(clock), kind_(kind), steps_(steps), step_bytes_(step_bytes), step_ms_(std::move(step_ms)) {}
    int kind() const override { return kind_; }
    void reset() override {}
    wipe_error close() override { return err_ok; }
    bool step(bool flush) override {
        const std::size_t i = flushes.size();
        clock_.advance(step_ms_[i < step_ms_.size() ? i : step_ms_.size() - 1]);
        flushes.push_back(flush);
        done_ += step_bytes_;
        return static_cast<int>(flushes.size()) < steps_;
    }
    std::string path() const override { return "/fake"; }
    wipe_scheme scheme() const override { return scheme_zero; }
    std::uint64_t bytes_per_pass() const override { return total_bytes(); }
    std::uint64_t bytes_done() const override { return done_; }
    std::uint64_t total_bytes() const override { return step_bytes_ * static_cast<std::uint64_t>(steps_); }
    poller_state state() const override {
        return static_cast<int>(flushes.size()) < steps_ ? poller_running : poller_done;
    }
    wipe_error result() const override { return err_ok; }

    std::vector<bool> flushes;

private:
    atomic_clock& clock_;
    int kind_;
    int steps_;
    std::uint64_t step_bytes_;
    std::vector<std::uint64_t> step_ms_;
    std::uint64_t done_ = 0;
};

struct run_result {
    std::vector<bool> flushes;
    std::vector<std::uint32_t> sleeps;
    std::uint64_t calibration_time = 0;
    std::uint64_t calibration_bytes = 0;
    std::uint32_t batch_size = 0;
};

run_result drive(std::int32_t throttle, int steps, std::vector<std::uint64_t> step_ms,
                 std::uint64_t step_bytes = 1 << 20) {
    atomic_clock clock;
    corvo::scoped_clock use(clock);
    kdengine e;
    e.set_throttle(throttle);
    run_result r;
    kdengine_test_peer peer(e);
    peer.set_sleeper([&](std::uint32_t ms) { r.sleeps.push_back(ms); });
    fake_poller p(clock, poller_file_writer, steps, step_bytes, std::move(step_ms));
    EXPECT_EQ(peer.drive_poller(p), err_ok);
    r.flushes = p.flushes;
    r.calibration_time = peer.job_record().calibration_time;
    r.calibration_bytes = peer.job_record().calibration_bytes;
    r.batch_size = peer.job_record().batch_size;
    EXPECT_EQ(peer.job_record().live.bytes_done, step_bytes * static_cast<std::uint64_t>(steps));
    return r;
}

}  // namespace

TEST(DrivePoller, CalibratesOnTimedStepsThenBatchesFlushes) {
    const run_result r = drive(100, 30, {500});
    // The first step is not timed; after it, eight steps of 500 ms pass 3000 ms.
    EXPECT_EQ(r.calibration_time, 3500u);
    EXPECT_EQ(r.calibration_bytes, 8u << 20);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(r.flushes[i]) << "every step flushes while calibrating, step " << i;
    // Then a flush every N + 1 steps, N doubling while batched flushes stay fast.
    std::vector<int> flushed;
    for (int i = 8; i < 30; ++i)
        if (r.flushes[i]) flushed.push_back(i);
    EXPECT_EQ(flushed, (std::vector<int>{10, 15, 24}));
    EXPECT_TRUE(r.sleeps.empty()) << "full speed never sleeps";
}

TEST(DrivePoller, SlowStepsShrinkTheBatchUntilEveryStepFlushes) {
    // Two steps above 3000 ms: N goes 2 -> 1 -> 0 and every later step flushes.
    const run_result r = drive(100, 12, {10, 3500, 3500, 10});
    EXPECT_EQ(r.batch_size, 0u);
    for (int i = 3; i < 12; ++i) EXPECT_TRUE(r.flushes[i]) << i;
}

TEST(DrivePoller, ThrottleSleepsItsShareOfTheCalibratedTime) {
    struct row {
        std::int32_t throttle;
        double share;  // sleep per unit of calibrated work time
    } rows[] = {{50, 0.5}, {25, 0.75}, {90, 0.1}};
    for (const auto& r : rows) {
        const run_result res = drive(r.throttle, 40, {500});
        ASSERT_FALSE(res.sleeps.empty()) << r.throttle;
        // Each step of 1 MiB took 3500 ms / 8 at the calibrated speed. Every
        // unflushed step after the calibration sleeps for the work since the
        // previous sleep; summed up that is the share of all that work.
        int slept_steps = 0, since_last = 0;
        std::uint64_t expected = 0;
        for (std::size_t i = 8; i < res.flushes.size(); ++i) {
            ++since_last;
            if (!res.flushes[i]) {
                const std::uint64_t v = static_cast<std::uint64_t>(since_last) * 3500 / 8;
                expected += static_cast<std::uint64_t>((100 - r.throttle) * v / 100);
                ++slept_steps;
                since_last = 0;
            }
        }
        EXPECT_EQ(static_cast<int>(res.sleeps.size()), slept_steps) << r.throttle;
        const std::uint64_t total = std::accumulate(res.sleeps.begin(), res.sleeps.end(), std::uint64_t{0});
        EXPECT_EQ(total, expected) << r.throttle;
        // The sleeps add up to the share of the work time they cover.
        EXPECT_NEAR(static_cast<double>(total), r.share * 3500.0 / 8 * 32, 3500.0 / 8 * 2) << r.throttle;
    }
}

TEST(DrivePoller, ThrottleZeroFlushesEveryStepAndNeverSleeps) {
    const run_result r = drive(0, 20, {500});
    EXPECT_TRUE(r.sleeps.empty());
    for (bool f : r.flushes) EXPECT_TRUE(f);
}

TEST(DrivePoller, WorkWorthLessThanATenthOfASecondIsSaved) {
    // Steps of 100 ms: 31 timed steps calibrate, so one step is worth 96 ms
    // at the calibrated speed, too little to sleep for; the work adds up and
    // the engine sleeps about every other unflushed step.
    const run_result r = drive(50, 100, {100});
    EXPECT_EQ(r.calibration_time, 3100u);
    int unflushed = 0;
    for (bool f : r.flushes) unflushed += !f;
    ASSERT_FALSE(r.sleeps.empty());
    EXPECT_LT(static_cast<int>(r.sleeps.size()), unflushed);
    for (auto ms : r.sleeps) EXPECT_GE(ms, 50u);
}

TEST(DrivePoller, ProgressLinesOfVolumesOncePerJob) {
    atomic_clock clock;
    corvo::scoped_clock use(clock);
    kdengine e;
    fake_poller first(clock, poller_drive_writer, 20, 1000, {10});
    fake_poller second(clock, poller_drive_writer, 20, 1000, {10});
    fake_poller file(clock, poller_file_writer, 20, 1000, {10});
    kdengine_test_peer peer(e);
    peer.drive_poller(first);
    peer.drive_poller(second);
    peer.drive_poller(file);
    corvo::wstring_list lines;
    e.take_log(lines, true);
    EXPECT_EQ(lines, (corvo::wstring_list{u"Progress: 25%", u"Progress: 50%", u"Progress: 75%", u"Progress: 100%",
                                          u"Progress: 100%"}));
}
