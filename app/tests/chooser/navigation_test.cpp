// Moving about in the chooser: history, the address box, up, and hidden items.
#include <pwd.h>
#include <sys/stat.h>

#include <functional>

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QTreeView>
#include <QTest>

#include <kdtest/files.h>
#include <kdtest/process.h>

#include "chooser_fixture.h"

namespace kdura {
namespace {

// Fixture for the navigation tests: a scratch tree with plain folders, a nested folder, a hidden
// folder with a child, one file and a folder registered as a volume, so the tests walk between
// known paths.
class Navigation : public ChooserTest {
protected:
    void SetUp() override {
        ChooserTest::SetUp();
        // Parents come before their children ("a" before "a/sub", "vol" before "vol/inner")
        // because mkdir makes one level at a time; in the other order the child's mkdir would
        // fail, and its result is not checked.
        for (const char* name : {"a", "b", "c", "d", "a/sub", "vol", "vol/inner", ".secret", ".secret/inner"})
            ::mkdir((dir_ / name).c_str(), 0755);
        kdtest::write_text(dir_ / "file.txt", "x");
        // The Up test relies on vol being a volume of the Computer list; 1u << 30 gives it a size
        // of 1 GiB.
        add_volume(dir_ / "vol", "DATA", 1u << 30);
    }
    // Reads what the address box shows rather than the chooser's folder, so tests can check that
    // the two agree.
    QString address(FileSelectorTestPeer& peer) { return peer.recent_cmb()->currentText(); }
};

// A user of the user database other than root whose home is a real folder:
// its uid and home, or uid 0.
std::pair<uid_t, std::string> user_with_a_home() {
    // uid 0 doubles as "none found": the loop never picks root.
    std::pair<uid_t, std::string> found{0, {}};
    ::setpwent();
    while (const passwd* p = ::getpwent()) {
        struct stat st {};
        // Skips root, a null or relative home, a home of "/" alone (second character is the
        // terminator) and anything that is not a directory. lstat does not follow links, so a home
        // that is a symlink to a folder is rejected too.
        if (p->pw_uid != 0 && p->pw_dir && p->pw_dir[0] == '/' && p->pw_dir[1] != '\0' &&
            ::lstat(p->pw_dir, &st) == 0 && S_ISDIR(st.st_mode)) {
            found = {p->pw_uid, p->pw_dir};
            // The first match in database order wins.
            break;
        }
    }
    ::endpwent();
    return found;
}

TEST_F(Navigation, HomeIsTheHomeOfTheUserWorkedFor) {
    FileSelector s;
    FileSelectorTestPeer peer(s);
    show_ready(s);
    {
        // The braces end this HOME setting before the pkexec case sets its own.
        kdtest::scoped_env home("HOME", dir_ / "a");
        QTest::mouseClick(peer.child<QToolButton>("home_btn"), Qt::LeftButton);
        EXPECT_EQ(peer.current_folder(), tmp("a"));
    }
    // The second half needs root, because the chooser must then follow the uid in PKEXEC_UID
    // rather than HOME.
    if (!kdtest::is_root()) GTEST_SKIP() << "only root works for another user";
    const auto [uid, user_home] = user_with_a_home();
    if (uid == 0) GTEST_SKIP() << "no user other than root has a home folder";
    // Started through pkexec: root's environment, and the user who asked.
    kdtest::scoped_env home("HOME", dir_ / "b");
    kdtest::scoped_env asked("PKEXEC_UID", std::to_string(uid));
    QTest::mouseClick(peer.child<QToolButton>("home_btn"), Qt::LeftButton);
    // The expected folder is the user's home from the database, not dir_/b, so PKEXEC_UID wins
    // over HOME.
    EXPECT_EQ(peer.current_folder(), QString::fromStdString(user_home));
}

TEST_F(Navigation, HistoryDropsTheForwardEntriesAndKeepsNoRepeats) {
    FileSelector s;
    FileSelectorTestPeer peer(s);
    show_ready(s);
    // A fresh chooser's history is one empty entry, the Computer, whose current folder is the
    // empty string.
    ASSERT_EQ(peer.history(), QStringList{QString()});
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(peer.navigate_to(tmp(name)));
    // After three visits the history is [Computer, a, b, c] with the index on c, so back is
    // enabled and forward is not.
    EXPECT_EQ(peer.history(), (QStringList{QString(), tmp("a"), tmp("b"), tmp("c")}));
    EXPECT_TRUE(peer.left_btn()->isEnabled());
    EXPECT_FALSE(peer.right_btn()->isEnabled());

    // Two backs move the index from 3 to 1. The address box and the view's root must follow the
    // history, not only the index.
    peer.back();
    peer.back();
    EXPECT_EQ(peer.current_folder(), tmp("a"));
    EXPECT_EQ(address(peer), tmp("a"));
    EXPECT_EQ(peer.view()->rootIndex(), peer.model()->index(tmp("a")));
    EXPECT_TRUE(peer.right_btn()->isEnabled());
    peer.forward();
    EXPECT_EQ(peer.current_folder(), tmp("b"));
    peer.back();

    // A new folder from the middle of the history drops what lay ahead.
    ASSERT_TRUE(peer.navigate_to(tmp("d")));
    EXPECT_EQ(peer.history(), (QStringList{QString(), tmp("a"), tmp("d")}));
    EXPECT_EQ(peer.history_index(), 2);
    EXPECT_FALSE(peer.right_btn()->isEnabled());
    // The folder that is already current adds nothing ("d/" is "d").
    ASSERT_TRUE(peer.navigate_to(tmp("d") + QStringLiteral("/")));
    EXPECT_EQ(peer.history().size(), 3);
    // Steps at the ends do nothing.
    peer.forward();
    EXPECT_EQ(peer.current_folder(), tmp("d"));
    peer.back();
    peer.back();
    peer.back();
    EXPECT_EQ(peer.current_folder(), QString());
    EXPECT_FALSE(peer.left_btn()->isEnabled());

    // Hidden and shown again: the chooser opens where it was, with no history behind it.
    ASSERT_TRUE(peer.navigate_to(tmp("b")));
    // Hiding drops the view and the model, so the next showing must rebuild both.
    s.hide();
    EXPECT_EQ(peer.view(), nullptr);
    EXPECT_EQ(peer.model(), nullptr);
    show_ready(s);
    EXPECT_EQ(peer.current_folder(), tmp("b"));
    // After the chooser is shown again, the history restarts with only the folder it was in, at
    // index 0.
    EXPECT_EQ(peer.history(), QStringList{tmp("b")});
    EXPECT_EQ(peer.history_index(), 0);
    EXPECT_FALSE(peer.left_btn()->isEnabled());
    EXPECT_FALSE(peer.right_btn()->isEnabled());
    EXPECT_EQ(peer.view()->rootIndex(), peer.model()->index(tmp("b")));
}

TEST_F(Navigation, DriveModeHasNoHistorySteps) {
    FileSelector s;
    FileSelectorTestPeer peer(s);
    show_ready(s);
    ASSERT_TRUE(peer.navigate_to(tmp("a")));
    ASSERT_TRUE(peer.navigate_to(tmp("b")));
    // Even with a and b in the history, drive mode ignores back, disables Up and makes the address
    // box read-only.
    s.set_browse_mode(false);
    peer.back();
    EXPECT_EQ(peer.current_folder(), tmp("b"));
    EXPECT_FALSE(peer.up_btn()->isEnabled());
    EXPECT_FALSE(peer.recent_cmb()->isEditable());
}

TEST_F(Navigation, AddressBoxTakesRelativeNamesTheComputerNameAndReportsMissingFolders) {
    FileSelector s;
    FileSelectorTestPeer peer(s);
    // Indices 2 and 3 give the title and text of the missing-folder box, which boxes_.shown
    // records.
    s.set_text(2, QStringLiteral("Where?"));
    s.set_text(3, QStringLiteral("No such folder."));
    show_ready(s);
    // Index 1 was never set, so the Computer entry keeps its default name.
    EXPECT_EQ(address(peer), QStringLiteral("Computer"));

    ASSERT_TRUE(peer.navigate_to(tmp("a")));
    // A relative name is resolved against the current folder: a + sub = a/sub, and the box then
    // shows the absolute path.
    peer.combo_select(QStringLiteral("sub"));
    EXPECT_EQ(peer.current_folder(), tmp("a/sub"));
    EXPECT_EQ(address(peer), tmp("a/sub"));
    // From a/sub, "../.." climbs two levels, to tmp().
    peer.combo_select(QStringLiteral("../.."));
    EXPECT_EQ(peer.current_folder(), tmp());
    // Blanks around an absolute path, as pasted.
    peer.combo_select(QStringLiteral("  ") + tmp("b") + QStringLiteral(" "));
    EXPECT_EQ(peer.current_folder(), tmp("b"));
    peer.combo_select(QStringLiteral("Computer"));
    EXPECT_EQ(peer.current_folder(), QString());
    EXPECT_TRUE(boxes_.shown.empty());

    // No relative names at the Computer: it is no folder.
    peer.combo_select(QStringLiteral("a"));
    EXPECT_EQ(peer.current_folder(), QString());
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].title, QStringLiteral("Where?"));
    EXPECT_EQ(boxes_.shown[0].text, QStringLiteral("No such folder."));

