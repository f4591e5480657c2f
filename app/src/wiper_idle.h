#pragma once
// The user's idleness for the job panel's automatic throttle. On an X server
// (Qt on xcb) with the screen-saver extension the server tells how long the
// user has given no input at all, in any program; else the desktop's idle
// monitor on the session bus does (GNOME on Wayland); where neither answers
// only this program's own key and pointer events are seen, through an
// application-wide event filter. GUI thread only.
#include <cstdint>

#include <QObject>

#include <yrt/idle_monitor.h>

class QEvent;

namespace kdura {

// The time of the program's last key or pointer event, as an input source.
class event_input_source : public QObject, public yrt::input_source {
public:
    explicit event_input_source(QObject* parent = nullptr);

    // Watches every event of the application (a QCoreApplication must exist).
    void watch_application();

    bool last_input_seconds(std::uint32_t& seconds) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::uint64_t last_input_ms_ = 0;
};

// Whether an event is the user's own input (keys, pointer, wheel, touch, tablet).
bool is_user_input_event(const QEvent& event);

// The process-wide monitor, built on first use for the platform Qt runs on.
yrt::idle_monitor& program_idle_monitor();

}  // namespace kdura
