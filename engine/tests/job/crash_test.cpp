// A job killed at any moment (a crash, a power loss as the process sees it)
// leaves no read-only file writable: the mode is lifted only while the file is
// opened for the wipe.
#include "test_util.h"

#include <kdtest/forked.h>

#include <boost/thread/thread.hpp>

#include <random>

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

TEST(Crash, AKilledWipeNeverLeavesAReadOnlyFileWritable) {
    const int files = 6;
    const int steps_per_file = 16;  // 1 MiB in blocks of 64 KiB
    std::mt19937 random(20261214);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        temp_dir t(memory_base());
        const std::string chosen = t / "chosen";
        fs::create_directories(chosen);
        for (int i = 0; i < files; ++i) {
            const std::string f = chosen + "/ro" + std::to_string(i);
            write_text(f, std::string(1 << 20, 'R'));
            ASSERT_EQ(::chmod(f.c_str(), 0444), 0);
        }
        forked_child child;
        std::string why;
        ASSERT_TRUE(child.start(
            [&](forked_child& self) {
                // Every reading of the clock moves it on: the worker
                // publishes after every step.
                atomic_clock clock(1700000000000ull, 100);
                corvo::scoped_clock use(clock);
                kdengine e;
                kdengine_test_peer peer(e);
                peer.set_publish_observer([&](const job_status& s) {
                    // Only after a step: in the middle of a file's wipe.
                    if (s.state == state_wiping && s.progress) self.tell('p');
                });
                peer.set_sleeper([](std::uint32_t) { boost::this_thread::interruption_point(); });
                job_options o;
                o.type = job_wipe_files;
                o.scheme = scheme_zero;
                if (e.set_job(W(chosen), o, u"|") != err_ok || e.confirm_start() != err_ok) return 2;
                return wait_final(e) ? 0 : 1;
            },
            why))
            << why;
        // Killed after a random number of the worker's steps: most
        // land in the middle of a file's wipe.
        const int steps = std::uniform_int_distribution<int>(1, files * steps_per_file)(random);
        for (int i = 0; i < steps; ++i)
            if (!child.heard(std::chrono::seconds(20))) break;  // the job ended first
        child.kill_now();
        ASSERT_TRUE(child.wait_for(std::chrono::seconds(20)).has_value());
        for (int i = 0; i < files; ++i) {
            const std::string f = chosen + "/ro" + std::to_string(i);
            struct stat st {};
            if (::lstat(f.c_str(), &st) != 0) continue;  // wiped and removed before the kill
            EXPECT_EQ(st.st_mode & 0222, 0u) << f << " was left writable after " << steps << " steps";
        }
    }
}
