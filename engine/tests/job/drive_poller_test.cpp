// Driving a poller: the calibration's batched flushes, the batch size of the
// flushes after it, the throttle's share and the progress lines of volume
// jobs. Time comes from the clock seam: the fake pollers move it, and the
// engine's sleeps are recorded (or move it too), never slept.
#include "test_util.h"

#include <engine/writer.h>

#include <algorithm>
#include <numeric>

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

namespace {

constexpr std::uint64_t MiB = 1u << 20;

// Each step "takes" step_ms on the test clock and does step_bytes of work.
class fake_poller : public kdpoller {
public:
    fake_poller(atomic_clock& clock, poller_kind kind, int steps, std::uint64_t step_bytes,
                std::vector<std::uint64_t> step_ms)
        : clock_(clock), kind_(kind), steps_(steps), step_bytes_(step_bytes), step_ms_(std::move(step_ms)) {}
    poller_kind kind() const override { return kind_; }
    void reset() override {}
    wipe_result close() override { return err_ok; }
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
    wipe_result result() const override { return err_ok; }

    std::vector<bool> flushes;

private:
    atomic_clock& clock_;
    poller_kind kind_;
    int steps_;
    std::uint64_t step_bytes_;
    std::vector<std::uint64_t> step_ms_;
    std::uint64_t done_ = 0;
};

// A file on a device behind a page cache: an unflushed step of 1 MiB costs
// write_ms; a flush also costs latency_ms plus device_ms for every MiB
// written since the last one. The last step ends the pass with a flush.
class device_poller : public fake_poller {
public:
    device_poller(atomic_clock& clock, int steps, std::uint64_t write_ms, std::uint64_t latency_ms,
                  std::uint64_t device_ms)
        : fake_poller(clock, poller_file_writer, steps, MiB, {0}),
          clock_(clock),
          steps_(steps),
          write_ms_(write_ms),
          latency_ms_(latency_ms),
          device_ms_(device_ms) {}
    bool step(bool flush) override {
        const bool more = fake_poller::step(flush);
        ++dirty_;
        std::uint64_t ms = write_ms_;
        if (flush || !more) {
            ms += latency_ms_ + dirty_ * device_ms_;
            dirty_ = 0;
        }
        clock_.advance(ms);
        return more;
    }
    // The time a MiB takes when it is written and flushed in large batches.
    double sustained_ms() const { return static_cast<double>(write_ms_ + device_ms_); }

private:
    atomic_clock& clock_;
    int steps_;
    std::uint64_t write_ms_, latency_ms_, device_ms_;
    std::uint64_t dirty_ = 0;
};

// A medium behind a cache that the system writes out on its own, also
// while the engine sleeps (a device written directly through a loop device
// over a file, a file between its flushes). A step of 4 MiB costs copy_ms
// while the cache has room, else it waits until the medium has taken enough;
// the medium takes a MiB every fast_ms of clock time whenever the cache holds
// data, and every slow_ms once it has taken fast_mib (a drive's own cache
// that fills). A full flush waits until the cache is empty; writing behind
// only starts what the system starts anyway. The last step ends the pass
// with a full flush. Without a cache, each step waits for the medium.
class medium_poller : public fake_poller {
public:
    struct speeds {
        std::uint64_t copy_ms, cache_mib, fast_ms, fast_mib, slow_ms;
    };
    medium_poller(atomic_clock& clock, poller_kind kind, int steps, speeds s)
        : fake_poller(clock, kind, steps, 4 * MiB, {0}), clock_(clock), s_(s) {}
    bool step(bool flush) override {
        drain();
        const bool more = fake_poller::step(flush);
        clock_.advance(s_.copy_ms);
        drain();
        dirty_ += 4 * MiB;
        if (dirty_ > s_.cache_mib * MiB) take(dirty_ - s_.cache_mib * MiB);
        if (flush || !more) take(dirty_);
        return more;
    }

private:
    std::uint64_t ms_per_mib() const { return taken_ < s_.fast_mib * MiB ? s_.fast_ms : s_.slow_ms; }
    // Time moved on (steps, the engine's sleeps): the medium took its part.
    void drain() {
        const std::uint64_t now = clock_.monotonic_ms();
        const std::uint64_t bytes = std::min(dirty_, (now - seen_) * MiB / ms_per_mib());
        dirty_ -= bytes;
        taken_ += bytes;
        seen_ = now;
    }
    // Waits until the medium has taken bytes more.
    void take(std::uint64_t bytes) {
        clock_.advance((bytes * ms_per_mib() + MiB - 1) / MiB);
        seen_ = clock_.monotonic_ms();
        dirty_ -= bytes;
        taken_ += bytes;
    }

