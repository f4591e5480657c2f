#include "wiper_idle.h"

#include <memory>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

#include <corvo/clock.h>

namespace kdura {

event_input_source::event_input_source(QObject* parent) : QObject(parent) {}

void event_input_source::watch_application() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

bool event_input_source::last_input_seconds(std::uint32_t& seconds) {
    seconds = static_cast<std::uint32_t>(last_input_ms_ / 1000);
    return true;
}

bool event_input_source::eventFilter(QObject* watched, QEvent* event) {
    if (event && is_user_input_event(*event)) last_input_ms_ = corvo::monotonic_ms();
    return QObject::eventFilter(watched, event);
}

bool is_user_input_event(const QEvent& event) {
    switch (event.type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
            return true;
        default:
            return false;
    }
}

yrt::idle_monitor& program_idle_monitor() {
    // The X server knows about input to every program, but only where Qt runs
    // on it (Xwayland sees only X programs, and has no screen-saver extension);
    // then the desktop's idle monitor on the session bus; without either
    // (offscreen, another desktop) the program's own events are all there is.
    static yrt::idle_monitor& monitor = []() -> yrt::idle_monitor& {
        static event_input_source events;
        events.watch_application();
        static const std::unique_ptr<yrt::input_source> desktop =
            yrt::make_desktop_input_source(QGuiApplication::platformName() == QStringLiteral("xcb"), events);
        static yrt::idle_monitor own(*desktop);
        return own;
    }();
    return monitor;
}

}  // namespace kdura
