// A big folder in the chooser: its first rows show, with the headers and the
// busy signs, while the rest is still read, also when it is read slowly; a
// row picked meanwhile stays picked when the rest comes; types of names
// without an extension are looked up for the rows shown, and a sort by type
// uses them all.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include <QAction>
#include <QCollator>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTreeView>

#include <corvo/clock.h>

#include <kdtest/files.h>

#include "chooser_fixture.h"
#include "chooser_icons.h"

namespace kdura {
namespace {

QStringList column_texts(chooser_folder_model& m, int column) {
    QStringList out;
    for (int row = 0; row < m.rowCount(); ++row) out << m.index(row, column).data().toString();
    return out;
}

// In the order the chooser sorts names and types by (ties by name are not looked at).
bool in_order(const QStringList& texts) {
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (qsizetype i = 1; i < texts.size(); ++i)
        if (collator.sortKey(texts[i - 1]).compare(collator.sortKey(texts[i])) > 0) return false;
    return true;
}

class BigFolder : public ChooserTest {
protected:
    static constexpr int files = 2500;
    void SetUp() override {
        ChooserTest::SetUp();
        ::mkdir((dir_ / "big").c_str(), 0755);
        for (int i = 0; i < files; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%04d", i);
            kdtest::write_text(dir_ / "big" + "/" + name, "x");
        }
    }
};

TEST_F(BigFolder, FirstRowsShowWhileTheRestIsReadAndAPickedRowStaysPicked) {
    held_looks looks(1500);
    platform::fs::scoped_syscalls installed(looks);
    const release_at_end release{looks};
    FileSelector s;
    FileSelectorTestPeer peer(s);
    s.set_select_flags(pick_files_and_folders);
    show_ready(s);
    ASSERT_TRUE(peer.navigate_to(tmp("big")));
    chooser_folder_model* m = peer.model();
    ASSERT_TRUE(wait_until([&] { return looks.held() && m->rowCount() > 0; })) << "no first rows came";
    EXPECT_TRUE(m->loading());
    EXPECT_LT(m->rowCount(), files);
    // Headers and the busy sign beside the first rows, in the asked order.
    auto* tree = qobject_cast<QTreeView*>(peer.view());
    ASSERT_NE(tree, nullptr);
    EXPECT_FALSE(tree->header()->isHidden());
    EXPECT_EQ(tree->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    EXPECT_EQ(tree->viewport()->cursor().shape(), Qt::BusyCursor);
    EXPECT_TRUE(in_order(column_texts(*m, 0)));

    // Picked while the rest is read.
    const QModelIndex picked = m->index(m->rowCount() / 2, 0);
    const QString picked_path = m->filePath(picked);
    tree->selectionModel()->select(picked, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    tree->setCurrentIndex(picked);
    EXPECT_TRUE(peer.ok_btn()->isEnabled());

    looks.release();
    wait_rows(s, tmp("big"), files);
    EXPECT_TRUE(in_order(column_texts(*m, 0)));
    EXPECT_NE(tree->viewport()->cursor().shape(), Qt::BusyCursor);
    QStringList selected;
    for (const QModelIndex& idx : tree->selectionModel()->selectedRows()) selected << m->filePath(idx);
    EXPECT_EQ(selected, QStringList{picked_path});
    EXPECT_EQ(m->filePath(tree->currentIndex()), picked_path);
    EXPECT_TRUE(peer.ok_btn()->isEnabled());
}

// A big folder read slowly (its names took long to come, then each entry a
// while): what has been read fills the view, with a line that says the
// folder is still being read, until every entry is in.
TEST_F(BigFolder, ASlowListingFillsTheViewAndSaysItIsStillReadingUntilItIsWhole) {
    for (const bool details : {true, false}) {
        SCOPED_TRACE(details ? "details view" : "icon view");
        corvo::manual_clock clock;
        held_looks looks(1500, &clock);
        const release_at_end release{looks};
        FileSelector s;
        FileSelectorTestPeer peer(s);
        show_ready(s);
        if (!details) peer.child<QAction>("show_icons_action")->trigger();
        QAbstractItemView* view = peer.view();
        ASSERT_EQ(qobject_cast<QTreeView*>(view) != nullptr, details);
        QLabel* sign = peer.child<QLabel>("listing_lab");
        ASSERT_NE(sign, nullptr);
        EXPECT_FALSE(sign->isVisible());

        const corvo::scoped_clock clocked(clock);
        const platform::fs::scoped_syscalls installed(looks);
        ASSERT_TRUE(peer.navigate_to(tmp("big")));
        chooser_folder_model* m = peer.model();
        // More rows than the view shows at once: it scrolls.
        ASSERT_TRUE(wait_until([&] { return looks.held() && view->verticalScrollBar()->maximum() > 0; }))
            << m->rowCount() << " rows shown while the rest was read";
        EXPECT_LT(m->rowCount(), files);
        EXPECT_TRUE(sign->isVisible());
        EXPECT_EQ(sign->text(), QStringLiteral("Reading the folder..."));

        looks.release();
        wait_rows(s, tmp("big"), files);
        EXPECT_TRUE(in_order(column_texts(*m, 0)));
        EXPECT_FALSE(sign->isVisible());
    }
}

// A sort is made off the GUI thread; when its rows are taken in, the picked
// row and the current one are still the same entries.
TEST_F(BigFolder, APickedRowStaysPickedWhenTheOrderChanges) {
    // Sizes of 1 to 3 bytes: by size, the names of each size come together.
    for (int i = 0; i < files; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d", i);
        kdtest::write_text(dir_ / "big" + "/" + name, std::string(1 + i % 3, 'x'));
    }
    FileSelector s;
    FileSelectorTestPeer peer(s);
    s.set_select_flags(pick_files_and_folders);
    show_ready(s);
    ASSERT_TRUE(peer.navigate_to(tmp("big")));
    wait_rows(s, tmp("big"), files);
    chooser_folder_model* m = peer.model();
    auto* tree = qobject_cast<QTreeView*>(peer.view());
    ASSERT_NE(tree, nullptr);
    const QModelIndex picked = m->index(files / 3, 0);
    const QString picked_path = m->filePath(picked);
    tree->selectionModel()->select(picked, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    tree->setCurrentIndex(picked);
    for (const auto& [column, order] :
         {std::pair{0, Qt::DescendingOrder}, std::pair{1, Qt::AscendingOrder}, std::pair{0, Qt::AscendingOrder}}) {
        tree->sortByColumn(column, order);
        ASSERT_TRUE(wait_until([&] { return !m->loading(); }));
        QStringList names = column_texts(*m, 0);
        if (column == 0) {
            if (order == Qt::DescendingOrder) std::reverse(names.begin(), names.end());
            EXPECT_TRUE(in_order(names));
        }
        QStringList selected;
        for (const QModelIndex& idx : tree->selectionModel()->selectedRows()) selected << m->filePath(idx);
        EXPECT_EQ(selected, QStringList{picked_path}) << "column " << column;
        EXPECT_EQ(m->filePath(tree->currentIndex()), picked_path) << "column " << column;
    }
}

TEST_F(BigFolder, TypesWithoutAnExtensionAreShownAndSortedByTheirName) {
    for (const char* name : {"Makefile", "notes.txt", "README", "report.pdf", "CMakeLists.txt", "core"})
        kdtest::write_text(dir_ / name, "x");
    FileSelector s;
    FileSelectorTestPeer peer(s);
    show_ready(s);
    ASSERT_TRUE(peer.navigate_to(tmp()));
    wait_rows(s, tmp(), 7);
    chooser_folder_model* m = peer.model();
    // Each type as the name alone tells it, whatever was looked up before.
    for (int row = 0; row < m->rowCount(); ++row) {
        const QModelIndex idx = m->index(row, 0);
        if (m->fileName(idx) == QStringLiteral("big")) continue;
        QHash<QString, QString> alone;
        EXPECT_EQ(m->index(row, 2).data().toString(), chooser_file_type(m->fileName(idx), alone))
            << m->fileName(idx).toStdString();
    }
    QHash<QString, QString> shared, alone;
    const QString special = chooser_file_type(QStringLiteral("CMakeLists.txt"), shared);
    const QString plain = chooser_file_type(QStringLiteral("notes.txt"), alone);
    EXPECT_EQ(chooser_file_type(QStringLiteral("notes.txt"), shared), plain);
    EXPECT_EQ(chooser_file_type(QStringLiteral("CMakeLists.txt"), alone), special);
    for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        auto* tree = qobject_cast<QTreeView*>(peer.view());
        ASSERT_NE(tree, nullptr);
        tree->sortByColumn(2, order);
        ASSERT_TRUE(wait_until([&] { return !m->loading(); }));
        // Folders and files alike by their type, then by name.
        QStringList types = column_texts(*m, 2);
        if (order == Qt::DescendingOrder) std::reverse(types.begin(), types.end());
        EXPECT_TRUE(in_order(types)) << types.join(QStringLiteral(", ")).toStdString();
    }
}

}  // namespace
}  // namespace kdura
