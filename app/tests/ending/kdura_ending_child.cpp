// kdura's start-up and end as the program has them, with a disk layer whose
// list of volumes blocks until it is released: the user opens the drive
// chooser, cancels it while its read still runs, picks another toolbar place
// and closes the window. The read is released only once the window is gone
// and the program has either returned from its run or had a moment to wait
// for the read.
//
// Exit status: the run's own (0) when the read ended while the program still
// waited for it; 3 when the program left its run (and saved its settings)
// with the read still running; 4 when the read never ended; 5 when the
// chooser never started its read.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <corvo/environment.h>
#include <platform/disks.h>
#include <platform/fs.h>

#include "app_manager.h"
#include "main_window.h"

namespace {

using namespace std::chrono_literals;

struct ending_state {
    std::mutex mutex;
    std::condition_variable changed;
    bool read_entered = false;
    bool released = false;
    bool read_done = false;
    bool read_after_run = false;  // the read ended after the run had returned
    bool window_closed = false;
    bool run_returned = false;

    template <class Pred>
    bool wait(Pred pred, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, pred);
    }
    template <class Change>
    void set(Change change) {
        std::lock_guard lock(mutex);
        change();
        changed.notify_all();
    }
};

ending_state& state() {
    // Never destroyed: the read may end after main has returned.
    static ending_state* const s = new ending_state;
    return *s;
}

// A volume list that hangs like a dead network mount until it is released.
struct blocking_disks : platform::disk_source {
    std::vector<platform::mounted_volume> data_volumes() override {
        ending_state& s = state();
        s.set([&] { s.read_entered = true; });
        std::unique_lock lock(s.mutex);
        s.changed.wait(lock, [&] { return s.released; });
        s.read_done = true;
        s.read_after_run = s.run_returned;
        s.changed.notify_all();
        return {};
    }
    std::vector<platform::block_device> block_devices() override {
        platform::block_device d;
        d.name = "fakedisk";
        d.node = "/dev/fakedisk";
        d.whole_disk = true;
        d.disk = "fakedisk";
        d.size_bytes = 1u << 30;
        return {d};
    }
};

QAction* action(const char* name) {
    kdura::MainWindow* window = kdura::AppManager::instance().main_window();
    return window ? window->findChild<QAction*>(QString::fromLatin1(name)) : nullptr;
}

// What the user does, inside the program's event loop.
void act() {
    QAction* wipe_drive = action("wipe_disk_action");
    QAction* right = action("right_action");
    if (!wipe_drive || !right) {
        std::fprintf(stderr, "kdura_ending_child: the main window's actions are missing\n");
        QCoreApplication::exit(6);
        return;
    }
    // Inside the chooser's modal loop: cancel it once its read hangs.
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        bool entered = false;
        {
            std::lock_guard lock(state().mutex);
            entered = state().read_entered;
        }
        QWidget* chooser = QApplication::activeModalWidget();
        if (!entered || !chooser) return;
        poll->deleteLater();
        QMetaObject::invokeMethod(chooser, "reject", Qt::QueuedConnection);
    });
    poll->start(5);
    wipe_drive->trigger();  // returns when the chooser is closed
    right->trigger();       // a choice the program saves at its end
    state().set([] { state().window_closed = true; });
    kdura::AppManager::instance().main_window()->close();
}

void schedule() {
    QTimer::singleShot(0, qApp, act);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(schedule)

int main(int argc, char** argv) {
    platform::fs::ignore_file_size_signal();
    corvo::init_command_line(argc, argv);
    // Never destroyed, like the state: a read left behind may still call it.
    platform::set_disk_source(new blocking_disks);
    ending_state& s = state();
    // Releases the read once the window is gone and the run has returned, or
    // has had a moment in which to wait for it (a program that waits for its
    // reads waits far longer than this moment).
    std::thread releaser([&s] {
        s.wait([&] { return s.window_closed; }, 120s);
        s.wait([&] { return s.run_returned; }, 300ms);
        s.set([&] { s.released = true; });
    });
    const int result = kdura::AppManager::instance().run(argc, argv);
    s.set([&] { s.run_returned = true; });
    if (!s.window_closed) s.set([&] { s.window_closed = true; });
    releaser.join();
    if (!s.wait([&] { return s.read_entered; }, 0ms)) return 5;
    if (!s.wait([&] { return s.read_done; }, 30s)) return 4;
    std::lock_guard lock(s.mutex);
    return s.read_after_run ? 3 : result;
}
