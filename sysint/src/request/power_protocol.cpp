#include <sysint/power_protocol.h>

#include <cerrno>

#include <corvo/path.h>
#include <platform/process.h>
#include <platform/store_file.h>

namespace kdura {

int write_shutdown_marker(const std::string& path) {
    if (path.empty()) return ENOENT;
    platform::process::user_file_identity as_user;
    if (as_user.error() != 0) return -as_user.error();
    // An empty file in place of an earlier marker; a link in its place is
    // replaced, never followed; whatever else stands there stays.
    return -platform::store_file::replace(path, nullptr, 0, 0600, false);
}

bool remove_shutdown_marker(const std::string& path) {
    platform::process::user_file_identity as_user;
    if (as_user.error() != 0) return false;
    const corvo::wstring wide = corvo::to_wide_default(path);
    return !wide.empty() && corvo::remove_path(wide);
}

}  // namespace kdura
