#pragma once
// What the chooser's tests share: a look inside the chooser, stand-ins for
// its seams (disk lists, the system-disk check, message boxes, the delay
// timer, a listing held back), and waits for the work the chooser hands to
// other threads.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <ostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QThread>
#include <QTimerEvent>
#include <QToolButton>

#include <corvo/clock.h>
#include <kdtest/temp_dir.h>
#include <platform/disks.h>
#include <platform/fs_syscalls.h>

#include "background_work.h"
#include "chooser_drives.h"
#include "chooser_folder_model.h"
#include "chooser_seams.h"
#include "file_selector.h"

// Readable failures: texts as text, not as lists of units.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace kdura {

// The flags the job panel gives the chooser: what a file job lists (folders
// and files) and what a drive job lists (folders only, for browsing), what a
// file job may pick and what a clean of free space may pick.
inline constexpr std::uint32_t list_files_and_folders = FileSelector::filter_folders | FileSelector::filter_files |
                                                        FileSelector::filter_links | FileSelector::filter_readable |
                                                        FileSelector::filter_writable | FileSelector::filter_executable;
inline constexpr std::uint32_t list_folders = list_files_and_folders & ~FileSelector::filter_files;
inline constexpr std::uint32_t pick_files_and_folders =
    FileSelector::select_several | FileSelector::select_folder | FileSelector::select_file;
inline constexpr std::uint32_t pick_volumes = FileSelector::select_several | FileSelector::select_drive;

class FileSelectorTestPeer {
public:
    explicit FileSelectorTestPeer(FileSelector& s) : s_(s) {}

    // The form's widgets and actions, by their names.
    template <class T>
    T* child(const char* name) {
        T* found = s_.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPushButton* ok_btn() { return child<QPushButton>("ok_btn"); }
    QPushButton* cancel_btn() { return child<QPushButton>("cancel_btn"); }
    QToolButton* left_btn() { return child<QToolButton>("left_btn"); }
    QToolButton* right_btn() { return child<QToolButton>("right_btn"); }
    QToolButton* up_btn() { return child<QToolButton>("up_btn"); }
    QComboBox* recent_cmb() { return child<QComboBox>("recent_cmb"); }
    QAction* show_hidden_action() { return child<QAction>("show_hidden_action"); }
    QAbstractItemView* view() { return s_.view_; }
    chooser_folder_model* model() { return s_.model_; }
    QStandardItemModel* drive_model() { return s_.drive_model_; }
    const chooser_drive_loader& loader() { return *s_.drive_loader_; }
    QString current_folder() { return s_.current_folder_; }
    QStringList history() { return s_.history_; }
    int history_index() { return s_.history_index_; }
    int pending_timer() { return s_.pending_timer_; }

    bool navigate_to(const QString& path) { return s_.navigate_to(path); }
    void combo_select(const QString& text) { s_.on_combo_select(text); }
    void activate(const QModelIndex& idx) { s_.on_view_activate(idx); }
    void up() { s_.go_up(); }
    void back() { s_.go_back(); }
    void forward() { s_.go_forward(); }
    void toggle_hidden() { show_hidden_action()->trigger(); }

    // The index of path in what the view shows now (the Computer list or a folder).
    QModelIndex index_of(const QString& path) {
        QAbstractItemModel* m = s_.view_ ? s_.view_->model() : nullptr;
        if (m == s_.drive_model_) {
            for (int row = 0; row < m->rowCount(); ++row)
                if (s_.path_of(m->index(row, 0)) == path) return m->index(row, 0);
            return {};
        }
        return s_.model_ ? s_.model_->index(path) : QModelIndex();
    }

private:
    FileSelector& s_;
};

// Waits for work done off the GUI thread (the Computer list, a folder's
// listing) while the GUI thread's events run; false when it did not come.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 20000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Looks at entries as the real calls do, but a listing thread's look at the
// entry after the first `after` waits until the test releases it. With a
// clock, the listing is slow as on a busy machine: reading the names moves
// the clock by 5 s, and each look at an entry by 1 ms.
class held_looks : public platform::fs::syscalls {
public:
    explicit held_looks(int after, corvo::manual_clock* clock = nullptr) : after_(after), clock_(clock) {}
    int read_folder(int fd, std::vector<std::string>& names) override {
        if (clock_ && std::this_thread::get_id() != gui_) clock_->advance(5000);
        return syscalls::read_folder(fd, names);
    }
    int statx(int dir_fd, const char* name, unsigned mask, struct statx& out) override {
        if (std::this_thread::get_id() != gui_) {
            if (clock_) clock_->advance(1);
            std::unique_lock lock(mutex_);
            if (++looks_ == after_ + 1) {
                held_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return released_; });
            }
        }
        return syscalls::statx(dir_fd, name, mask, out);
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool held() {
        std::lock_guard lock(mutex_);
        return held_;
    }

private:
    const std::thread::id gui_ = std::this_thread::get_id();
    const int after_;
    corvo::manual_clock* const clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int looks_ = 0;
    bool held_ = false;
    bool released_ = false;
};

