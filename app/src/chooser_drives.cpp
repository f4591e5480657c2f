/*
 * Builds the chooser's Computer list from the disk layer's volume and device lists, and reads
 * those lists off the GUI thread. A process-wide check, replaceable under a mutex, decides which
 * entries lie on the system disks; each read keeps the check that was in use when it started.
 * chooser_drive_loader runs each read through start_background and tags it with a generation
 * number. The worker posts its result through a shared block whose owner pointer the destructor
 * nulls, so a result arriving after the loader is gone reaches nobody, and finish drops one that a
 * later read has overtaken.
 */
#include "chooser_drives.h"

#include <exception>
#include <mutex>
#include <utility>

#include <QLocale>

#include <corvo/path.h>
#include <kdura/qt_string.h>
#include <sysint/os_facts.h>

#include "background_work.h"

namespace kdura {

namespace {

class running_system_check : public chooser_system_check {
public:
    bool on_system_disks(const std::string& path) override { return is_on_system_drive(corvo::to_wide_default(path)); }
};

std::mutex g_check_mutex;
std::shared_ptr<chooser_system_check> g_check;

// Made on first use, and made again after set_chooser_system_check(nullptr) emptied it; a shared
// copy is returned, so a read already running keeps its check when another is installed.
std::shared_ptr<chooser_system_check> check_in_use() {
    std::lock_guard lock(g_check_mutex);
    if (!g_check) g_check = std::make_shared<running_system_check>();
    return g_check;
}

// File-system bytes as text; empty when the bytes cannot be named (a NUL).
QString text_of(const std::string& bytes) {
    return to_qstring(corvo::to_wide_default(bytes));
}

const platform::block_device* device_named(const std::vector<platform::block_device>& devices,
                                           const std::string& name) {
    for (const auto& d : devices)
        if (d.name == name) return &d;
    return nullptr;
}

const platform::block_device* device_with_node(const std::vector<platform::block_device>& devices,
                                               const std::string& node) {
    for (const auto& d : devices)
        if (d.node == node) return &d;
    return nullptr;
}

// A partition with no model of its own takes its disk's, found by the kernel name in d.disk; empty
// when neither has one.
std::string model_of(const platform::block_device& d, const std::vector<platform::block_device>& devices) {
    if (!d.model.empty()) return d.model;
    const platform::block_device* disk = device_named(devices, d.disk);
    return disk ? disk->model : std::string();
}

// "Name (where)": the name a person gave or bought, then the path that tells
// two alike apart.
QString display_name(const std::string& name, const QString& where) {
    const QString text = text_of(name);
    // E.g. name "USB STICK" and where "/media/usb" give "USB STICK (/media/usb)"; a name that
    // gives no text leaves the path alone.
    return text.isEmpty() ? where : text + QStringLiteral(" (") + where + QLatin1Char(')');
}

}  // namespace

void set_chooser_system_check(std::shared_ptr<chooser_system_check> check) {
    std::lock_guard lock(g_check_mutex);
    g_check = std::move(check);
}

bool chooser_on_system_disks(const QString& path) {
    const std::string bytes = corvo::to_narrow_default(to_wstring(path));
    // A path with no file-system bytes counts as not on the system disks, without asking the
    // check.
    return !bytes.empty() && check_in_use()->on_system_disks(bytes);
}

std::vector<chooser_drive> make_chooser_drives(const std::vector<platform::mounted_volume>& volumes,
                                               const std::vector<platform::block_device>& devices, bool drive_wipe,
                                               chooser_system_check& check) {
    std::vector<chooser_drive> out;
    for (const auto& v : volumes) {
        if (drive_wipe) break;  // a wipe takes the device, never a folder it is mounted on
        chooser_drive d;
        d.path = text_of(v.mount_point);
        if (d.path.isEmpty()) continue;
        // A volume's name falls back from its label to the model of the device it is mounted from,
        // that device's kernel name, the source without "/dev/" ("/dev/sdb1" not among the devices
        // gives "sdb1"), then the source as it stands.
        std::string name = v.label;
        if (name.empty()) {
            if (const platform::block_device* source = device_with_node(devices, v.source)) {
                name = model_of(*source, devices);
                if (name.empty()) name = source->name;
            } else if (v.source.rfind("/dev/", 0) == 0) {
                name = v.source.substr(5);
            } else {
                name = v.source;  // "server:/export", "none"
            }
        }
        d.name = display_name(name, d.path);
        d.fs_type = text_of(v.fs_type);
        d.size_bytes = v.total_bytes;
        d.free_bytes = v.free_bytes;
        d.on_system_disks = check.on_system_disks(v.mount_point);
        out.push_back(std::move(d));
    }
    if (!drive_wipe) return out;
    for (const auto& b : devices) {
        chooser_drive d;
        d.path = text_of(b.node);
        if (d.path.isEmpty()) continue;
        std::string name = b.label;
        if (name.empty()) name = model_of(b, devices);
        if (name.empty()) name = b.name;
        d.name = display_name(name, d.path);
        d.fs_type = text_of(b.fs_type);
        d.size_bytes = b.size_bytes;
        d.device = true;
        d.on_system_disks = check.on_system_disks(b.node);
        for (const auto& m : b.mount_points)
            if (const QString where = text_of(m); !where.isEmpty()) d.mount_points << where;
        // Busy, or held by other devices (a mapper or RAID built on it): either makes blocked()
        // true.
        d.in_use = b.busy || !b.holders.empty();
        out.push_back(std::move(d));
    }
    return out;
}

QString chooser_device_description(const QString& path) {
    const std::string node = corvo::to_narrow_default(to_wstring(path));
    platform::block_device d;
    if (node.empty() || !platform::find_block_device(node, d)) return {};
    std::string name = d.model;
    if (name.empty()) {
        platform::block_device disk;
        // For a partition the disk's node is made in the same folder: node "/dev/sdb1" with disk
        // "sdb" gives "/dev/sdb". A whole disk has no parent to ask.
        if (!d.whole_disk && platform::find_block_device(node.substr(0, node.rfind('/') + 1) + d.disk, disk))
            name = disk.model;
    }
    if (name.empty()) name = d.label;
    const QString size = QLocale::system().formattedDataSize(static_cast<qint64>(d.size_bytes));
    const QString text = text_of(name);
    // Without a name only the size is given, e.g. "500 GB".
    return text.isEmpty() ? size : text + QStringLiteral(", ") + size;
}

struct chooser_drive_loader::shared {
    std::mutex mutex;
    // Read and posted to under mutex: the destructor cannot null it between the worker's check and
    // its post, so a posted call always targets a living loader.
    chooser_drive_loader* owner = nullptr;  // null once the loader is gone
};

chooser_drive_loader::chooser_drive_loader(QObject* parent) : QObject(parent), shared_(std::make_shared<shared>()) {
    shared_->owner = this;
}

chooser_drive_loader::~chooser_drive_loader() {
    // A read still running delivers to nobody; events already posted die with this object.
    std::lock_guard lock(shared_->mutex);
    shared_->owner = nullptr;
}

void chooser_drive_loader::start(bool drive_wipe) {
    // Each start outdates every earlier read; finish compares against this number.
    const unsigned generation = ++generation_;
    loading_ = true;
    // The lambda holds the shared block and the check by value, never this: it may outlive the
    // loader.
    auto work = [state = shared_, generation, drive_wipe, check = check_in_use()] {
        std::vector<chooser_drive> drives;
        try {
            // The devices also name the volumes (a disk's model), so both are read.
            drives =
                make_chooser_drives(platform::list_data_volumes(), platform::list_block_devices(), drive_wipe, *check);
        } catch (const std::exception&) {
            drives.clear();  // out of memory: an empty list says nothing wrong
        }
        std::lock_guard lock(state->mutex);
        if (chooser_drive_loader* owner = state->owner)
            QMetaObject::invokeMethod(
                owner,
                [owner, generation, drives = std::move(drives)]() mutable {
                    owner->finish(generation, std::move(drives));
                },
                Qt::QueuedConnection);
    };
    // Counted by the program, which waits for it before its end; it may
    // outlive this object, never the reverse.
    if (!start_background(std::move(work))) finish(generation, {});
}

void chooser_drive_loader::finish(unsigned generation, std::vector<chooser_drive> drives) {
    // Only the latest read ends loading and replaces drives_; an overtaken one leaves both as they
    // are.
    if (generation != generation_) return;  // an earlier read, overtaken
    loading_ = false;
    drives_ = std::move(drives);
    emit loaded();
}

}  // namespace kdura
