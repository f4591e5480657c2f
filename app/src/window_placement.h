#pragma once
// Where kdura's windows open: always wholly on a screen (as far as the
// screen's free area is large enough), never partly off it. GUI thread only.
#include <QPoint>
#include <QRect>

class QScreen;
class QWidget;

namespace kdura {

// The rectangle of wanted's size moved as little as possible to lie wholly in
// area; one larger than area keeps area's top or left edge.
QRect fit_into(const QRect& wanted, const QRect& area);

// Moves a window that is not shown yet so that its centre lies on point, given
// in device pixels (what the desktop and other programs count in, whatever
// Qt's scale factor), and wholly on the screen that holds the point (the
// nearest screen when none does).
void centre_on_device_point(QWidget& window, QPoint point);

// A point of Qt's scaled coordinates in device pixels, on the screen of window.
QPoint device_point(const QWidget& window, QPoint scaled);

// Moves a top-level window that is about to be shown: the first time centred
// over anchor's window, later where it was; in both cases wholly on the
// screen that holds anchor.
void place_over(QWidget& window, const QWidget& anchor, bool first_time);

// Brings a top-level window back from the task bar and activates it.
void raise_window(QWidget& window);

}  // namespace kdura
