// What the job panel costs a big job, offscreen.
//
//   panel_bench [folder] [file count] [rounds]
//
// A folder of small files (default 100,000 files of 512 bytes, in folders of
// 1,000, under /dev/shm when it is a tmpfs, else $TMPDIR or /tmp) is wiped
// with one random pass, alternately by the engine alone (confirm, then wait
// for the worker) and through the job panel (its "Start Wipe", then the
// event loop until the panel shows the end with every log line taken), for
// the given number of rounds (default 2). For the panel's runs a 10 ms timer
// on the GUI thread records how late it fires: the longest stall of the GUI.
// The aims: no stall over 50 ms, and the panel adds under 5 % to the job.
// On a busy machine the wall-clock times vary by more than that from run to
// run; the GUI thread's own processor time during the job is printed too, as
// the part of the difference that is the panel's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <corvo/charset.h>
#include <corvo/environment.h>
#include <engine/kdengine.h>
#include <kdtest/temp_dir.h>
#include <kdura/qt_string.h>
#include <kdura/texts.h>

#include "settings_groups.h"
#include "wiper_widget.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

void make_tree(const std::string& root, int count) {
    const std::string block(512, 'x');
    for (int i = 0; i < count; ++i) {
        const std::string dir = root + "/d" + std::to_string(i / 1000);
        if (i % 1000 == 0) fs::create_directories(dir);
        const std::string path = dir + "/file" + std::to_string(i);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            std::exit(1);
        }
        ::close(fd);
    }
}

