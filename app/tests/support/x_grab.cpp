/*
 * Reads a window's pixels on an X display into 0xAARRGGBB values, row by row, with one XGetImage
 * of the whole window.
 */
#include "x_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kdapptest {

bool grab_window(const std::string& display, unsigned long window, int& width, int& height,
                 std::vector<std::uint32_t>& pixels) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    bool ok = false;
    XWindowAttributes attributes{};
    // A failed attribute read or a zero-size window gives false and leaves the outputs untouched.
    if (XGetWindowAttributes(dpy, window, &attributes) && attributes.width > 0 && attributes.height > 0) {
        XImage* image = XGetImage(dpy, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image) {
            width = attributes.width;
            height = attributes.height;
            pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    pixels[static_cast<std::size_t>(y) * width + x] =
                        0xFF000000u | static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
            XDestroyImage(image);
            ok = true;
        }
    }
    XCloseDisplay(dpy);
    return ok;
}

}  // namespace kdapptest
