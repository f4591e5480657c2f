// What a huge folder costs the chooser's window, offscreen.
//
//   chooser_bench [folder] [entry count] [rounds]
//
// A folder of empty-ish files (default 100,000, under /dev/shm when it is a
// tmpfs, else $TMPDIR or /tmp) is opened, once the chooser is shown, in its
// details view by its address, then sorted by name and by size, both
// downwards, shown in the icon view, back in the details view, and the
// chooser closed, for the given number of rounds (default 3). A 10 ms timer
// on the GUI thread records how late it fires: the longest stall of the
// event loop in each step, from the request until the view shows every
// entry in the asked order. The aim: no stall over 50 ms, and the first rows
// of the folder (with the busy sign) within a second of the request. At the
// end: min/median/max of each figure over the rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QListView>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <kdtest/temp_dir.h>

#include "file_selector.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// "big" (the largest) and f000000, f000001, ... of 0 to 99 bytes.
void make_folder(const std::string& root, int count) {
    fs::create_directories(root);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%06d", i);
        const std::string path = i == count - 1 ? root + "/big" : root + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, i == count - 1 ? 8192 : i % 100) != 0) {
            std::perror(path.c_str());
            std::exit(1);
        }
        ::close(fd);
    }
}

struct step {
    double worst_stall_ms = 0;
    double seconds = 0;
    double first_seconds = -1;  // until first() held, when one was given
};

// Runs the event loop from start() until done(), timing its longest stall.
template <class Start, class Done>
step measure(Start start, Done done, const std::function<bool()>& first = {}) {
    step out;
    QElapsedTimer since;
    qint64 last = -1;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = since.nsecsElapsed();
        if (last >= 0) out.worst_stall_ms = std::max(out.worst_stall_ms, (now - last) / 1e6 - 10.0);
        last = now;
    });
    since.start();
    tick.start();
    const auto t0 = clock_type::now();
    start();  // the GUI thread's own work at the request is a stall too
    out.worst_stall_ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
    const auto elapsed = [&] { return std::chrono::duration<double>(clock_type::now() - t0).count(); };
    while (!done()) {
        if (first && out.first_seconds < 0 && first()) out.first_seconds = elapsed();
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    out.seconds = elapsed();
    if (first && out.first_seconds < 0) out.first_seconds = out.seconds;
    // A stall after the last entry came still counts (the view's layout).
    const qint64 end = since.nsecsElapsed() + 100'000'000;
    while (since.nsecsElapsed() < end) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    tick.stop();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string memory = kdtest::memory_base();
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = argc > 1 && *argv[1] ? argv[1] : !memory.empty() ? memory : (tmp && *tmp ? tmp : "/tmp");
    const int count = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    if (count < 2 || rounds <= 0) {
        std::fprintf(stderr, "usage: chooser_bench [folder] [entry count] [rounds]\n");
        return 2;
    }
    QApplication app(argc, argv);
    kdtest::temp_dir dir(base);
    const std::string root = dir / "many";
    make_folder(root, count);
    char last_name[32];
    std::snprintf(last_name, sizeof last_name, "f%06d", count - 2);
    const QString folder = QString::fromStdString(root), big = QStringLiteral("big"), last = QString::fromLatin1(last_name);

    double worst = 0;
    std::vector<double> firsts, opens, stalls;
    for (int r = 0; r < rounds; ++r) {
        kdura::FileSelector chooser;
        chooser.resize(800, 600);
        // The window's first paint is its own step, not the folder's.
        const step show = measure([&] { chooser.show(); },
                                  [&] { return chooser.windowHandle() && chooser.windowHandle()->isExposed(); });
        auto* view = chooser.findChild<QTreeView*>();
        auto* address = chooser.findChild<QComboBox*>(QStringLiteral("recent_cmb"));
        if (!view || !address) return 1;
        // The whole folder in the asked order: first and last rows.
        const auto shows = [&](const QString& first, const QString& final) {
            QAbstractItemModel* m = view->model();
            const QModelIndex root_index = view->rootIndex();
            const int rows = m->rowCount(root_index);
            return rows == count && m->index(0, 0, root_index).data().toString() == first &&
                   m->index(rows - 1, 0, root_index).data().toString() == final;
        };
        // The first rows, with the headers and the busy sign beside them.
        const auto first_rows = [&] {
            QAbstractItemModel* m = view->model();
            return m->rowCount(view->rootIndex()) > 0 && !view->header()->isHidden() &&
                   view->viewport()->cursor().shape() == Qt::BusyCursor;
        };
        const step open =
            measure([&] { emit address->textActivated(folder); }, [&] { return shows(big, last); }, first_rows);
        const step by_name = measure([&] { view->sortByColumn(0, Qt::DescendingOrder); },
                                     [&] { return shows(last, big); });
        const step by_size = measure([&] { view->sortByColumn(1, Qt::DescendingOrder); }, [&] {
            QAbstractItemModel* m = view->model();
            return m->rowCount(view->rootIndex()) == count && m->index(0, 0, view->rootIndex()).data() == big;
        });
        // The icon view of the same folder.
        auto* icons_action = chooser.findChild<QAction*>(QStringLiteral("show_icons_action"));
        if (!icons_action) return 1;
        const step icons = measure([&] { icons_action->trigger(); }, [&] {
            auto* list = chooser.findChild<QListView*>();
            return list && list->model() && list->model()->rowCount(list->rootIndex()) == count;
        });
        // Back to the details view, then the chooser closed (its listing freed).
        auto* details_action = chooser.findChild<QAction*>(QStringLiteral("show_details_action"));
        if (!details_action) return 1;
        const step details = measure([&] { details_action->trigger(); }, [&] {
            auto* tree = chooser.findChild<QTreeView*>();
            return tree && tree->model() && tree->model()->rowCount(tree->rootIndex()) == count;
        });
        const step close = measure([&] { chooser.hide(); }, [] { return true; });
        firsts.push_back(open.first_seconds);
        opens.push_back(open.seconds);
        const double round_worst =
            std::max({show.worst_stall_ms, open.worst_stall_ms, by_name.worst_stall_ms, by_size.worst_stall_ms,
                      icons.worst_stall_ms, details.worst_stall_ms, close.worst_stall_ms});
        stalls.push_back(round_worst);
        std::printf(
            "round %d: show (stall %.0f ms), first rows %.2f s, open %.2f s (stall %.0f ms), "
            "by name %.2f s (stall %.0f ms), by size %.2f s (stall %.0f ms), icons %.2f s (stall %.0f ms), "
            "details (stall %.0f ms), close (stall %.0f ms)\n",
            r + 1, show.worst_stall_ms, open.first_seconds, open.seconds, open.worst_stall_ms, by_name.seconds,
            by_name.worst_stall_ms, by_size.seconds, by_size.worst_stall_ms, icons.seconds, icons.worst_stall_ms,
            details.worst_stall_ms, close.worst_stall_ms);
        worst = std::max(worst, round_worst);
    }
    const auto summary = [](const char* what, std::vector<double> v, double scale, const char* unit) {
        std::sort(v.begin(), v.end());
        std::printf("%s: min %.2f / median %.2f / max %.2f %s\n", what, v.front() * scale, v[v.size() / 2] * scale,
                    v.back() * scale, unit);
    };
    summary("first rows (aim <= 1 s)", firsts, 1, "s");
    summary("whole folder in order", opens, 1, "s");
    summary("longest stall per round (aim <= 50 ms)", stalls, 1, "ms");
    std::printf("longest stall of the GUI thread: %.0f ms (aim <= 50 ms)\n", worst);
    return 0;
}