// Processes events until done holds, sleeping while there are none (the
// panel's own timers wake it).
template <class F>
void run_until(F done) {
    while (!done()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// The engine alone: seconds from the confirmation to the worker's end.
double engine_alone(const std::string& root) {
    kdura::kdengine engine;
    kdura::job_options o;
    o.type = kdura::job_wipe_files;
    o.scheme = kdura::scheme_random;
    if (engine.set_job(corvo::file_name_to_wide(root), o, corvo::wstring(1, u'\0')) != kdura::err_ok ||
        engine.start_analysis() != kdura::err_ok)
        return -1;
    while (engine.state() == kdura::state_analysing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto t0 = clock_type::now();
    if (engine.confirm_start() != kdura::err_ok) return -1;
    engine.join(-1);
    const double s = seconds_since(t0);
    return engine.state() == kdura::state_finished ? s : -1;
}

struct panel_run {
    double seconds = -1;
    double worst_stall_ms = 0;
    // The longest the GUI thread itself worked between two ticks: the part
    // of a stall that is its own work, not the machine's other loads.
    double worst_busy_ms = 0;
    double gui_cpu_seconds = 0;  // what the GUI thread itself spent meanwhile
};

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Through the panel: seconds from "Start Wipe" to the shown end, and the
// 10 ms timer's worst lateness from the start of the job to its end.
panel_run through_panel(const std::string& root) {
    panel_run run;
    kdura::WiperWidget panel;
    panel.resize(709, 427);
    panel.show();
    // The first paint (fonts, style) is the window's, not the job's.
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    auto* wipe = panel.findChild<QAbstractButton*>(QStringLiteral("wipe_btn"));
    if (!wipe) return run;

    QElapsedTimer since;
    qint64 last = -1;
    double last_cpu = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = since.nsecsElapsed();
        const double cpu = thread_cpu_seconds();
        if (last >= 0) {
            run.worst_stall_ms = std::max(run.worst_stall_ms, (now - last) / 1e6 - 10.0);
            run.worst_busy_ms = std::max(run.worst_busy_ms, (cpu - last_cpu) * 1000.0);
        }
        last = now;
        last_cpu = cpu;
    });
    since.start();
    tick.start();

    panel.start_job(kdura::job_wipe_files, corvo::file_name_to_wide(root) + u'\0');
    run_until([&] { return wipe->isEnabled() || !fs::exists(root); });
    const auto t0 = clock_type::now();
    const double cpu0 = thread_cpu_seconds();
    wipe->click();
    // The end as the user sees it: the final texts, and the poll stopped
    // once every line of the job is in the log window.
    run_until([&] {
        const QString done = kdura::to_qstring(kdura::tr(u"WIPER_SUCCESS_TOP_LAB"));
        auto* title = panel.findChild<QWidget*>(QStringLiteral("title_label"));
        return title && title->property("text").toString() == done && !fs::exists(root);
    });
    run.seconds = seconds_since(t0);
    run.gui_cpu_seconds = thread_cpu_seconds() - cpu0;
    tick.stop();
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string memory = kdtest::memory_base();
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = argc > 1 && *argv[1] ? argv[1] : !memory.empty() ? memory : (tmp && *tmp ? tmp : "/tmp");
    const int count = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    if (count <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: panel_bench [folder] [file count] [rounds]\n");
        return 2;
    }
    // Settings and the saved log of a home of its own.
    kdtest::temp_dir home(base);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        const std::string dir = home / v;
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all);
        ::setenv(v, dir.c_str(), 1);
    }
    corvo::init_command_line(argc, argv);
    QApplication app(argc, argv);
    kdura::load_texts(u"en");
    kdura::main_settings().set_show_warning(false);
    kdura::main_settings().set_default_scheme(kdura::scheme_random);

    const std::string root = home / "tree";
    std::vector<double> engine_times, panel_times;
    double worst_stall = 0, worst_busy = 0;
    std::printf("%d files of 512 bytes under %s, %d round(s)\n", count, base.c_str(), rounds);
    std::vector<double> gui_shares;
    for (int r = 0; r < rounds; ++r) {
        // Alternately first, so that neither kind always meets a warmer cache.
        double e = -1;
        panel_run p;
        for (int k = 0; k < 2; ++k) {
            make_tree(root, count);
            if ((k + r) % 2 == 0) {
                e = engine_alone(root);
                std::printf("round %d: engine alone   %8.2f s\n", r + 1, e);
            } else {
                p = through_panel(root);
                std::printf(
                    "round %d: through panel  %8.2f s, worst GUI stall %6.1f ms (its own work at most %.1f ms "
                    "between two ticks), GUI thread busy %.3f s\n",
                    r + 1, p.seconds, p.worst_stall_ms, p.worst_busy_ms, p.gui_cpu_seconds);
            }
            std::fflush(stdout);
        }
        if (e < 0 || p.seconds < 0) {
            std::printf("a job failed\n");
            return 1;
        }
        engine_times.push_back(e);
        panel_times.push_back(p.seconds);
        gui_shares.push_back(p.gui_cpu_seconds * 100.0 / e);
        worst_stall = std::max(worst_stall, p.worst_stall_ms);
        worst_busy = std::max(worst_busy, p.worst_busy_ms);
        fs::remove_all(root);
    }
    // The machine's other loads only ever add time: the best run of each
    // kind is the closest to its own cost.
    const double e = *std::min_element(engine_times.begin(), engine_times.end());
    const double p = *std::min_element(panel_times.begin(), panel_times.end());
    std::vector<double> ratios;
    for (std::size_t i = 0; i < engine_times.size(); ++i)
        ratios.push_back((panel_times[i] - engine_times[i]) * 100.0 / engine_times[i]);
    std::printf(
        "best: engine %.2f s, panel %.2f s: the panel adds %+.1f %% (aim < 5 %%); round by round, median %+.1f %%\n", e,
        p, (p - e) * 100.0 / e, median(ratios));
    std::printf("the GUI thread's own work: %.1f %% of the engine's time (median)\n", median(gui_shares));
    std::printf("worst GUI stall: %.1f ms (aim <= 50 ms); the GUI thread's own work in one stretch: %.1f ms at most\n",
                worst_stall, worst_busy);
    return 0;
}
