// The main window's layout in every language, at the size it opens with and
// at the smallest it allows: every visible control gets at least the room it
// asks for (a wrapped text the height of its lines at its width), stays
// inside the margins of its layout, and no two of them overlap. Pictures of
// both sizes go under <build>/screens/.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QWidget>

#include <corvo/path.h>
#include <kdtest/files.h>
#include <kdtest/temp_dir.h>
#include <kdura/texts.h>

#include "app_manager_peer.h"
#include "screenshots.h"
#include "window_test_support.h"

namespace kdura {
namespace {

std::string name_of(const QWidget* w) {
    const QString name = w->objectName();
    return (name.isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : name).toStdString();
}

std::string rect_text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

QRect in_window(const QWidget* w, const QWidget& window) {
    return QRect(w->mapTo(&window, QPoint(0, 0)), w->size());
}

// The layout, layout itself or one nested in it, that places w; null when none does.
const QLayout* placing(const QLayout& layout, const QWidget* w) {
    if (layout.indexOf(w) >= 0) return &layout;
    for (int i = 0; i < layout.count(); ++i)
        if (const QLayout* inner = layout.itemAt(i)->layout())
            if (const QLayout* found = placing(*inner, w)) return found;
    return nullptr;
}

// The controls a user sees: the visible widgets that a layout places (not
// windows of their own).
std::vector<QWidget*> placed_controls(QWidget& window) {
    std::vector<QWidget*> out;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (w->isWindow() || !w->isVisibleTo(&window)) continue;
        const QWidget* parent = w->parentWidget();
        if (parent == nullptr || parent->layout() == nullptr || !placing(*parent->layout(), w)) continue;
        out.push_back(w);
    }
    return out;
}

// The least room along one direction: the minimum set, else the hint
// (nothing where the size policy says Ignored).
int least(int set, int hint, QSizePolicy::Policy policy) {
    if (set > 0) return set;
    return policy == QSizePolicy::Ignored ? 0 : hint;
}

// The least room a layout owes w, and for a wrapped text the height of its
// lines at its width.
QSize owed(const QWidget& w) {
    const QSize hint = w.minimumSizeHint();
    const QSizePolicy policy = w.sizePolicy();
    QSize need(least(w.minimumWidth(), hint.width(), policy.horizontalPolicy()),
               least(w.minimumHeight(), hint.height(), policy.verticalPolicy()));
    if (w.hasHeightForWidth()) need.setHeight(std::max(need.height(), w.heightForWidth(w.width())));
    return need;
}

// What is wrong with the layout as it stands, one line per fault.
std::vector<std::string> layout_faults(QWidget& window) {
    std::vector<std::string> faults;
    const std::vector<QWidget*> controls = placed_controls(window);
    for (QWidget* w : controls) {
        const QSize need = owed(*w);
        if (w->width() < need.width() || w->height() < need.height())
            faults.push_back(name_of(w) + " is " + std::to_string(w->width()) + "x" + std::to_string(w->height()) +
                             ", needs " + std::to_string(need.width()) + "x" + std::to_string(need.height()));
        // Inside its parent, and inside the margins of the layout that places it.
        const QWidget* parent = w->parentWidget();
        // (A main window's own layout places its bars and centre without margins.)
        const QRect inside = qobject_cast<const QMainWindow*>(parent)
                                 ? parent->rect()
                                 : placing(*parent->layout(), w)->contentsRect() & parent->rect();
        if (!inside.contains(w->geometry()))
            faults.push_back(name_of(w) + " (" + rect_text(w->geometry()) + ") reaches out of " + name_of(parent) +
                             "'s margins (" + rect_text(inside) + ")");
    }
    for (std::size_t i = 0; i < controls.size(); ++i) {
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            const QWidget* a = controls[i];
            const QWidget* b = controls[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
            const QRect ra = in_window(a, window);
            const QRect rb = in_window(b, window);
            if (ra.intersects(rb))
                faults.push_back(name_of(a) + " (" + rect_text(ra) + ") overlaps " + name_of(b) + " (" + rect_text(rb) +
                                 ")");
        }
    }
    // A toolbar too short for its buttons puts the last ones away behind
    // its extension button, out of the user's sight.
    for (QToolBar* bar : window.findChildren<QToolBar*>()) {
        if (!bar->isVisibleTo(&window)) continue;
        for (QAction* action : bar->actions()) {
            const QWidget* button = bar->widgetForAction(action);
            if (action->isVisible() && button != nullptr && !button->isVisibleTo(&window))
                faults.push_back(name_of(bar) + " (" + rect_text(in_window(bar, window)) + ") has no room for " +
                                 action->iconText().toStdString());
        }
    }
    return faults;
}

// Lets every pending layout run. A layout that changes a least size asks
// the window for another pass, and the window system answers a resize in
// its own time: this waits until the window is laid out as it will stay
// (at its least size when smallest), and returns what is wrong then.
std::vector<std::string> settled_faults(QWidget& window, bool smallest) {
    std::vector<std::string> faults;
    // A layout that never settles is told by the faults it still has.
    (void)QTest::qWaitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            faults = layout_faults(window);
            if (smallest && window.size() != window.minimumSize())
                faults.push_back("the window is " + std::to_string(window.width()) + "x" +
                                 std::to_string(window.height()) + ", its least size " +
                                 std::to_string(window.minimumWidth()) + "x" + std::to_string(window.minimumHeight()));
            return faults.empty();
        },
        10000);
    return faults;
}

