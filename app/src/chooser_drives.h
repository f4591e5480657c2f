#pragma once
// What the chooser's Computer list shows: the mounted volumes that hold data
// (with their free space, which a clean overwrites) or, for a drive wipe, the
// block devices (with what keeps each from being wiped now), each with a name
// a person recognises, its size and file system, and whether it lies on the
// disks that hold "/". The lists come from the disk layer (whose disk_source seam
// tests fill); reading them runs stat, statvfs and libblkid on every mount
// point and device, so it is done off the GUI thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include <platform/disks.h>

namespace kdura {

struct chooser_drive {
    QString path;     // the mount point ("/media/usb") or the device node ("/dev/sdb")
    QString name;     // "USB STICK (/media/usb)": label, else model, else the kernel's name
    QString fs_type;  // "ext4", "vfat"; empty for a disk with a partition table
    std::uint64_t size_bytes = 0;
    std::uint64_t free_bytes = 0;  // a volume's free space
    bool device = false;           // a block device, not a mounted volume
    bool on_system_disks = false;  // on a disk that holds "/"
    QStringList mount_points;      // a device's mounted file systems (a disk's partitions' included)
    bool in_use = false;           // a device another program holds, or that devices are built on

    // A device that may not be wiped now: it holds the system, is mounted or is in use.
    bool blocked() const { return device && (on_system_disks || !mount_points.isEmpty() || in_use); }
};

// Which entries lie on the disks that hold "/". The running system's check
// follows partitions, device mapper and RAID parents by device identity, and
// counts everything as on them when they cannot be found; tests install
// their own.
class chooser_system_check {
public:
    virtual ~chooser_system_check() = default;
    // path is a mount point or a device node, in file-system bytes.
    virtual bool on_system_disks(const std::string& path) = 0;
};
// nullptr restores the running system's check. A read already started keeps
// the check it started with.
void set_chooser_system_check(std::shared_ptr<chooser_system_check> check);
// The check in use, asked at once (for a mount root met while browsing).
bool chooser_on_system_disks(const QString& path);

// The Computer list from the two lists of the disk layer: the volumes, or for
// a drive wipe the block devices, in the list's own order. An entry whose
// path cannot be shown as text is left out.
std::vector<chooser_drive> make_chooser_drives(const std::vector<platform::mounted_volume>& volumes,
                                               const std::vector<platform::block_device>& devices, bool drive_wipe,
                                               chooser_system_check& check);

// "Samsung SSD 870, 500 GB": the model (else the label) and size of the block
// device at path, for naming a drive beside its path; empty for anything else.
QString chooser_device_description(const QString& path);

// Reads the lists in a thread of its own; loaded() arrives on the GUI thread.
// A read that hangs (a dead network mount) blocks neither the GUI nor the end
// of this object: its result is simply dropped. The program waits for it,
// with a bound, before it ends (background_work.h).
class chooser_drive_loader : public QObject {
    Q_OBJECT

public:
    explicit chooser_drive_loader(QObject* parent = nullptr);
    ~chooser_drive_loader() override;

    // Starts a new read; the result of an earlier one still running is dropped.
    void start(bool drive_wipe);
    // A read was started and has not delivered yet.
    bool loading() const { return loading_; }
    // The entries of the last read that delivered.
    const std::vector<chooser_drive>& drives() const { return drives_; }

signals:
    void loaded();

private:
    struct shared;
    void finish(unsigned generation, std::vector<chooser_drive> drives);

    std::shared_ptr<shared> shared_;
    unsigned generation_ = 0;
    bool loading_ = false;
    std::vector<chooser_drive> drives_;
};

}  // namespace kdura