// Releases a held listing however the test ends: one held for good would never end.
struct release_at_end {
    held_looks& looks;
    ~release_at_end() { looks.release(); }
};

struct fake_disks : platform::disk_source {
    std::vector<platform::block_device> devices;
    std::vector<platform::mounted_volume> volumes;
    std::vector<platform::block_device> block_devices() override { return devices; }
    std::vector<platform::mounted_volume> data_volumes() override { return volumes; }
};

struct fake_system_check : chooser_system_check {
    std::set<std::string> system_paths;
    bool on_system_disks(const std::string& path) override { return system_paths.count(path) != 0; }
};

struct recorded_box {
    QString title;
    QString text;
};

struct recording_boxes : chooser_boxes {
    std::vector<recorded_box> shown;
    void critical(QWidget*, const QString& title, const QString& text) override { shown.push_back({title, text}); }
};

// Starts no real timer: the test decides when the time has come.
struct manual_timers : chooser_timers {
    struct started {
        QObject* receiver;
        int id;
        int ms;
        bool running;
    };
    std::vector<started> timers;
    int next_id = 4000;
    int start(QObject& receiver, int ms) override {
        timers.push_back({&receiver, ++next_id, ms, true});
        return next_id;
    }
    void stop(QObject&, int id) override {
        for (auto& t : timers)
            if (t.id == id) t.running = false;
    }
    // Delivers the expiry of every running timer, as the event loop would.
    void expire_all() {
        for (auto& t : std::vector<started>(timers))
            if (t.running) {
                QTimerEvent event(t.id);
                QCoreApplication::sendEvent(t.receiver, &event);
            }
    }
    int running() const {
        int n = 0;
        for (const auto& t : timers) n += t.running ? 1 : 0;
        return n;
    }
};

// Every seam of the chooser filled by the test, on a temporary tree.
class ChooserTest : public testing::Test {
protected:
    void SetUp() override {
        platform::set_disk_source(&disks_);
        set_chooser_system_check(system_);
        set_chooser_boxes(&boxes_);
        set_chooser_timers(&timers_);
    }
    void TearDown() override {
        // A read still running (a chooser cancelled as soon as it showed) would
        // run into the seams of the next test.
        EXPECT_TRUE(wait_for_background(std::chrono::seconds(20))) << "a thread of the chooser still runs";
        platform::set_disk_source(nullptr);
        set_chooser_system_check(nullptr);
        set_chooser_boxes(nullptr);
        set_chooser_timers(nullptr);
    }

    QString tmp(const std::string& name = {}) const {
        return QString::fromStdString(name.empty() ? dir_.path() : dir_ / name);
    }

    void add_volume(const std::string& mount_point, const std::string& label, std::uint64_t size, bool system = false) {
        platform::mounted_volume v;
        v.mount_point = mount_point;
        v.source = "/dev/fake" + std::to_string(disks_.volumes.size());
        v.fs_type = "ext4";
        v.label = label;
        v.total_bytes = size;
        v.free_bytes = size / 4;
        disks_.volumes.push_back(v);
        if (system) system_->system_paths.insert(mount_point);
    }
    void add_device(const std::string& name, const std::string& model, std::uint64_t size, bool system = false) {
        platform::block_device d;
        d.name = name;
        d.node = "/dev/" + name;
        d.whole_disk = true;
        d.disk = name;
        d.model = model;
        d.size_bytes = size;
        disks_.devices.push_back(d);
        if (system) system_->system_paths.insert(d.node);
    }

    // Shows the chooser and waits for its Computer list.
    static void show_ready(FileSelector& s) {
        FileSelectorTestPeer peer(s);
        s.show();
        ASSERT_TRUE(wait_until([&] { return !peer.loader().loading(); })) << "the Computer list never came";
    }
    // Waits until the model shows folder, listed with rows entries.
    static void wait_rows(FileSelector& s, const QString& folder, int rows) {
        FileSelectorTestPeer peer(s);
        ASSERT_NE(peer.model(), nullptr);
        ASSERT_TRUE(wait_until([&] {
            chooser_folder_model* m = peer.model();
            return m->folder() == folder && !m->loading() && m->rowCount(m->index(folder)) == rows;
        })) << folder.toStdString()
            << " never showed " << rows << " entries";
    }

    kdtest::temp_dir dir_;
    fake_disks disks_;
    std::shared_ptr<fake_system_check> system_ = std::make_shared<fake_system_check>();
    recording_boxes boxes_;
    manual_timers timers_;
};

}  // namespace kdura
