// What the chooser lets its owner accept: the selection flags against the
// kinds of entries, and never anything of the kernel's own to a file job.
#include <sys/stat.h>
#include <unistd.h>

#include <QSet>
#include <QTreeView>

#include <corvo/path.h>
#include <engine/kdengine.h>
#include <kdtest/files.h>
#include <kdura/qt_string.h>

#include "chooser_fixture.h"
#include "chooser_paths.h"

namespace kdura {
namespace {

enum class pick {
    drive,
    two_drives,
    system_drive,
    drive_and_system,
    device,
    system_device,
    folder,
    file,
    link_to_file,
    link_to_folder,
    folder_and_file
};

struct rule_case {
    const char* what;
    bool browse;
    std::uint32_t flags;
    pick picked;
    bool acceptable;
};

class SelectionRules : public ChooserTest {
protected:
    void SetUp() override {
        ChooserTest::SetUp();
        ::mkdir((dir_ / "docs").c_str(), 0755);
        ::mkdir((dir_ / "vol").c_str(), 0755);
        ::mkdir((dir_ / "vol2").c_str(), 0755);
        ::mkdir((dir_ / "sysvol").c_str(), 0755);
        kdtest::write_text(dir_ / "a.txt", "a");
        ASSERT_EQ(::symlink("a.txt", (dir_ / "to_a").c_str()), 0);
        ASSERT_EQ(::symlink("docs", (dir_ / "to_docs").c_str()), 0);
        add_volume(dir_ / "vol", "DATA", 1u << 30);
        add_volume(dir_ / "vol2", "BACKUP", 2u << 30);
        add_volume(dir_ / "sysvol", "ROOT", 3u << 30, true);
        add_device("fakedisk", "Fake Disk", 8u << 30);
        add_device("sysdisk", "System Disk", 8u << 30, true);
    }