    ASSERT_TRUE(peer.navigate_to(tmp("c")));
    // Three failures: a missing absolute path, an existing file that is not a folder, and a
    // missing relative name under c. Each leaves c and shows exactly one box, because the list is
    // cleared on each pass.
    for (const QString& bad : {tmp("missing"), tmp("file.txt"), QStringLiteral("missing")}) {
        SCOPED_TRACE(bad.toStdString());
        boxes_.shown.clear();
        peer.combo_select(bad);
        EXPECT_EQ(peer.current_folder(), tmp("c"));
        EXPECT_EQ(boxes_.shown.size(), 1u);
    }

    // The computer name is the one the owner set, in every entry of the box.
    s.set_text(1, QStringLiteral("Ordinateur"));
    peer.combo_select(QStringLiteral("Ordinateur"));
    EXPECT_EQ(peer.current_folder(), QString());
    EXPECT_EQ(address(peer), QStringLiteral("Ordinateur"));
    EXPECT_EQ(peer.recent_cmb()->findText(QStringLiteral("Computer")), -1);

    // The box remembers the folders, the latest first, each once.
    EXPECT_EQ(peer.recent_cmb()->itemText(1), tmp("c"));
    int entries_of_b = 0;
    // The bool comparison adds 0 or 1 per item, so entries_of_b counts the copies of b.
    for (int i = 0; i < peer.recent_cmb()->count(); ++i) entries_of_b += peer.recent_cmb()->itemText(i) == tmp("b");
    EXPECT_EQ(entries_of_b, 1);
    // Forty alternating visits would grow an unbounded list; the box must stay at 25 entries or
    // fewer.
    for (int i = 0; i < 40; ++i) peer.navigate_to(i % 2 ? tmp("a") : tmp("b"));
    EXPECT_LE(peer.recent_cmb()->count(), 25);
}

