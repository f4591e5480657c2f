// Pictures of the chooser under <build>/screens/: files (also while a big
// folder is still being read) and drives, in English, Spanish and French,
// with the texts the job panel pushes.
#include <sys/stat.h>

#include <cstdio>

#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QTreeView>

#include <kdtest/files.h>
#include <kdura/qt_string.h>
#include <kdura/text_keys.h>
#include <kdura/texts.h>

#include "chooser_fixture.h"
#include "screenshots.h"

namespace kdura {
namespace {

// The chooser's texts by index, as the job panel pushes them.
void push_texts(FileSelector& s, bool files) {
    namespace k = text_keys;
    // Each pair is an index and a text key. Indices 11 and 12 are not pushed, and 20 is set apart
    // below.
    const std::pair<int, const char16_t*> texts[] = {
        {0, files ? k::FSEL_FILES_TITLE : k::FSEL_DRIVES_TITLE},
        {1, k::FSEL_COMPUTER_NAME},
        {2, k::FSEL_NOT_EXIST_MSG_CAP},
        {3, k::FSEL_NOT_EXIST_MSG_TXT},
        {4, k::FSEL_BCK_HINT},
        {5, k::FSEL_FWD_HINT},
        {6, k::FSEL_UP_HINT},
        {7, k::FSEL_ROOT_HINT},
        {8, k::FSEL_HOME_HINT},
        {9, k::FSEL_VIEW_TEXT},
        {10, k::FSEL_VIEW_HINT},
        {13, k::MISC_OK_TEXT},
        {14, k::MISC_CANCEL_TEXT},
        {15, k::FSEL_DETAILS_MENU},
        {16, k::FSEL_ICONS_MENU},
        {17, k::FSEL_HIDDEN_MENU},
        {18, k::FSEL_FREE_COLUMN},
        {19, k::FSEL_STATE_COLUMN},
        {21, k::FSEL_DRIVE_SYSTEM},
        {22, k::FSEL_DRIVE_IN_USE},
        {23, k::FSEL_LISTING_LAB},
    };
    // Each key is translated in the selected language and converted to a QString.
    for (const auto& [index, key] : texts) s.set_text(index, to_qstring(kdura::tr(key)));
    // Index 20 is built with tr_tag, with u"%1" given for FSEL_DRIVE_MOUNTED, rather than with tr.
    s.set_text(20, to_qstring(kdura::tr_tag(k::FSEL_DRIVE_MOUNTED, u"%1")));
}

// Returns true at the first pixel that differs from the top-left one. A one-colour picture, or a
// 0x0 one, gives false.
bool varied(const QImage& picture) {
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, y) != picture.pixel(0, 0)) return true;
    return false;
}

// Fixture for the pictures: a small home-like folder, an Archive of many files and a fake set of
// disks and volumes.
class Screens : public ChooserTest {
protected:
    // Used both to fill Archive and as the row count that ends the listing wait.
    static constexpr int big_files = 1200;
    void SetUp() override {
        ChooserTest::SetUp();
        for (const char* name : {"Documents", "Photos", "Music"}) ::mkdir((dir_ / name).c_str(), 0755);
        kdtest::write_text(dir_ / "notes.txt", "notes");
        // The sizes differ (180000 and 24000 bytes) so the size column shows distinct values.
        kdtest::write_text(dir_ / "report.pdf", std::string(180000, 'r'));
        kdtest::write_text(dir_ / "budget.ods", std::string(24000, 'b'));
        ::mkdir((dir_ / "Archive").c_str(), 0755);
        for (int i = 0; i < big_files; ++i) {
            char name[16];
            // "f%04d" gives f0000 to f1199; 16 bytes leave room to spare.
            std::snprintf(name, sizeof name, "f%04d", i);
            kdtest::write_text(dir_ / "Archive" + "/" + name, "x");
        }
        // ull is needed: 240 << 30 is 257,698,037,760, which no 32-bit value holds.
        add_volume("/", "", 240ull << 30, true);
        // volumes[0] is "/", the first volume added; its source ties it to the sda2 partition
        // built below.
        disks_.volumes[0].source = "/dev/sda2";
        add_volume("/home", "home", 700ull << 30, true);
        add_volume("/media/usb", "BACKUP", 60ull << 30);
        add_device("sda", "Samsung SSD 870", 1000ull << 30, true);
        // The partition is copied from the sda device just added and then edited, so it keeps that
        // device's other fields.
        platform::block_device root = disks_.devices.back();
        root.name = "sda2";
        root.node = "/dev/sda2";
        root.whole_disk = false;
        root.fs_type = "ext4";
        root.size_bytes = 240ull << 30;
        root.mount_points = {"/", "/home"};
        disks_.devices.push_back(root);
        // The device order is sda, sda2, sdb, sdb1, so index 0 is sda and index 2 below is sdb.
        // Each whole disk takes its partition's mount points.
        disks_.devices[0].mount_points = root.mount_points;
        system_->system_paths.insert(root.node);
        add_device("sdb", "SanDisk Ultra", 64ull << 30);
        platform::block_device part = disks_.devices.back();
        part.name = "sdb1";
        part.node = "/dev/sdb1";
        part.whole_disk = false;
        part.label = "BACKUP";
        part.fs_type = "vfat";
        part.size_bytes = 60ull << 30;
        part.mount_points = {"/media/usb"};
        disks_.devices.push_back(part);
        disks_.devices[2].mount_points = part.mount_points;
        add_device("sdc", "WD Elements", 2000ull << 30);
        // sdc is the only device marked busy.
        disks_.devices.back().busy = true;
        add_device("sdd", "Kingston DataTraveler", 32ull << 30);
    }
    void TearDown() override {
        // Later tests do not inherit Spanish or French texts.
        select_language(u"en");
        ChooserTest::TearDown();
    }

