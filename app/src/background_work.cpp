#include "background_work.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace kdura {

namespace {

struct tally {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

tally& threads() {
    // Never destroyed: a thread left behind by the bounded wait still counts
    // itself out after main has returned.
    static tally* const t = new tally;
    return *t;
}

}  // namespace

bool start_background(std::function<void()> work) {
    tally& t = threads();
    {
        std::lock_guard lock(t.mutex);
        ++t.running;
    }
    try {
        // Detached: the bounded wait at the program's end is what keeps it from outliving main.
        std::thread([&t, work = std::move(work)] {
            work();
            std::lock_guard lock(t.mutex);
            --t.running;
            t.ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(t.mutex);
        --t.running;
        t.ended.notify_all();
        return false;
    }
    return true;
}

bool wait_for_background(std::chrono::milliseconds timeout) {
    tally& t = threads();
    std::unique_lock lock(t.mutex);
    return t.ended.wait_for(lock, timeout, [&] { return t.running == 0; });
}

}  // namespace kdura