TEST_F(Navigation, ReturnInTheAddressBoxGoesThereOnce) {
    FileSelector s;
    FileSelectorTestPeer peer(s);
    show_ready(s);
    ASSERT_TRUE(peer.navigate_to(tmp("a")));
    QLineEdit* edit = peer.recent_cmb()->lineEdit();
    ASSERT_NE(edit, nullptr);
    edit->setText(QStringLiteral("sub"));
    // Return in the address box only navigates; the dialog stays open although OK is the default
    // button.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(peer.current_folder(), tmp("a/sub"));
    EXPECT_TRUE(s.isVisible());

    // A text that is also an entry of the box, and a missing folder: one visit, one box.
    edit->setText(tmp("a"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(peer.current_folder(), tmp("a"));
    EXPECT_EQ(peer.history(), (QStringList{QString(), tmp("a"), tmp("a/sub"), tmp("a")}));
    edit->setText(tmp("nowhere"));
    // The keypad Enter is handled like Return: the missing folder gives one box, and the dialog is
    // neither accepted nor closed.
    QTest::keyClick(edit, Qt::Key_Enter);
    EXPECT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(s.result(), QDialog::Rejected);
    EXPECT_TRUE(s.isVisible());
}

TEST_F(Navigation, UpAtAMountRootGoesToTheComputer) {
    FileSelector s;
    FileSelectorTestPeer peer(s);
    show_ready(s);
    ASSERT_TRUE(peer.navigate_to(tmp("vol/inner")));
    // vol/inner up to vol is a plain parent step. From vol, a volume, Up goes to the Computer
    // instead of tmp(), and Up is then disabled.
    peer.up();
    EXPECT_EQ(peer.current_folder(), tmp("vol"));
    peer.up();  // a volume of the Computer list
    EXPECT_EQ(peer.current_folder(), QString());
    EXPECT_FALSE(peer.up_btn()->isEnabled());

    ASSERT_TRUE(peer.navigate_to(tmp("a")));
    // a is no mount root, so Up goes to its parent, tmp().
    peer.up();
    EXPECT_EQ(peer.current_folder(), tmp());
    ASSERT_TRUE(peer.navigate_to(QStringLiteral("/")));
    // "/" has no parent folder, so Up leads to the Computer.
    peer.up();
    EXPECT_EQ(peer.current_folder(), QString());
    // A real mount root that is no volume of the list (here /proc) counts too.
    ASSERT_TRUE(peer.navigate_to(QStringLiteral("/proc")));
    peer.up();
    EXPECT_EQ(peer.current_folder(), QString());
}

TEST_F(Navigation, HiddenFoldersAreEnteredOnlyWhileShownAndHidingThemLeavesThem) {
    FileSelector s;
    FileSelectorTestPeer peer(s);
    show_ready(s);
    EXPECT_FALSE(peer.show_hidden_action()->isChecked());
    EXPECT_TRUE(peer.show_hidden_action()->isVisible());
    // While hidden items are not shown, entering a hidden folder fails. Typing a path below one
    // shows the missing-folder box.
    EXPECT_FALSE(peer.navigate_to(tmp(".secret")));
    peer.combo_select(tmp(".secret/inner"));
    EXPECT_EQ(boxes_.shown.size(), 1u);

    peer.toggle_hidden();
    EXPECT_TRUE(peer.show_hidden_action()->isChecked());
    ASSERT_TRUE(peer.navigate_to(tmp(".secret")));
    // .secret holds one entry, inner.
    wait_rows(s, tmp(".secret"), 1);
    ASSERT_TRUE(peer.navigate_to(tmp(".secret/inner")));
    // Hiding them again from inside (a folder below a hidden one): back to the Computer.
    peer.toggle_hidden();
    EXPECT_EQ(peer.current_folder(), QString());
    EXPECT_FALSE(peer.show_hidden_action()->isChecked());

    // Elsewhere the folder stays, and its hidden entries go.
    peer.toggle_hidden();
    ASSERT_TRUE(peer.navigate_to(tmp()));
    wait_rows(s, tmp(), 7);  // a, b, c, d, vol, .secret, file.txt
    peer.toggle_hidden();
    EXPECT_EQ(peer.current_folder(), tmp());
    wait_rows(s, tmp(), 6);

    // The next showing starts from the filter flags again.
    peer.toggle_hidden();
    ASSERT_TRUE(peer.navigate_to(tmp(".secret")));
    // The chooser was left inside .secret with hidden items shown. It reopens with the entry
    // unchecked and at the Computer.
    s.hide();
    show_ready(s);
    EXPECT_FALSE(peer.show_hidden_action()->isChecked());
    EXPECT_EQ(peer.current_folder(), QString());

    // Filter flag 0x10000000 takes the entry away.
    s.hide();
    // The filter flags are changed while the chooser is hidden and take effect at the next
    // showing.
    s.set_filter_flags(list_files_and_folders | FileSelector::filter_no_hidden_action);
    show_ready(s);
    EXPECT_FALSE(peer.show_hidden_action()->isVisible());
}

TEST_F(Navigation, DoubleClickEntersFoldersAndVolumesInBrowseMode) {
    FileSelector s;
    FileSelectorTestPeer peer(s);
    // Files and folders may be chosen, yet activating a file below neither navigates nor accepts.
    s.set_select_flags(pick_files_and_folders);
    show_ready(s);
    // The chooser starts at the Computer, where vol is listed as a volume; activating it enters
    // the folder.
    const QModelIndex volume = peer.index_of(tmp("vol"));
    ASSERT_TRUE(volume.isValid());
    peer.activate(volume);
    EXPECT_EQ(peer.current_folder(), tmp("vol"));
    ASSERT_TRUE(peer.navigate_to(tmp()));
    // Six rows (a, b, c, d, vol, file.txt): .secret stays hidden.
    wait_rows(s, tmp(), 6);
    peer.activate(peer.index_of(tmp("file.txt")));
    EXPECT_EQ(peer.current_folder(), tmp());
    peer.activate(peer.index_of(tmp("a")));
    EXPECT_EQ(peer.current_folder(), tmp("a"));
    // Entering a folder leaves nothing selected, so OK is disabled, and no timer of the chooser is
    // left running.
    EXPECT_FALSE(peer.ok_btn()->isEnabled());
    EXPECT_EQ(timers_.running(), 0);
}

TEST_F(Navigation, ReturnInTheViewEntersAFolderAndAcceptsAChosenFile) {
    FileSelector s;
    FileSelectorTestPeer peer(s);
    s.set_select_flags(pick_files_and_folders);
    // Navigating before the first showing makes the chooser open at tmp().
    ASSERT_TRUE(peer.navigate_to(tmp()));
    show_ready(s);
    wait_rows(s, tmp(), 6);
    QAbstractItemView* view = peer.view();
    view->setFocus();
    view->setCurrentIndex(peer.index_of(tmp("a")));
    // Return on a folder enters it instead of accepting.
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(peer.current_folder(), tmp("a"));
    EXPECT_TRUE(s.isVisible());

    ASSERT_TRUE(peer.navigate_to(tmp()));
    wait_rows(s, tmp(), 6);
    view->setFocus();
    view->setCurrentIndex(peer.index_of(tmp("file.txt")));
    EXPECT_TRUE(peer.ok_btn()->isEnabled());
    // Return on a chosen file accepts the dialog with that single path.
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(s.result(), QDialog::Accepted);
    EXPECT_EQ(s.selected_paths(), QStringList{tmp("file.txt")});
}

TEST_F(Navigation, TheChosenViewStaysAcrossShowings) {
    FileSelector s;
    FileSelectorTestPeer peer(s);
    show_ready(s);
    // A fresh chooser opens in the details view, a QTreeView.
    EXPECT_NE(qobject_cast<QTreeView*>(peer.view()), nullptr);
    auto* icons = peer.child<QAction>("show_icons_action");
    auto* details = peer.child<QAction>("show_details_action");
    EXPECT_TRUE(details->isChecked());
    // The entry of the view already shown stays checked.
    details->trigger();
    EXPECT_TRUE(details->isChecked());
    EXPECT_NE(qobject_cast<QTreeView*>(peer.view()), nullptr);
    icons->trigger();
    EXPECT_NE(qobject_cast<QListView*>(peer.view()), nullptr);
    EXPECT_TRUE(icons->isChecked());
    EXPECT_FALSE(details->isChecked());
    // The icons view survives hiding. This chooser never left the Computer, so the reopened view
    // shows the drive model.
    s.hide();
    show_ready(s);
    EXPECT_NE(qobject_cast<QListView*>(peer.view()), nullptr);
    EXPECT_EQ(peer.view()->model(), peer.drive_model());
    // view_btn switches from icons back to details.
    peer.child<QToolButton>("view_btn")->click();
    EXPECT_NE(qobject_cast<QTreeView*>(peer.view()), nullptr);
}

TEST_F(Navigation, EveryShowingStartsInTheAddressBoxWithOkAsTheDefault) {
    FileSelector s;
    FileSelectorTestPeer peer(s);
    s.set_select_flags(pick_files_and_folders);
    // How the user left the showing before: the focus then was elsewhere.
    const std::function<void()> endings[] = {
        [&] { QTest::mouseClick(peer.cancel_btn(), Qt::LeftButton); },
        [&] {
            QTest::mouseClick(peer.view()->viewport(), Qt::LeftButton);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        },
        [&] {
            peer.cancel_btn()->setFocus(Qt::TabFocusReason);
            QTest::keyClick(peer.cancel_btn(), Qt::Key_Space);
        },
    };
    // (showing - 1) % 3 cycles through the endings twice: showings 1 and 4 use the first, 2 and 5
    // the second, 3 and 6 the third.
    for (int showing = 1; showing <= 6; ++showing) {
        SCOPED_TRACE(showing);
        show_ready(s);
        // The window must be active before the focus checks mean anything.
        s.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&s));
        EXPECT_TRUE(peer.recent_cmb()->hasFocus());
        EXPECT_TRUE(peer.ok_btn()->isDefault());
        EXPECT_FALSE(peer.cancel_btn()->isDefault());

        // A typed path and Enter go there, and the chooser stays.
        QWidget* typing = QApplication::focusWidget();
        ASSERT_NE(typing, nullptr);
        // Ctrl+A selects any text left in the box, so the typed path replaces it.
        QTest::keyClick(typing, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(typing, tmp("a"));
        QTest::keyClick(typing, Qt::Key_Return);
        EXPECT_EQ(peer.current_folder(), tmp("a"));
        ASSERT_TRUE(s.isVisible());
        EXPECT_TRUE(boxes_.shown.empty());

        endings[(showing - 1) % 3]();
        ASSERT_FALSE(s.isVisible());
        EXPECT_EQ(s.result(), QDialog::Rejected);
    }
}

}  // namespace
}  // namespace kdura
