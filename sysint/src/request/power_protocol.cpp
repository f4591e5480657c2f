#include <sysint/power_protocol.h>

#include <cerrno>

#include <corvo/file_stream.h>
#include <corvo/path.h>
#include <platform/process.h>

namespace kdura {

int write_shutdown_marker(const std::string& path) {
    if (path.empty()) return ENOENT;
    platform::process::user_file_identity as_user;
    if (as_user.error() != 0) return -as_user.error();
    errno = 0;
    // Mode 2 replaces an earlier marker by an empty file; never through a link.
    corvo::file_stream marker(path, corvo::open_create);
    if (!marker.is_open()) return errno != 0 ? errno : EIO;
    marker.close();
    return 0;
}

bool remove_shutdown_marker(const std::string& path) {
    platform::process::user_file_identity as_user;
    if (as_user.error() != 0) return false;
    const corvo::wstring wide = corvo::to_wide_default(path);
    return !wide.empty() && corvo::remove_path(wide);
}

}  // namespace kdura
