/*
 * Asks a window to close as a window manager does: a WM_PROTOCOLS client message holding
 * WM_DELETE_WINDOW, sent straight to that window.
 */
#include "x_close.h"

#include <X11/Xlib.h>

namespace kdapptest::detail {

bool send_delete_window(const std::string& display, unsigned long window) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(dpy, window, False, NoEventMask, &event);
    // The event reaches the server before the connection closes; true means only that it was sent,
    // not that the window closed.
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return sent != 0;
}

}  // namespace kdapptest::detail
