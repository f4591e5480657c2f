// The Computer list: volumes and disks as a person recognises them, the
// drive-mode double click, and real loop devices (as root).
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <QLocale>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <kdtest/mounts.h>
#include <kdtest/process.h>
#include <kdtest/skip.h>

#include "chooser_fixture.h"

namespace kdura {
namespace {

// Role under which every row of the drive model gives its path, as "/dev/fakedisk" or a mount
// point; listed() and the sort test read rows by it.
constexpr int path_role = Qt::UserRole + 1;
// Role under which the size and free-space columns give the raw byte count they sort by, while
// their display text is formatted.
constexpr int sort_role = Qt::UserRole + 2;

// Builds a device record. node is always "/dev/" plus name, and whole_disk is true only when name
// equals disk: device("sda1", "sda", ...) gives node "/dev/sda1" and whole_disk false. A device
// gets the "ext4" file system only when it has a label.
platform::block_device device(const std::string& name, const std::string& disk, const std::string& label,
                              const std::string& model, std::uint64_t size) {
    platform::block_device d;
    d.name = name;
    d.node = "/dev/" + name;
    d.disk = disk;
    d.whole_disk = name == disk;
    d.label = label;
    d.fs_type = label.empty() ? "" : "ext4";
    d.model = model;
    d.size_bytes = size;
    return d;
}

// Builds a mounted volume whose sizes are always 1000 total and 250 free, so a free_bytes of 250
// in a drive proves it came from this volume.
platform::mounted_volume volume(const std::string& mount_point, const std::string& source, const std::string& label) {
    platform::mounted_volume v;
    v.mount_point = mount_point;
    v.source = source;
    v.fs_type = "ext4";
    v.label = label;
    v.total_bytes = 1000;
    v.free_bytes = 250;
    return v;
}

// Volumes with no drive flag are expected first, in the order given, then devices, in the order
// given; the expected table is indexed the same way.
TEST(ComputerList, NamesEveryEntryByLabelModelOrKernelName) {
    const std::vector<platform::block_device> devices = {
        device("sda", "sda", "", "Samsung SSD", 500),
        device("sda1", "sda", "", "", 400),
        device("sda2", "sda", "HOME", "", 100),
        device("vdb", "vdb", "", "", 64),
    };
    const std::vector<platform::mounted_volume> volumes = {
        volume("/", "/dev/sda1", ""),         volume("/home", "/dev/sda2", "HOME"), volume("/mnt/v", "/dev/vdb", ""),
        volume("/mnt/gone", "/dev/dm-7", ""), volume("/net", "server:/export", ""),
    };
    fake_system_check system;
    // "/" and the devices "/dev/sda" and "/dev/sda1" count as the system, so "/home" on sda2 and
    // both vdb entries do not.
    system.system_paths = {"/", "/dev/sda", "/dev/sda1"};
    const struct {
        const char* path;
        const char* name;
        bool device;
        bool system;
    } expected[] = {
        {"/", "Samsung SSD (/)", false, true},            // no label: the disk's model
        {"/home", "HOME (/home)", false, false},          // the label
        {"/mnt/v", "vdb (/mnt/v)", false, false},         // no label, no model: the kernel's name
        {"/mnt/gone", "dm-7 (/mnt/gone)", false, false},  // a source that is no listed device
        {"/net", "server:/export (/net)", false, false},
        {"/dev/sda", "Samsung SSD (/dev/sda)", true, true},
        {"/dev/sda1", "Samsung SSD (/dev/sda1)", true, true},  // a partition takes its disk's model
        {"/dev/sda2", "HOME (/dev/sda2)", true, false},
        {"/dev/vdb", "vdb (/dev/vdb)", true, false},
    };
    // Volumes for a clean or for browsing, devices alone for a drive wipe.
    std::vector<chooser_drive> drives = make_chooser_drives(volumes, devices, false, system);
    // Without the drive flag only volumes come back, one per volume, even for sources such as
    // "/dev/dm-7" or "server:/export" that match no device.
    ASSERT_EQ(drives.size(), volumes.size());
    // The drive list is appended so a single loop checks all nine entries.
    for (const auto& d : make_chooser_drives(volumes, devices, true, system)) drives.push_back(d);
    ASSERT_EQ(drives.size(), std::size(expected));
    for (std::size_t i = 0; i < drives.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(drives[i].path, QString::fromUtf8(expected[i].path));
        EXPECT_EQ(drives[i].name, QString::fromUtf8(expected[i].name));
        EXPECT_EQ(drives[i].device, expected[i].device);
        EXPECT_EQ(drives[i].on_system_disks, expected[i].system);
    }
    // Index 7 is "/dev/sda2": its size comes from the device (100), and it has "ext4" because it
    // has the label HOME.
    EXPECT_EQ(drives[7].size_bytes, 100u);
    EXPECT_EQ(drives[7].fs_type, QStringLiteral("ext4"));
    // Index 1 is "/home", whose free space comes from the volume helper.
    EXPECT_EQ(drives[1].free_bytes, 250u);

    // A path that is no text is left out.
    std::vector<platform::mounted_volume> odd = volumes;
    // A mount point of 8 bytes with an embedded NUL; the length has to be given, since the C
    // string would stop at "/mnt/a".
    odd.push_back(volume(std::string("/mnt/a\0b", 8), "/dev/sdz", ""));
    const auto only_volumes = make_chooser_drives(odd, devices, false, system);
    // The odd volume is dropped, so the count stays at five.
    ASSERT_EQ(only_volumes.size(), volumes.size());
    for (const auto& d : only_volumes) EXPECT_FALSE(d.device);
}

TEST(ComputerList, ADeviceThatHoldsTheSystemIsMountedOrInUseIsBlocked) {
    // Each device made here is its own whole disk, with the given mount points, holders and busy
    // flag.
    auto with = [](const char* name, std::vector<std::string> mounts, std::vector<std::string> holders, bool busy) {
        platform::block_device d = device(name, name, "", "", 64);
        d.mount_points = std::move(mounts);
        d.holders = std::move(holders);
        d.busy = busy;
        return d;
    };
    const std::vector<platform::block_device> devices = {
        with("sda", {}, {}, false),       with("sdb", {"/media/a", "/mnt/b"}, {}, true),
        with("sdc", {}, {"dm-0"}, false), with("sdd", {}, {}, true),
        with("sde", {}, {}, false),
    };
    fake_system_check system;
    system.system_paths = {"/dev/sda"};
    // No volumes and the drive flag, so the result is one drive per device, in order.
    const auto drives = make_chooser_drives({}, devices, true, system);
    ASSERT_EQ(drives.size(), devices.size());
    EXPECT_TRUE(drives[0].blocked());  // holds the system
    // sdb is both mounted and busy; either alone blocks it, and its mount points must keep their
    // order for the status text.
    EXPECT_TRUE(drives[1].blocked());
    EXPECT_EQ(drives[1].mount_points, (QStringList{QStringLiteral("/media/a"), QStringLiteral("/mnt/b")}));
    EXPECT_TRUE(drives[2].blocked());  // device mapper or RAID built on it
    // A holder such as "dm-0" sets in_use as well as blocking.
    EXPECT_TRUE(drives[2].in_use);
    EXPECT_TRUE(drives[3].blocked());  // claimed by another program
    // With nothing mounted, held or busy, and not on the system, sde stays free.
    EXPECT_FALSE(drives[4].blocked());
}

// Fixture with two volumes and four devices; the trailing true on a volume or device puts it on
// the system, which later shows as "Holds the running system".
class DriveMode : public ChooserTest {
protected:
    void SetUp() override {
        ChooserTest::SetUp();
        ::mkdir((dir_ / "vol").c_str(), 0755);
        ::mkdir((dir_ / "sysvol").c_str(), 0755);
        add_volume(dir_ / "vol", "DATA", 1u << 30);
        add_volume(dir_ / "sysvol", "ROOT", 3u << 30, true);
        add_device("fakedisk", "Fake Disk", 1u << 20);
        add_device("sysdisk", "System Disk", 1u << 30, true);
        add_device("usbdisk", "USB Disk", 1u << 24);
        // Two mount points on one device; the status column joins them as "Mounted at /media/usb,
        // /mnt/second".
        disks_.devices.back().mount_points = {"/media/usb", "/mnt/second"};
        add_device("held", "Held Disk", 1u << 24);
        // A busy device with nothing mounted; its status reads "In use by another program".
        disks_.devices.back().busy = true;
    }
    // A chooser set up as the job panel sets it up for a drive job.
    static void prepare(FileSelector& s, std::uint32_t select_flags) {
        // The Computer is opened before browse mode is turned off, so the view shows the drive
        // model and not a folder.
        s.go_to_computer();
        s.set_browse_mode(false);
        s.set_option_visible(false);
        s.set_filter_flags(list_folders);
        s.set_select_flags(select_flags);
    }
    static QStringList listed(FileSelectorTestPeer& peer) {
        // Paths are sorted so the comparison does not depend on the view's own sort order.
        QStringList out;
        QAbstractItemModel* m = peer.view()->model();
        for (int row = 0; row < m->rowCount(); ++row) out << m->index(row, 0).data(path_role).toString();
        out.sort();
        return out;
    }
    static void double_click(FileSelectorTestPeer& peer, const QModelIndex& idx) {
        // An invalid rectangle means the row is not shown, so the clicks would land nowhere.
        const QRect rect = peer.view()->visualRect(idx);
        ASSERT_TRUE(rect.isValid());
        // A single click comes first, as from a real mouse, so the row is selected before the
        // double click.
        QTest::mouseClick(peer.view()->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(peer.view()->viewport(), Qt::LeftButton, {}, rect.center());
    }
};

TEST_F(DriveMode, DisksAloneAreListedForADriveWipeAndVolumesWithTheirFreeSpaceOtherwise) {
    const QString fakedisk = QStringLiteral("/dev/fakedisk");
    {
        FileSelector wipe;
        FileSelectorTestPeer peer(wipe);
        prepare(wipe, FileSelector::select_drive);
        show_ready(wipe);
        // In drive mode the view shows the drive model itself.
        EXPECT_EQ(peer.view()->model(), peer.drive_model());
        // Only the four devices are listed for a wipe; neither fixture volume appears.
        EXPECT_EQ(listed(peer), (QStringList{fakedisk, QStringLiteral("/dev/held"), QStringLiteral("/dev/sysdisk"),
                                             QStringLiteral("/dev/usbdisk")}));
        const QModelIndex disk = peer.index_of(fakedisk);
        EXPECT_EQ(disk.data().toString(), QStringLiteral("Fake Disk (/dev/fakedisk)"));
        // The size column sorts by raw bytes (1u << 20 = 1048576) while its display text is a
        // formatted size.
        EXPECT_EQ(disk.siblingAtColumn(1).data(sort_role).toULongLong(), 1u << 20);
        EXPECT_FALSE(disk.siblingAtColumn(1).data().toString().isEmpty());
        // For a wipe column 3 is the Status column and holds the reason a device is blocked.
        EXPECT_EQ(peer.drive_model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Status"));

        // What may not be wiped is greyed, says why, and cannot be accepted.
        const struct {
            const char* path;
            const char* reason;
        } rows[] = {
            {"/dev/fakedisk", ""},
            {"/dev/sysdisk", "Holds the running system"},
            {"/dev/usbdisk", "Mounted at /media/usb, /mnt/second"},
            {"/dev/held", "In use by another program"},
        };
        for (const auto& r : rows) {
            SCOPED_TRACE(r.path);
            const QModelIndex idx = peer.index_of(QString::fromUtf8(r.path));
            ASSERT_TRUE(idx.isValid());
            // An empty reason marks the only row that may be chosen.
            const bool blocked = *r.reason != 0;
            EXPECT_EQ(idx.siblingAtColumn(3).data().toString(), QString::fromUtf8(r.reason));
            EXPECT_EQ(idx.flags().testFlag(Qt::ItemIsEnabled), !blocked);
            EXPECT_EQ(idx.flags().testFlag(Qt::ItemIsSelectable), !blocked);
            if (blocked) {
                EXPECT_TRUE(idx.data(Qt::ToolTipRole).toString().contains(QString::fromUtf8(r.reason)));
            }
            // The OK button follows the selection: selecting a blocked row leaves it disabled.
            peer.view()->selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            EXPECT_EQ(peer.ok_btn()->isEnabled(), !blocked);
        }
    }
    {
        FileSelector clean;
        FileSelectorTestPeer peer(clean);
        clean.set_text(18, QStringLiteral("Espace libre"));
        prepare(clean, pick_volumes);
        show_ready(clean);
        // For a clean only the two volumes are listed, and no devices.
        EXPECT_EQ(listed(peer), (QStringList{tmp("sysvol"), tmp("vol")}));
        // The free space, which the clean overwrites, beside the size.
        EXPECT_EQ(peer.drive_model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Espace libre"));
        const QModelIndex vol = peer.index_of(tmp("vol"));
        // Column 3 holds the free space, 1u << 28 = 268435456 bytes for "vol", as the raw sort
        // value.
        EXPECT_EQ(vol.siblingAtColumn(3).data(sort_role).toULongLong(), 1u << 28);
        // The expected text is formatted with the system locale, so the test holds in any locale.
        EXPECT_EQ(vol.siblingAtColumn(3).data().toString(), QLocale::system().formattedDataSize(1 << 28));
    }
    {
        FileSelector browse;
        FileSelectorTestPeer peer(browse);
        // A chooser that is only shown, with no drive job set up, lists volumes too.
        show_ready(browse);
        EXPECT_EQ(listed(peer), (QStringList{tmp("sysvol"), tmp("vol")}));
        // The details view shows name, size, file system and free space, sorted by name.
        auto* tree = qobject_cast<QTreeView*>(peer.view());
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(peer.drive_model()->columnCount(), 4);
        // Row 0 is "DATA (...vol)" because the rows are sorted by name and "DATA" comes before
        // "ROOT".
        EXPECT_EQ(peer.drive_model()->index(0, 0).data().toString(), QStringLiteral("DATA (") + tmp("vol") + ")");
        // Column 2 holds the file system.
        EXPECT_EQ(peer.drive_model()->index(0, 2).data().toString(), QStringLiteral("ext4"));
    }
}

// Names that differ in a number are read by the number: loop2 before loop11.
TEST_F(DriveMode, NamesThatDifferInANumberAreSortedByTheNumber) {
    // The fixture's devices are replaced, so only these eight names are sorted.
    disks_.devices.clear();
    for (const char* name : {"loop11", "Loop1", "loop2", "loop0", "nvme0n10", "loop010", "nvme0n2", "sda"})
        disks_.devices.push_back(device(name, name, "", "", 1u << 20));
    FileSelector s;
    FileSelectorTestPeer peer(s);
    prepare(s, FileSelector::select_drive);
    show_ready(s);
    auto* tree = qobject_cast<QTreeView*>(peer.view());
    ASSERT_NE(tree, nullptr);
    // Case is ignored (Loop1 sits between loop0 and loop2), and a leading zero does not change the
    // number: loop010 counts as 10, after loop2 and before loop11. For nvme0n2 and nvme0n10 the
    // second number decides.
    const QStringList ascending{"/dev/loop0",  "/dev/Loop1",   "/dev/loop2",    "/dev/loop010",
                                "/dev/loop11", "/dev/nvme0n2", "/dev/nvme0n10", "/dev/sda"};
    // Descending has to give exactly the reverse of ascending, which shows the comparison is a
    // consistent order.
    for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        tree->sortByColumn(0, order);
        QStringList shown;
        for (int row = 0; row < peer.drive_model()->rowCount(); ++row)
            shown << peer.drive_model()->index(row, 0).data(path_role).toString();
        QStringList expected = ascending;
        if (order == Qt::DescendingOrder) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(shown, expected);
    }
}

TEST_F(DriveMode, ADoubleClickOnAnAcceptableDriveAcceptsAfterTheShortDelay) {
    FileSelector s;
    FileSelectorTestPeer peer(s);
    prepare(s, FileSelector::select_no_system_drive | FileSelector::select_drive);
    show_ready(s);
    // Only one drive can be selected at a time.
    EXPECT_EQ(peer.view()->selectionMode(), QAbstractItemView::SingleSelection);

    // Not on the system drive: nothing starts.
    double_click(peer, peer.index_of(QStringLiteral("/dev/sysdisk")));
    // With select_no_system_drive, a double click on the system disk neither enables OK nor starts
    // a timer.
    EXPECT_FALSE(peer.ok_btn()->isEnabled());
    EXPECT_EQ(timers_.running(), 0);

    double_click(peer, peer.index_of(QStringLiteral("/dev/fakedisk")));
    EXPECT_TRUE(peer.ok_btn()->isEnabled());
    // A double click on an acceptable drive selects it and starts one 50 ms timer, which the
    // chooser records as pending.
    ASSERT_EQ(timers_.running(), 1);
    EXPECT_EQ(timers_.timers.back().ms, 50);
    EXPECT_EQ(peer.pending_timer(), timers_.timers.back().id);
    // Not before the time has come.
    QCoreApplication::processEvents();
    EXPECT_TRUE(s.isVisible());
    EXPECT_EQ(s.result(), QDialog::Rejected);

    timers_.expire_all();
    // When the timer fires the dialog accepts, hides, keeps the clicked path, and clears its
    // pending timer id.
    EXPECT_EQ(s.result(), QDialog::Accepted);
    EXPECT_FALSE(s.isVisible());
    EXPECT_EQ(s.selected_paths(), QStringList{QStringLiteral("/dev/fakedisk")});
    EXPECT_EQ(timers_.running(), 0);
    EXPECT_EQ(peer.pending_timer(), 0);
}

TEST_F(DriveMode, RunReturnsTheDoubleClickedDisk) {
    FileSelector s;
    FileSelectorTestPeer peer(s);
    prepare(s, FileSelector::select_drive);
    bool clicked = false;
    // Inside the modal loop, as a user would do it.
    QTimer::singleShot(0, &s, [&] {
        // The rows exist only once loading has finished; an earlier click would find no row.
        ASSERT_TRUE(wait_until([&] { return !peer.loader().loading(); }));
        double_click(peer, peer.index_of(QStringLiteral("/dev/fakedisk")));
        // Records, inside the loop, whether the double click started exactly one timer.
        clicked = timers_.running() == 1;
        timers_.expire_all();
    });
    EXPECT_TRUE(s.run());
    EXPECT_TRUE(clicked);
    EXPECT_EQ(s.selected_paths(), QStringList{QStringLiteral("/dev/fakedisk")});

    // Closed without a choice: false, and the last choice stays.
    QTimer::singleShot(0, &s, [&] { peer.cancel_btn()->click(); });
    EXPECT_FALSE(s.run());
    EXPECT_EQ(s.selected_paths(), QStringList{QStringLiteral("/dev/fakedisk")});
}

TEST_F(DriveMode, TheListIsReadAgainAtEachShowing) {
    FileSelector s;
    FileSelectorTestPeer peer(s);
    prepare(s, pick_volumes);
    show_ready(s);
    EXPECT_EQ(listed(peer).size(), 2);
    // Hiding and showing again makes the list be read anew, so the added volume "usb" shows up.
    s.hide();
    ::mkdir((dir_ / "usb").c_str(), 0755);
    add_volume(dir_ / "usb", "STICK", 1u << 28);
    show_ready(s);
    EXPECT_EQ(listed(peer), (QStringList{tmp("sysvol"), tmp("usb"), tmp("vol")}));
    // A volume gone since is never offered again, not even while the list is read.
    s.hide();
    // Removes "usb", the last volume added.
    disks_.volumes.pop_back();
    s.show();
    // Right after the show the model is emptied, so "usb" is not offered from the old list while
    // the new one is read.
    EXPECT_EQ(peer.drive_model()->rowCount(), 0);
    ASSERT_TRUE(wait_until([&] { return !peer.loader().loading(); }));
    EXPECT_EQ(listed(peer), (QStringList{tmp("sysvol"), tmp("vol")}));
}

// A list that never comes (a network mount that hangs every stat) blocks
// neither the window nor its end.
struct hanging_disks : fake_disks {
    // Shared between the test thread and the loader's reads; each counter and flag is touched only
    // under this mutex.
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    int calls_done = 0;
    // Every volume read waits until release() is called, standing in for a stat that hangs; the
    // predicate also covers a release that comes before the wait.
    std::vector<platform::mounted_volume> data_volumes() override {
        std::unique_lock lock(mutex);
        released_cv.wait(lock, [&] { return released; });
        ++calls_done;
        return volumes;
    }
    // Device reads never wait; they only count the call.
    std::vector<platform::block_device> block_devices() override {
        std::lock_guard lock(mutex);
        ++calls_done;
        return devices;
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        released_cv.notify_all();
    }
    // Number of reads that have returned, locked so the test thread can poll it.
    int done() {
        std::lock_guard lock(mutex);
        return calls_done;
    }
};

TEST_F(DriveMode, AListThatHangsBlocksNeitherTheWindowNorItsEnd) {
    hanging_disks hanging;
    hanging.volumes = disks_.volumes;
    hanging.devices = disks_.devices;
    // Replaces the fixture's source of disks with the one that hangs.
    platform::set_disk_source(&hanging);
    {
        FileSelector s;
        FileSelectorTestPeer peer(s);
        s.show();
        QCoreApplication::processEvents();
        // The list is still being read and no rows are shown.
        EXPECT_TRUE(peer.loader().loading());
        EXPECT_EQ(peer.drive_model()->rowCount(), 0);
        // Browsing to a folder works while the read hangs.
        EXPECT_TRUE(peer.navigate_to(tmp("vol")));
        EXPECT_EQ(peer.current_folder(), tmp("vol"));
        // Closed and gone while the list is still being read.
    }
    FileSelector s;
    FileSelectorTestPeer peer(s);
    prepare(s, FileSelector::select_drive);
    s.show();
    // One release frees both the read of the destroyed window and the read of this one.
    hanging.release();
    // Four returned calls (two reads each of volumes and devices) show that the read from the
    // destroyed window has also finished.
    ASSERT_TRUE(wait_until([&] { return !peer.loader().loading() && hanging.done() == 4; }));
    EXPECT_EQ(listed(peer).size(), 4);
    EXPECT_TRUE(peer.index_of(QStringLiteral("/dev/fakedisk")).isValid());
    // The first read delivered to nobody.
    QCoreApplication::processEvents();
}

// ---- real devices ----

class RealDisks : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // Skipped rather than failed where private mounts cannot be made, for example without
        // root, or where e2label is not installed.
        if (!kdtest::private_mounts(why)) KD_FIXTURE_SKIP(why);
        if (::access("/usr/sbin/e2label", X_OK) != 0) KD_FIXTURE_SKIP("e2label is missing (e2fsprogs)");
    }
    // Looks a drive up by path, returning null when it is not listed.
    static const chooser_drive* find(const std::vector<chooser_drive>& drives, const QString& path) {
        for (const auto& d : drives)
            if (d.path == path) return &d;
        return nullptr;
    }
};

TEST_F(RealDisks, ALoopDeviceIsADriveToWipeAndItsMountedVolumeOneToClean) {
    kdtest::temp_dir dir;
    // A 32 MiB image; the device's size_bytes must equal it exactly.
    const std::uint64_t size = 32u << 20;
    kdtest::loop_image image(dir / "disk.img", size);
    std::string why;
    ASSERT_TRUE(image.format_ext4(why)) << why;
    // Labels the file system so that the drive's name shows the label, not the kernel's name.
    ASSERT_EQ(kdtest::run_program({"/usr/sbin/e2label", dir / "disk.img", "KDCHOOSER"}), 0);
    // A loop device that cannot be attached skips the test.
    if (!image.attach(why)) KD_FIXTURE_SKIP(why);
    const QString node = QString::fromStdString(image.device());

    FileSelector wipe;
    FileSelectorTestPeer wipe_peer(wipe);
    wipe.go_to_computer();
    wipe.set_browse_mode(false);
    wipe.set_select_flags(FileSelector::select_drive);
    wipe.show();
    // Real devices are probed, so up to 60 seconds are allowed for the list.
    ASSERT_TRUE(wait_until([&] { return !wipe_peer.loader().loading(); }, 60000));
    const chooser_drive* disk = find(wipe_peer.loader().drives(), node);
    ASSERT_NE(disk, nullptr) << "the loop device is not in the drive list";
    EXPECT_TRUE(disk->device);
    EXPECT_EQ(disk->size_bytes, size);
    EXPECT_EQ(disk->name, QStringLiteral("KDCHOOSER (") + node + ")");
    EXPECT_EQ(disk->fs_type, QStringLiteral("ext4"));
    EXPECT_FALSE(disk->on_system_disks);
    const QModelIndex row = wipe_peer.index_of(node);
    ASSERT_TRUE(row.isValid());
    wipe_peer.view()->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_TRUE(wipe_peer.ok_btn()->isEnabled());
    wipe.hide();

    const std::string where = dir / "mnt";
    ::mkdir(where.c_str(), 0755);
    // Mounting the image turns the same device into a volume for a clean and blocks it for a wipe.
    ASSERT_TRUE(image.mount(where, why)) << why;
    const QString mount_point = QString::fromStdString(where);
    FileSelector clean;
    FileSelectorTestPeer clean_peer(clean);
    clean.go_to_computer();
    clean.set_browse_mode(false);
    clean.set_select_flags(pick_volumes);
    clean.show();
    ASSERT_TRUE(wait_until([&] { return !clean_peer.loader().loading(); }, 60000));
    const chooser_drive* vol = find(clean_peer.loader().drives(), mount_point);
    ASSERT_NE(vol, nullptr) << "the mounted loop volume is not in the list";
    EXPECT_FALSE(vol->device);
    EXPECT_EQ(vol->name, QStringLiteral("KDCHOOSER (") + mount_point + ")");
    struct statvfs facts {};
    ASSERT_EQ(::statvfs(where.c_str(), &facts), 0);
    // The volume's size is the block count times the fragment size, as statvfs reports them.
    EXPECT_EQ(vol->size_bytes, static_cast<std::uint64_t>(facts.f_blocks) * facts.f_frsize);
    // A clean lists no device nodes, even the one under this volume.
    EXPECT_EQ(find(clean_peer.loader().drives(), node), nullptr) << "no disks when cleaning free space";
    clean.hide();

    // Mounted, the device is still listed for a wipe, but cannot be chosen.
    wipe.show();
    ASSERT_TRUE(wait_until([&] { return !wipe_peer.loader().loading(); }, 60000));
    EXPECT_EQ(find(wipe_peer.loader().drives(), mount_point), nullptr) << "no mount points in a drive wipe";
    disk = find(wipe_peer.loader().drives(), node);
    ASSERT_NE(disk, nullptr);
    EXPECT_TRUE(disk->blocked());
    EXPECT_EQ(disk->mount_points, QStringList{mount_point});
    EXPECT_TRUE(disk->in_use);
    const QModelIndex mounted_row = wipe_peer.index_of(node);
    // With one mount point the status text names just that one.
    EXPECT_EQ(mounted_row.siblingAtColumn(3).data().toString(), QStringLiteral("Mounted at ") + mount_point);
    wipe_peer.view()->selectionModel()->select(mounted_row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_FALSE(wipe_peer.ok_btn()->isEnabled());
    wipe.hide();

    // Browsing: up from the mounted volume leads to the Computer, and the
    // volume itself is no folder for a file job.
    FileSelector browse;
    FileSelectorTestPeer browse_peer(browse);
    browse.set_select_flags(pick_files_and_folders);
    // Opening the mount point before showing the window.
    ASSERT_TRUE(browse_peer.navigate_to(mount_point));
    browse.show();
    ASSERT_TRUE(wait_until([&] { return !browse_peer.loader().loading(); }, 60000));
    // Up from a mount root leads to the Computer, shown as an empty current folder.
    browse_peer.up();
    EXPECT_EQ(browse_peer.current_folder(), QString());
    ASSERT_TRUE(browse_peer.navigate_to(QString::fromStdString(dir.path())));
    QModelIndex mounted;
    // The folder is listed in the background, so the test waits for the mount point's row.
    ASSERT_TRUE(wait_until([&] { return (mounted = browse_peer.index_of(mount_point)).isValid(); }));
    browse_peer.view()->selectionModel()->select(mounted, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // A mount point cannot be accepted as a folder in a file job.
    EXPECT_FALSE(browse_peer.ok_btn()->isEnabled());
}

TEST_F(RealDisks, UpAtARealMountRootGoesToTheComputer) {
    kdtest::temp_dir dir;
    const std::string where = dir / "scratch";
    ::mkdir(where.c_str(), 0755);
    std::string why;
    // A 1 MiB tmpfs gives a real mount root without a device.
    ASSERT_TRUE(kdtest::mount_tmpfs(where, 1 << 20, why)) << why;
    // Declared after dir, so it is destroyed first and the tmpfs is detached before the directory
    // is removed, even when an assertion returns early.
    struct unmount_at_end {
        std::string where;
        ~unmount_at_end() { ::umount2(where.c_str(), MNT_DETACH); }
    } unmount{where};
    ::mkdir((where + "/inside").c_str(), 0755);
    FileSelector s;
    FileSelectorTestPeer peer(s);
    s.show();
    ASSERT_TRUE(wait_until([&] { return !peer.loader().loading(); }, 60000));
    ASSERT_TRUE(peer.navigate_to(QString::fromStdString(where + "/inside")));
    // Up from a folder inside the mount goes to the mount root.
    peer.up();
    EXPECT_EQ(peer.current_folder(), QString::fromStdString(where));
    // Up from the mount root goes to the Computer.
    peer.up();
    EXPECT_EQ(peer.current_folder(), QString());
    s.hide();
}

}  // namespace
}  // namespace kdura
