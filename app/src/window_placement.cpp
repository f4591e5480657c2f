#include "window_placement.h"

#include <algorithm>
#include <limits>

#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>

#include "startup.h"

namespace kdura {

namespace {

// A screen's area in device pixels. Qt keeps a screen's top-left corner and
// divides only the distances from it by the scale.
QRect device_geometry(const QScreen& screen) {
    const QRect g = screen.geometry();
    return {g.topLeft(), (QSizeF(g.size()) * screen.devicePixelRatio()).toSize()};
}

long long distance_squared(const QRect& r, QPoint p) {
    const long long dx = p.x() < r.left() ? r.left() - p.x() : (p.x() > r.right() ? p.x() - r.right() : 0);
    const long long dy = p.y() < r.top() ? r.top() - p.y() : (p.y() > r.bottom() ? p.y() - r.bottom() : 0);
    return dx * dx + dy * dy;
}

QScreen* screen_at_device_point(QPoint point) {
    QScreen* best = QGuiApplication::primaryScreen();
    long long best_distance = std::numeric_limits<long long>::max();
    for (QScreen* screen : QGuiApplication::screens()) {
        const long long d = distance_squared(device_geometry(*screen), point);
        if (d < best_distance) {
            best = screen;
            best_distance = d;
        }
    }
    return best;
}

// The room a window manager's frame takes around a window, as it has it
// around a window already shown; none before anything was shown.
QMargins frame_of(const QWidget& shown) {
    const QRect outer = shown.frameGeometry();
    const QRect inner = shown.geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

// Moves window so that its frame (frame: the margins it will get) lies wholly
// in screen's free area, starting from the top-left corner at.
void move_into(QWidget& window, QPoint at, const QMargins& frame, const QScreen* screen) {
    if (!screen) {
        window.move(at);
        return;
    }
    const QRect outer(at, window.size().grownBy(frame));
    window.move(fit_into(outer, screen->availableGeometry()).topLeft());
}

}  // namespace

QRect fit_into(const QRect& wanted, const QRect& area) {
    auto axis = [](int start, int length, int area_start, int area_length) {
        const long long end = static_cast<long long>(area_start) + area_length;
        long long s = start;
        if (s + length > end) s = end - length;
        if (s < area_start) s = area_start;
        return static_cast<int>(s);
    };
    return {axis(wanted.x(), wanted.width(), area.x(), area.width()),
            axis(wanted.y(), wanted.height(), area.y(), area.height()), wanted.width(), wanted.height()};
}

void centre_on_device_point(QWidget& window, QPoint point) {
    const QScreen* screen = screen_at_device_point(point);
    if (!screen) {
        window.move(centred_position(window.size(), point));
        return;
    }
    // Worked out in device pixels, then taken back to Qt's scaled ones.
    const qreal ratio = screen->devicePixelRatio();
    const QPoint origin = screen->geometry().topLeft();
    const QPoint corner = centred_position((QSizeF(window.size()) * ratio).toSize(), point);
    const QPoint scaled = origin + QPointF(QPointF(corner - origin) / ratio).toPoint();
    move_into(window, scaled, {}, screen);
}

QPoint device_point(const QWidget& window, QPoint scaled) {
    const QScreen* screen = window.screen();
    if (!screen) return scaled;
    const QPoint origin = screen->geometry().topLeft();
    return origin + QPointF(QPointF(scaled - origin) * screen->devicePixelRatio()).toPoint();
}

void place_over(QWidget& window, const QWidget& anchor, bool first_time) {
    const QWidget& owner = *anchor.window();
    const QScreen* screen = owner.screen();
    const QMargins frame = frame_of(owner);
    QPoint at = window.pos();
    if (first_time) {
        const QRect over = owner.frameGeometry();
        const QSize outer = window.size().grownBy(frame);
        at = over.center() - QPoint(outer.width() / 2, outer.height() / 2);
    }
    move_into(window, at, frame, screen);
}

void raise_window(QWidget& window) {
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.activateWindow();
}

}  // namespace kdura
