/*
 * Finds the absolute path of the loaded module that holds an address, owns a dlopen handle that
 * moves but does not copy and closes itself on destruction, and places, removes and reads symbolic
 * links. load accepts only absolute paths and leaves the reason for a failure in why. symbol
 * answers null until a load has succeeded. The link helpers return 0 or a negative errno.
 */
#include <platform/module.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace platform {

std::string module_path_of(const void* address) {
    Dl_info info{};
    // dladdr returns 0 for an address in no loaded object; an empty result means the path could
    // not be found.
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    std::string path = info.dli_fname;
    // The main program is reported by the name it was started with.
    if (path.empty() || path[0] != '/') return {};
    return path;
}

loaded_module::~loaded_module() {
    unload();
}

loaded_module::loaded_module(loaded_module&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

loaded_module& loaded_module::operator=(loaded_module&& other) noexcept {
    if (this != &other) {
        unload();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

loaded_module loaded_module::load(const std::string& path, std::string& why) {
    loaded_module m;
    why.clear();
    if (path.empty() || path[0] != '/') {
        why = "not an absolute path";
        return m;
    }
    // Clears any earlier error, so the text read after a failed dlopen belongs to this call.
    dlerror();
    // RTLD_NOW binds every symbol now, so a missing one fails the load rather than a later call.
    // RTLD_LOCAL keeps its symbols out of lookups made for modules loaded afterwards.
    m.handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m.handle_ == nullptr) {
        const char* e = dlerror();
        why = e ? e : "the module did not load";
    }
    return m;
}

void* loaded_module::symbol(const char* name) const {
    if (handle_ == nullptr || name == nullptr) return nullptr;
    return dlsym(handle_, name);
}

void loaded_module::unload() {
    if (handle_ != nullptr) dlclose(std::exchange(handle_, nullptr));
}

int place_link(const std::string& target, const std::string& link_path) {
    if (target.empty() || link_path.empty()) return -EINVAL;
    struct stat st;
    if (lstat(link_path.c_str(), &st) == 0) {
        // Only an existing link is replaced; any other file is left in place.
        if (!S_ISLNK(st.st_mode)) return -EEXIST;
        // ENOENT means the link went away between lstat and unlink, which is what was wanted.
        if (unlink(link_path.c_str()) != 0 && errno != ENOENT) return -errno;
    } else if (errno != ENOENT) {
        return -errno;
    }
    if (symlink(target.c_str(), link_path.c_str()) != 0) return -errno;
    return 0;
}

int remove_link(const std::string& link_path) {
    struct stat st;
    if (lstat(link_path.c_str(), &st) != 0) return -errno;
    if (!S_ISLNK(st.st_mode)) return -EEXIST;
    if (unlink(link_path.c_str()) != 0) return -errno;
    return 0;
}

std::string link_target(const std::string& path) {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return {};
        // A result that fills the buffer may be cut short, so the buffer doubles (4096, 8192, ...)
        // and stops at 1 MiB.
        if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
        if (buf.size() >= (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
}

}  // namespace platform