    atomic_clock& clock_;
    speeds s_;
    std::uint64_t dirty_ = 0;
    std::uint64_t taken_ = 0;
    std::uint64_t seen_ = 0;
};

struct run_result {
    std::vector<bool> flushes;
    std::vector<std::uint32_t> sleeps;
    std::uint64_t calibration_time = 0;
    std::uint64_t calibration_bytes = 0;
    std::uint32_t batch_size = 0;
    std::uint64_t elapsed_ms = 0;  // on the test clock, sleeps included
};

// Drives one poller; with advance_on_sleep, the engine's sleeps move the
// test clock as a real sleep would move time.
// oversleep_percent: a sleep lasts that much longer than asked, as on a
// loaded machine.
template <typename Make>
run_result drive_with(std::int32_t throttle, Make make, bool advance_on_sleep, std::uint64_t oversleep_percent = 0) {
    atomic_clock clock;
    corvo::scoped_clock use(clock);
    kdengine e;
    e.set_throttle(throttle);
    run_result r;
    kdengine_test_peer peer(e);
    peer.set_sleeper([&](std::uint32_t ms) {
        r.sleeps.push_back(ms);
        if (advance_on_sleep) clock.advance(ms + ms * oversleep_percent / 100);
    });
    auto p = make(clock);
    const std::uint64_t t0 = clock.monotonic_ms();
    EXPECT_EQ(peer.drive_poller(*p).code, err_ok);
    r.elapsed_ms = clock.monotonic_ms() - t0;
    r.flushes = p->flushes;
    r.calibration_time = peer.job_record().calibration_time;
    r.calibration_bytes = peer.job_record().calibration_bytes;
    r.batch_size = peer.job_record().batch_size;
    EXPECT_EQ(peer.job_record().live.bytes_done, p->total_bytes());
    return r;
}

run_result drive(std::int32_t throttle, int steps, std::vector<std::uint64_t> step_ms, std::uint64_t step_bytes = MiB) {
    return drive_with(
        throttle,
        [&](atomic_clock& clock) {
            return std::make_unique<fake_poller>(clock, poller_file_writer, steps, step_bytes, step_ms);
        },
        false);
}

run_result drive_device(std::int32_t throttle, int steps) {
    // 1 ms into the cache, 5 ms of latency per flush, 10 ms per MiB on the device.
    return drive_with(
        throttle, [&](atomic_clock& clock) { return std::make_unique<device_poller>(clock, steps, 1, 5, 10); }, true);
}

}  // namespace

TEST(DrivePoller, CalibrationFlushesInBatchesOfEightMiBOrATenthOfASecond) {
    struct row {
        const char* what;
        std::uint64_t step_bytes;
        std::uint64_t step_ms;
        std::uint64_t batch_steps;  // steps between two calibration flushes
    } rows[] = {
        {"fast steps: 8 MiB", MiB, 5, 8},
        {"slow steps: 100 ms", 64 << 10, 25, 4},
    };
    for (const auto& r : rows) {
        const int steps = 1000;
        const run_result res = drive(100, steps, {r.step_ms}, r.step_bytes);
        // The first step is not timed; the calibration ends with the first
        // publication after 3000 ms of timed steps.
        const std::size_t calibrated = static_cast<std::size_t>(res.calibration_time / r.step_ms) + 1;
        ASSERT_GT(res.calibration_time, 3000u) << r.what;
        std::vector<std::size_t> flushed;
        for (std::size_t i = 0; i < calibrated; ++i)
            if (res.flushes[i]) flushed.push_back(i);
        ASSERT_GE(flushed.size(), 3u) << r.what;
        for (std::size_t k = 1; k < flushed.size(); ++k)
            EXPECT_EQ(flushed[k] - flushed[k - 1], r.batch_steps + 1)
                << r.what << ": a batch, then the step that flushes it";
        EXPECT_EQ(res.calibration_bytes, calibrated * r.step_bytes) << r.what;
    }
}

