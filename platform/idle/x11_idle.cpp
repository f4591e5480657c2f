/*
 * Measures how long the X session has gone without input by loading libX11 and libXss at run time
 * and asking the screen-saver extension. connect runs its steps once, taking the display from
 * DISPLAY or a given name, and keeps the loaded table, the display and an info buffer for every
 * later call. idle_ms then reads the root window's idle time into ms. A failed first attempt stays
 * failed, since later calls return false without retrying.
 */
#include <platform/idle.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <dlfcn.h>

#include <cstdlib>
#include <utility>

namespace platform {

// The few Xlib and Xss entry points used, resolved at run time. The headers
// give only the types; nothing links against X.
struct x11_idle::api {
    void* x11 = nullptr;
    void* xss = nullptr;
    Display* (*open_display)(const char*) = nullptr;
    int (*close_display)(Display*) = nullptr;
    Window (*default_root_window)(Display*) = nullptr;
    int (*free)(void*) = nullptr;
    Bool (*query_extension)(Display*, int*, int*) = nullptr;
    XScreenSaverInfo* (*alloc_info)() = nullptr;
    Status (*query_info)(Display*, Drawable, XScreenSaverInfo*) = nullptr;

    // Runs even when load stopped halfway, so whichever library did open is unloaded.
    ~api() {
        if (xss) dlclose(xss);
        if (x11) dlclose(x11);
    }

    template <typename F>
    bool bind(void* lib, F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(lib, name));
        return f != nullptr;
    }

    bool load() {
        x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11) return false;
        xss = dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!xss) return false;
        // Every symbol must resolve; one missing name fails load, and connect deletes the whole
        // table.
        return bind(x11, open_display, "XOpenDisplay") && bind(x11, close_display, "XCloseDisplay") &&
               bind(x11, default_root_window, "XDefaultRootWindow") && bind(x11, free, "XFree") &&
               bind(xss, query_extension, "XScreenSaverQueryExtension") &&
               bind(xss, alloc_info, "XScreenSaverAllocInfo") && bind(xss, query_info, "XScreenSaverQueryInfo");
    }
};

x11_idle::x11_idle() : use_environment_(true) {}

x11_idle::x11_idle(std::string display) : display_name_(std::move(display)), use_environment_(false) {}

x11_idle::~x11_idle() {
    if (api_) {
        if (info_) api_->free(info_);
        if (display_) api_->close_display(static_cast<Display*>(display_));
        delete api_;
    }
}

bool x11_idle::connect() {
    if (tried_) return display_ != nullptr && info_ != nullptr;
    tried_ = true;
    if (use_environment_) {
        const char* env = std::getenv("DISPLAY");
        if (env == nullptr || *env == '\0') return false;
        display_name_ = env;
    }
    if (display_name_.empty()) return false;

    auto* a = new api;
    if (!a->load()) {
        delete a;
        return false;
    }
    api_ = a;
    Display* d = api_->open_display(display_name_.c_str());
    // Failing after api_ is set leaves it set, so the destructor still closes what opened and
    // unloads the libraries.
    if (d == nullptr) return false;
    display_ = d;
    int event_base = 0, error_base = 0;
    if (!api_->query_extension(d, &event_base, &error_base)) return false;
    info_ = api_->alloc_info();
    return info_ != nullptr;
}

bool x11_idle::idle_ms(std::uint64_t& ms) {
    if (!connect()) return false;
    auto* d = static_cast<Display*>(display_);
    auto* info = static_cast<XScreenSaverInfo*>(info_);
    if (!api_->query_info(d, api_->default_root_window(d), info)) return false;
    // The extension reports idle time in milliseconds, so it is copied unchanged.
    ms = info->idle;
    return true;
}

}  // namespace platform