class MainWindowLayout : public kdapptest::each_language {};

TEST_P(MainWindowLayout, EveryControlHasItsRoomAtTheDefaultAndTheSmallestSize) {
    const QString language = QString::fromStdU16String(GetParam());
    started_window window({u"kdura"});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    for (const std::string& fault : settled_faults(*window.get(), false))
        ADD_FAILURE() << "at the default size (" << window->width() << "x" << window->height() << "): " << fault;
    ASSERT_FALSE(
        kdapptest::save_screenshot(*window.get(), QStringLiteral("layout_main_default_") + language).isEmpty());

    // As small as the window lets itself be made.
    window->resize(1, 1);
    for (const std::string& fault : settled_faults(*window.get(), true))
        ADD_FAILURE() << "at the smallest size (" << window->width() << "x" << window->height() << "): " << fault;
    ASSERT_FALSE(
        kdapptest::save_screenshot(*window.get(), QStringLiteral("layout_main_smallest_") + language).isEmpty());
}

TEST_P(MainWindowLayout, TheOneJobWindowGivesEveryControlItsRoom) {
    // The window the file manager's menu opens: the panel alone, as small as it goes.
    const QString language = QString::fromStdU16String(GetParam());
    kdtest::temp_dir folder;
    kdtest::write_text(folder / "report.txt", "a report");
    started_window window(request_words(1, corvo::to_wide_default(folder / "report.txt")));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The analysis ends, and the job waits for the user's start.
    QPushButton* wipe = window->findChild<QPushButton*>(QStringLiteral("wipe_btn"));
    ASSERT_NE(wipe, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wipe->isEnabled(); }, 20000));
    for (const std::string& fault : settled_faults(*window.get(), false))
        ADD_FAILURE() << "at the size it opens with (" << window->width() << "x" << window->height() << "): " << fault;
    ASSERT_FALSE(
        kdapptest::save_screenshot(*window.get(), QStringLiteral("layout_compact_default_") + language).isEmpty());

    window->resize(1, 1);
    for (const std::string& fault : settled_faults(*window.get(), true))
        ADD_FAILURE() << "at the smallest size (" << window->width() << "x" << window->height() << "): " << fault;
    ASSERT_FALSE(
        kdapptest::save_screenshot(*window.get(), QStringLiteral("layout_compact_smallest_") + language).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Languages, MainWindowLayout, kdapptest::languages(), kdapptest::language_name);

}  // namespace
}  // namespace kdura