TEST(DrivePoller, CalibrationMeasuresTheSustainedSpeedNotTheFlushLatency) {
    // With a flush after every step, each step would pay the flush latency
    // and the calibrated speed would be a third too low.
    const run_result r = drive_device(100, 400);
    ASSERT_GT(r.calibration_bytes, 0u);
    const double ms_per_mib = static_cast<double>(r.calibration_time) / static_cast<double>(r.calibration_bytes / MiB);
    EXPECT_NEAR(ms_per_mib, 11.0, 11.0 * 0.1);
}

TEST(DrivePoller, AfterCalibrationFlushesComeInGrowingBatches) {
    const run_result r = drive(100, 30, {500});
    // The first step is not timed; seven timed steps of 500 ms pass 3000 ms.
    EXPECT_EQ(r.calibration_time, 3500u);
    EXPECT_EQ(r.calibration_bytes, 8u << 20);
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

TEST(DrivePoller, ThrottleHoldsItsShareOfTheFullSpeedOverTheWholeJob) {
    // A short job ends while calibrating: the throttle acts from the first
    // step on the speed measured so far. A long one goes on well past it.
    for (const int steps : {100, 1500}) {
        const run_result full = drive_device(100, steps);
        for (const std::int32_t throttle : {25, 50, 75}) {
            const run_result slow = drive_device(throttle, steps);
            ASSERT_FALSE(slow.sleeps.empty()) << steps << " steps, throttle " << throttle;
            const double share = static_cast<double>(full.elapsed_ms) / static_cast<double>(slow.elapsed_ms);
            EXPECT_NEAR(share, throttle / 100.0, throttle / 1000.0) << steps << " steps, throttle " << throttle;
        }
    }
}

TEST(DrivePoller, ThrottleHoldsItsShareOfWhatReachesTheMediumFromTheStart) {
    // The share is of the time the work takes on the medium, from the first
    // step on and for any length of job: also when a cache takes the first
    // steps at once, when the medium slows down once its own cache is full,
    // and when the machine oversleeps.
    struct row {
        const char* what;
        poller_kind kind;
        int steps;  // of 4 MiB
        medium_poller::speeds speeds;
        std::uint64_t oversleep_percent;
    } rows[] = {
        {"short drive job, 64 MiB into a cache", poller_drive_writer, 16, {2, 256, 10, 0, 10}, 20},
        {"short file, 32 MiB into a cache", poller_file_writer, 8, {1, 512, 5, 0, 5}, 20},
        {"long drive job, 4 GiB, direct, slower after 1 GiB", poller_drive_writer, 1024, {0, 0, 2, 1024, 5}, 0},
        {"long file, 2 GiB into a cache, slower after 1 GiB", poller_file_writer, 512, {1, 512, 2, 1024, 5}, 0},
        {"long drive job, 1 GiB into a cache, the machine oversleeps", poller_drive_writer, 256, {1, 256, 5, 0, 5}, 20},
    };
    for (const auto& r : rows) {
        const auto run = [&](std::int32_t throttle) {
            return drive_with(
                throttle,
                [&](atomic_clock& clock) { return std::make_unique<medium_poller>(clock, r.kind, r.steps, r.speeds); },
                true, r.oversleep_percent);
        };
        const run_result full = run(100);
        for (const std::int32_t throttle : {25, 50, 75}) {
            const run_result slow = run(throttle);
            const double share = static_cast<double>(full.elapsed_ms) / static_cast<double>(slow.elapsed_ms);
            EXPECT_NEAR(share, throttle / 100.0, throttle / 1000.0) << r.what << ", throttle " << throttle;
        }
    }
}

TEST(DrivePoller, CalibrationWritesBehindAndTheThrottleSleepsWithTheDataOnTheMedium) {
    // Records how each step was asked to flush, and which step each sleep followed.
    class kinds_poller : public fake_poller {
    public:
        using fake_poller::fake_poller;
        bool step_with(step_flush how) override {
            kinds.push_back(how);
            return step(how != step_flush::none);
        }
        std::vector<step_flush> kinds;
    };
    for (const std::int32_t throttle : {100, 50}) {
        SCOPED_TRACE("throttle " + std::to_string(throttle));
        atomic_clock clock;
        corvo::scoped_clock use(clock);
        kdengine e;
        e.set_throttle(throttle);
        kdengine_test_peer peer(e);
        kinds_poller p(clock, poller_file_writer, 200, MiB, {5});
        std::vector<std::size_t> slept_after;
        peer.set_sleeper([&](std::uint32_t ms) {
            slept_after.push_back(p.kinds.size() - 1);
            clock.advance(ms);
        });
        ASSERT_EQ(peer.drive_poller(p).code, err_ok);
        ASSERT_TRUE(peer.job_record().calibrating) << "200 steps of 5 ms stay within the calibration";
        int behind = 0, full = 0;
        for (auto k : p.kinds) {
            behind += k == step_flush::write_behind;
            full += k == step_flush::full;
        }
        EXPECT_GT(behind, 5) << "batches are written behind";
        if (throttle == 100) {
            EXPECT_EQ(full, 0);
            EXPECT_TRUE(slept_after.empty());
        } else {
            ASSERT_FALSE(slept_after.empty());
            for (auto i : slept_after)
                EXPECT_TRUE(p.kinds[i] == step_flush::full || i + 1 == p.kinds.size())
                    << "a sleep after step " << i << " that left data on its way";
        }
    }
}

TEST(DrivePoller, ThrottleZeroFlushesEveryStepAndNeverSleeps) {
    const run_result r = drive(0, 20, {500});
    EXPECT_TRUE(r.sleeps.empty());
    for (bool f : r.flushes) EXPECT_TRUE(f);
}

TEST(DrivePoller, ShortStepsAddUpToRestsSleptInSlicesOfAtMost100msForAllTheirWork) {
    // Steps of 20 ms: one step is too little to rest for; the work of many
    // adds up before a rest, and the engine sleeps it in slices of at most
    // 100 ms.
    const run_result r = drive(50, 400, {20});
    ASSERT_FALSE(r.sleeps.empty());
    int unflushed = 0;
    for (bool f : r.flushes) unflushed += !f;
    EXPECT_LT(static_cast<int>(r.sleeps.size()), unflushed / 2);
    for (auto ms : r.sleeps) EXPECT_LE(ms, 100u);
    // Here the clock does not move during a sleep: each sleep makes up for
    // the whole time its work took, at the throttle of 50.
    const std::uint64_t slept = std::accumulate(r.sleeps.begin(), r.sleeps.end(), std::uint64_t{0});
    EXPECT_NEAR(static_cast<double>(slept), 399.0 * 20, 399.0 * 20 * 0.1);
}

TEST(DrivePoller, ProgressLinesOfVolumesOncePerJob) {
    atomic_clock clock;
    corvo::scoped_clock use(clock);
    kdengine e;
    fake_poller first(clock, poller_drive_writer, 20, 1000, {10});
    fake_poller second(clock, poller_drive_writer, 20, 1000, {10});
    fake_poller file(clock, poller_file_writer, 20, 1000, {10});
    kdengine_test_peer peer(e);
    EXPECT_TRUE(peer.drive_poller(first).ok());
    EXPECT_TRUE(peer.drive_poller(second).ok());
    EXPECT_TRUE(peer.drive_poller(file).ok());
    corvo::wstring_list lines;
    e.take_log(lines, true);
    EXPECT_EQ(lines, (corvo::wstring_list{u"Progress: 25%", u"Progress: 50%", u"Progress: 75%", u"Progress: 100%",
                                          u"Progress: 100%"}));
}
