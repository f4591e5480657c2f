#pragma once
// Before Qt opens its window system. kdura needs a graphical session and says
// so, instead of letting Qt abort with a hint to reinstall the program.

namespace kdura {

// Without a platform chosen by the user (neither QT_QPA_PLATFORM nor
// "-platform"): false, after saying why on the error output, when neither
// DISPLAY nor WAYLAND_DISPLAY is set; a session with WAYLAND_DISPLAY alone
// is given Qt's Wayland platform (X11's cannot work there).
bool prepare_window_system(int argc, char** argv);

// While one exists (around the making of the QApplication), a Qt platform
// that cannot start ends the program with exit code 1 and lines that say
// what is missing, in place of Qt's abort.
class platform_failure_watch {
public:
    platform_failure_watch();
    ~platform_failure_watch();
    platform_failure_watch(const platform_failure_watch&) = delete;
    platform_failure_watch& operator=(const platform_failure_watch&) = delete;
};

}  // namespace kdura