    // The paths a pick selects.
    QStringList paths_of(pick p) const {
        switch (p) {
            case pick::drive:
                return {tmp("vol")};
            case pick::two_drives:
                return {tmp("vol"), tmp("vol2")};
            case pick::system_drive:
                return {tmp("sysvol")};
            case pick::drive_and_system:
                return {tmp("vol"), tmp("sysvol")};
            case pick::device:
                return {QStringLiteral("/dev/fakedisk")};
            case pick::system_device:
                return {QStringLiteral("/dev/sysdisk")};
            case pick::folder:
                return {tmp("docs")};
            case pick::file:
                return {tmp("a.txt")};
            case pick::link_to_file:
                return {tmp("to_a")};
            case pick::link_to_folder:
                return {tmp("to_docs")};
            case pick::folder_and_file:
                return {tmp("docs"), tmp("a.txt")};
        }
        return {};
    }
    static bool at_computer(pick p) {
        return p == pick::drive || p == pick::two_drives || p == pick::system_drive || p == pick::drive_and_system ||
               p == pick::device || p == pick::system_device;
    }
};

TEST_F(SelectionRules, FlagsAgainstKinds) {
    const rule_case cases[] = {
        // Files and folders, as a file job asks.
        {"folder", true, pick_files_and_folders, pick::folder, true},
        {"file", true, pick_files_and_folders, pick::file, true},
        {"link to a file", true, pick_files_and_folders, pick::link_to_file, true},
        {"link to a folder", true, pick_files_and_folders, pick::link_to_folder, true},
        {"folder and file", true, pick_files_and_folders, pick::folder_and_file, true},
        {"a drive is no folder of a file job", true, pick_files_and_folders, pick::drive, false},
        {"files only: folder", true, FileSelector::select_file, pick::folder, false},
        {"files only: file", true, FileSelector::select_file, pick::file, true},
        {"folders only: file", true, FileSelector::select_folder, pick::file, false},
        {"folders only: link to a file", true, FileSelector::select_folder, pick::link_to_file, false},
        {"folders only: link to a folder", true, FileSelector::select_folder, pick::link_to_folder, true},
        {"one forbidden item spoils several", true, FileSelector::select_several | FileSelector::select_file, pick::folder_and_file, false},
        {"nothing allowed", true, 0, pick::file, false},
        // Drives, as a drive wipe (one device) and a clean of free space (volumes) ask.
        {"block device", false, FileSelector::select_drive, pick::device, true},
        {"a wipe never takes the system disk", false, FileSelector::select_drive, pick::system_device, false},
        {"volume", false, pick_volumes, pick::drive, true},
        {"system drive allowed", false, pick_volumes, pick::system_drive, true},
        {"system drive forbidden", false, pick_volumes | FileSelector::select_no_system_drive, pick::system_drive, false},
        {"other drive with the system rule", false, pick_volumes | FileSelector::select_no_system_drive, pick::drive, true},
        {"several drives", false, pick_volumes, pick::two_drives, true},
        {"several with the system drive", false, pick_volumes | FileSelector::select_no_system_drive, pick::drive_and_system, false},
        {"no drives allowed", false, pick_files_and_folders, pick::drive, false},
        {"nothing allowed for drives", false, 0, pick::device, false},
    };
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.what);
        FileSelector s;
        FileSelectorTestPeer peer(s);
        s.set_browse_mode(c.browse);
        s.set_filter_flags(c.browse ? list_files_and_folders : list_folders);
        s.set_select_flags(c.flags);
        if (at_computer(c.picked))
            s.go_to_computer();
        else
            ASSERT_TRUE(peer.navigate_to(tmp()));
        show_ready(s);
        if (!at_computer(c.picked)) wait_rows(s, tmp(), 7);
        EXPECT_EQ(peer.view()->selectionMode(),
                  (c.flags & 0x10000000) ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
        const QStringList paths = paths_of(c.picked);
        for (const QString& path : paths) {
            const QModelIndex idx = peer.index_of(path);
            ASSERT_TRUE(idx.isValid()) << path.toStdString();
            peer.view()->selectionModel()->select(idx, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        EXPECT_EQ(peer.ok_btn()->isEnabled(), c.acceptable);
        peer.ok_btn()->click();
        if (c.acceptable) {
            EXPECT_EQ(s.result(), QDialog::Accepted);
            // The details view selects every column of a row; each path comes once.
            const QStringList got = s.selected_paths();
            EXPECT_EQ(got.size(), paths.size());
            EXPECT_EQ(QSet<QString>(got.begin(), got.end()), QSet<QString>(paths.begin(), paths.end()));
        } else {
            // Even a press that reaches OK hands out nothing.
            EXPECT_TRUE(s.isVisible());
            EXPECT_TRUE(s.selected_paths().isEmpty());
        }
    }
}

TEST_F(SelectionRules, OkFollowsTheSelectionAndCancelKeepsTheLastResult) {
    FileSelector s;
    FileSelectorTestPeer peer(s);
    s.set_select_flags(pick_files_and_folders);
    ASSERT_TRUE(peer.navigate_to(tmp()));
    show_ready(s);
    wait_rows(s, tmp(), 7);
    EXPECT_FALSE(peer.ok_btn()->isEnabled());
    auto* selection = peer.view()->selectionModel();
    selection->select(peer.index_of(tmp("a.txt")), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_TRUE(peer.ok_btn()->isEnabled());
    selection->clearSelection();
    EXPECT_FALSE(peer.ok_btn()->isEnabled());
    selection->select(peer.index_of(tmp("docs")), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    peer.ok_btn()->click();
    ASSERT_EQ(s.selected_paths(), QStringList{tmp("docs")});

    s.show();
    ASSERT_TRUE(wait_until([&] { return !peer.loader().loading(); }));
    wait_rows(s, tmp(), 7);
    peer.view()->selectionModel()->select(peer.index_of(tmp("a.txt")),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    peer.cancel_btn()->click();
    EXPECT_EQ(s.result(), QDialog::Rejected);
    EXPECT_EQ(s.selected_paths(), QStringList{tmp("docs")});
}

// A file job overwrites and removes what it is given: the chooser never
// hands it a device, a FIFO or a socket, nor a folder or file of the
// kernel's own (/proc, /sys, /dev, or anything on those file systems, also
// when reached through a link).
TEST_F(SelectionRules, KernelAreasAndSpecialFilesAreNeverFilesToWipe) {
    kdtest::write_text(dir_ / "a.txt", "a");
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/proc", (dir_ / "to_proc").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/null", (dir_ / "to_null").c_str()), 0);
    const struct {
        QString path;
        bool wipeable;
    } cases[] = {
        {tmp("a.txt"), true},
        {tmp("docs"), true},
        {tmp("to_null"), true},  // the link itself, never its target
        {tmp("to_proc"), true},
        {tmp("pipe"), false},
        {tmp("missing"), false},
        {QStringLiteral("/proc"), false},
        {QStringLiteral("/proc/self/status"), false},
        {tmp("to_proc") + QStringLiteral("/self"), false},
        {tmp("to_proc") + QStringLiteral("/self/status"), false},
        {QStringLiteral("/sys"), false},
        {QStringLiteral("/sys/kernel"), false},
        {QStringLiteral("/dev"), false},
        {QStringLiteral("/dev/null"), false},
        {QStringLiteral("/dev/shm"), false},
    };
    chooser_path_checker checker;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(checker.look(c.path).wipeable, c.wipeable);
    }

    FileSelector s;
    FileSelectorTestPeer peer(s);
    s.set_select_flags(pick_files_and_folders);
    ASSERT_TRUE(peer.navigate_to(QStringLiteral("/")));
    show_ready(s);
    for (const char* name : {"/proc", "/sys", "/dev"}) {
        SCOPED_TRACE(name);
        QModelIndex idx;
        ASSERT_TRUE(wait_until([&] { return (idx = peer.index_of(QString::fromLatin1(name))).isValid(); }));
        peer.view()->selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        EXPECT_FALSE(peer.ok_btn()->isEnabled());
    }
    // Through a link into /proc: browsing is fine, choosing is not.
    ASSERT_TRUE(peer.navigate_to(tmp("to_proc")));
    QModelIndex self;
    ASSERT_TRUE(wait_until([&] { return (self = peer.index_of(tmp("to_proc") + QStringLiteral("/self"))).isValid(); }));
    peer.view()->selectionModel()->select(self, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_FALSE(peer.ok_btn()->isEnabled());
    peer.ok_btn()->click();
    EXPECT_TRUE(s.selected_paths().isEmpty());
}

// Qt's own icons come from a guess at each file's first bytes: listing a
// folder with a FIFO opened it on the GUI thread and froze the chooser for
// good (this test then never ends). Nothing in a folder is opened now.
TEST_F(SelectionRules, AFolderWithAFifoIsListedWithoutOpeningIt) {
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    FileSelector s;
    FileSelectorTestPeer peer(s);
    ASSERT_TRUE(peer.navigate_to(tmp()));
    show_ready(s);
    // docs, vol, vol2, sysvol, a.txt, to_a, to_docs; not the FIFO.
    wait_rows(s, tmp(), 7);
    const QModelIndex root = peer.model()->index(tmp());
    for (int row = 0; row < peer.model()->rowCount(root); ++row) {
        const QModelIndex idx = peer.model()->index(row, 0, root);
        EXPECT_NE(peer.model()->fileName(idx), QStringLiteral("pipe"));
        // Every row has its icon and type, from its kind and name.
        EXPECT_FALSE(peer.model()->fileIcon(idx).isNull());
        EXPECT_FALSE(peer.model()->type(idx).isEmpty());
    }
}

// A name that is not UTF-8 is listed with the others, can be chosen, and
// reaches a file job as the very bytes on disk, which the job then wipes.
TEST_F(SelectionRules, ANameThatIsNotUtf8IsChosenAndWiped) {
    const std::string raw = dir_ / "docs/\xff";
    kdtest::write_text(raw, "secret");
    kdtest::write_text(dir_ / "docs/plain.txt", "kept");
    FileSelector s;
    s.set_select_flags(FileSelector::select_file | FileSelector::select_several);
    FileSelectorTestPeer peer(s);
    ASSERT_TRUE(peer.navigate_to(tmp("docs")));
    show_ready(s);
    wait_rows(s, tmp("docs"), 2);
    const QModelIndex idx = peer.index_of(tmp("docs") + QStringLiteral("/") + QChar(0xDCFF));
    ASSERT_TRUE(idx.isValid());
    peer.view()->selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(peer.ok_btn()->isEnabled());
    peer.ok_btn()->click();
    ASSERT_EQ(s.selected_paths().size(), 1);
    // As the job panel takes the chooser's paths.
    const corvo::wstring chosen = to_wstring(s.selected_paths().front());
    EXPECT_EQ(corvo::to_narrow_default(chosen), raw);

    kdengine engine;
    job_options options;
    options.type = job_wipe_files;
    options.scheme = scheme_random;
    ASSERT_EQ(engine.set_job(chosen, options, corvo::wstring(1, u'\0')), err_ok);
    ASSERT_EQ(engine.start_analysis(), err_ok);
    ASSERT_TRUE(wait_until([&] { return engine.state() != state_analysing; }));
    ASSERT_EQ(engine.confirm_start(), err_ok);
    engine.join(-1);
    EXPECT_EQ(engine.state(), state_finished);
    EXPECT_FALSE(kdtest::exists_nofollow(raw));
    EXPECT_TRUE(kdtest::exists_nofollow(dir_ / "docs/plain.txt"));
}

}  // namespace
}  // namespace kdura