    void picture(FileSelector& s, const std::string& name) {
        const QString path = kdapptest::save_screenshot(s, QString::fromStdString(name));
        ASSERT_FALSE(path.isEmpty()) << name;
        const QImage image(path);
        ASSERT_FALSE(image.isNull()) << name;
        // The saved picture is expected in device pixels: the widget size times devicePixelRatio.
        EXPECT_EQ(image.size(), s.size() * s.devicePixelRatio()) << name;
        EXPECT_TRUE(varied(image)) << name;
    }
};

TEST_F(Screens, FilesAndDrivesInEveryLanguage) {
    ASSERT_TRUE(load_texts(u"en"));
    for (const char* language : {"en", "es", "fr"}) {
        SCOPED_TRACE(language);
        // Builds the wide string from the two characters of the language code.
        select_language(corvo::wstring(language, language + 2));
        {
            FileSelector files;
            FileSelectorTestPeer peer(files);
            push_texts(files, true);
            files.set_select_flags(pick_files_and_folders);
            ASSERT_TRUE(peer.navigate_to(tmp()));
            show_ready(files);
            // Seven rows: Documents, Photos, Music, Archive, notes.txt, report.pdf and budget.ods.
            wait_rows(files, tmp(), 7);
            // Every type name is read whole at the default size.
            auto* tree = qobject_cast<QTreeView*>(peer.view());
            ASSERT_NE(tree, nullptr);
            // Column 2 holds the type; it must be at least as wide as both its content and its
            // header need.
            EXPECT_GE(tree->columnWidth(2), peer.view()->sizeHintForColumn(2));
            EXPECT_GE(tree->columnWidth(2), tree->header()->sectionSizeHint(2));
            // A folder's type in the language shown.
            const QModelIndex folder = peer.index_of(tmp("Documents"));
            ASSERT_TRUE(folder.isValid());
            EXPECT_EQ(folder.siblingAtColumn(2).data().toString(),
                      to_qstring(kdura::tr(text_keys::MISC_DIRECTORY_TEXT)));
            peer.view()->selectionModel()->select(peer.index_of(tmp("report.pdf")),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
            EXPECT_TRUE(peer.ok_btn()->isEnabled());
            EXPECT_EQ(files.windowTitle(), to_qstring(kdura::tr(text_keys::FSEL_FILES_TITLE)));
            picture(files, std::string("chooser_files_") + language);
            peer.child<QAction>("show_icons_action")->trigger();
            picture(files, std::string("chooser_files_icons_") + language);
        }
        {
            // A big folder whose last entries are still being read.
            held_looks looks(big_files - 100);
            const release_at_end release{looks};
            FileSelector files;
            FileSelectorTestPeer peer(files);
            push_texts(files, true);
            show_ready(files);
            // The calls are installed only after show_ready, so only the Archive listing goes
            // through looks.
            const platform::fs::scoped_syscalls installed(looks);
            ASSERT_TRUE(peer.navigate_to(tmp("Archive")));
            QLabel* sign = peer.child<QLabel>("listing_lab");
            ASSERT_NE(sign, nullptr);
            // The picture is taken while the listing is held, rows are already in the model and
            // the listing label is shown.
            ASSERT_TRUE(wait_until([&] { return looks.held() && peer.model()->rowCount() > 0 && sign->isVisible(); }));
            EXPECT_EQ(sign->text(), to_qstring(kdura::tr(text_keys::FSEL_LISTING_LAB)));
            picture(files, std::string("chooser_files_listing_") + language);
            looks.release();
            // Once released, all 1200 rows arrive and the label hides.
            wait_rows(files, tmp("Archive"), big_files);
            EXPECT_FALSE(sign->isVisible());
        }
        {
            FileSelector drives;
            FileSelectorTestPeer peer(drives);
            push_texts(drives, false);
            // Drive mode is set at the Computer before the first showing.
            drives.go_to_computer();
            drives.set_browse_mode(false);
            drives.set_filter_flags(list_folders);
            drives.set_select_flags(FileSelector::select_drive);
            show_ready(drives);
            // Selects sdd, a device that is neither busy nor a system device, so OK can be
            // enabled.
            peer.view()->selectionModel()->select(peer.index_of(QStringLiteral("/dev/sdd")),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
            EXPECT_TRUE(peer.ok_btn()->isEnabled());
            EXPECT_EQ(peer.recent_cmb()->currentText(), to_qstring(kdura::tr(text_keys::FSEL_COMPUTER_NAME)));
            // Drive mode stays at the Computer.
            EXPECT_FALSE(peer.up_btn()->isEnabled());
            // Drive mode keeps the chooser at the Computer, so the root and home buttons are
            // disabled as well.
            EXPECT_FALSE(peer.child<QToolButton>("root_btn")->isEnabled());
            EXPECT_FALSE(peer.child<QToolButton>("home_btn")->isEnabled());
            picture(drives, std::string("chooser_drives_") + language);
        }
        {
            FileSelector volumes;
            FileSelectorTestPeer peer(volumes);
            push_texts(volumes, false);
            volumes.go_to_computer();
            volumes.set_browse_mode(false);
            volumes.set_filter_flags(list_folders);
            volumes.set_select_flags(pick_volumes);
            show_ready(volumes);
            // Selects the BACKUP volume, which is not marked as a system volume.
            peer.view()->selectionModel()->select(peer.index_of(QStringLiteral("/media/usb")),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
            EXPECT_TRUE(peer.ok_btn()->isEnabled());
            picture(volumes, std::string("chooser_volumes_") + language);
        }
    }
}

}  // namespace
}  // namespace kdura
