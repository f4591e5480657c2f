#include "x_clipboard.h"

#include <chrono>

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kdapptest::detail {

namespace {

// Waits for the owner's answer to the conversion asked of window.
bool wait_for_answer(Display* dpy, Window window, int timeout_ms, XEvent& answer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        while (XPending(dpy) > 0) {
            XNextEvent(dpy, &answer);
            if (answer.type == SelectionNotify && answer.xselection.requestor == window) return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
}

}  // namespace

bool read_clipboard(const std::string& display, int timeout_ms, std::string& text) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Atom into = XInternAtom(dpy, "KDTEST_CLIPBOARD", False);
    XConvertSelection(dpy, clipboard, utf8, into, window, CurrentTime);
    XFlush(dpy);
    bool ok = false;
    XEvent answer{};
    if (wait_for_answer(dpy, window, timeout_ms, answer) && answer.xselection.property != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, window, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 8) {
            text.assign(reinterpret_cast<const char*>(data), count);
            ok = true;
        }
        if (data) XFree(data);
    }
    XDestroyWindow(dpy, window);
    XCloseDisplay(dpy);
    return ok;
}

}  // namespace kdapptest::detail
