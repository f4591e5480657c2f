/*
 * Reads the CLIPBOARD selection as UTF-8 by the X selection protocol: a small unmapped window asks
 * the owner to convert into a property on it, waits on the display's connection for the
 * SelectionNotify, then reads and deletes that property; the window and connection are freed on
 * every path.
 */
#include "x_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>

namespace kdapptest {

bool clipboard_text(const std::string& display, std::string& text, int timeout_ms) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Atom property = XInternAtom(dpy, "KDTEST_CLIPBOARD", False);
    // The owner writes its answer to a property of this window, so it must exist before the
    // request.
    const Window requestor = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    bool ok = false;
    // Without an owner there is nobody to ask: false at once.
    if (XGetSelectionOwner(dpy, clipboard) != None) {
        XConvertSelection(dpy, clipboard, utf8, property, requestor, CurrentTime);
        XFlush(dpy);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        bool answered = false;
        while (!answered) {
            // Events already queued are handled before any wait on the socket; only the notify for
            // this window counts.
            while (!answered && XPending(dpy) > 0) {
                XEvent event;
                XNextEvent(dpy, &event);
                if (event.type != SelectionNotify || event.xselection.requestor != requestor) continue;
                answered = true;
                // None as the property means the owner could not give the text as UTF-8.
                if (event.xselection.property == None) break;
                Atom type = None;
                int format = 0;
                unsigned long count = 0, left = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(dpy, requestor, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                                       &count, &left, &data) == Success &&
                    data != nullptr && format == 8 && type == utf8) {
                    text.assign(reinterpret_cast<const char*>(data), count);
                    ok = true;
                }
                if (data != nullptr) XFree(data);
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (answered || left.count() <= 0) break;
            // poll wakes when the server sends something or the time left runs out; the loop then
            // reads the queue again.
            pollfd connection{ConnectionNumber(dpy), POLLIN, 0};
            ::poll(&connection, 1, static_cast<int>(left.count()));
        }
    }
    XDestroyWindow(dpy, requestor);
    XCloseDisplay(dpy);
    return ok;
}

}  // namespace kdapptest
