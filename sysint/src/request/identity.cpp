#include <sysint/identity.h>

#include <fcntl.h>

#include <cerrno>

#include <corvo/checked_copy.h>
#include <corvo/memory_stream.h>
#include <corvo/number_text.h>
#include <corvo/path.h>
#include <corvo/special_folders.h>
#include <platform/fs.h>
#include <platform/fs_at.h>
#include <platform/process.h>
#include <platform/store_file.h>

namespace kdura {

namespace {

// The build's one version number (the project's version).
constexpr unsigned version_major = KD_VERSION_MAJOR;
constexpr unsigned version_minor = KD_VERSION_MINOR;
constexpr unsigned version_patch = KD_VERSION_PATCH;

const corvo::wstring log_folder_name = u"Morrowfen_KDura";
const corvo::wstring log_file_name = u"log.dat";

}  // namespace

int app_version() {
    return static_cast<int>(corvo::pack_version(version_major, version_minor, version_patch));
}

std::string app_version_id_text() {
    return corvo::format_integer(app_version(), corvo::number_hex_lower, 0);
}

corvo::wstring log_file_path(bool create_folder) {
    corvo::wstring local;
    if (!corvo::special_folder(corvo::folder_local_app_data, local)) return {};
    const corvo::wstring folder = local + corvo::with_trailing_separator_w(log_folder_name);
    if (create_folder) {
        // One level: the local application-data folder itself exists. The log
        // names wiped files: the folder is its user's alone, also one that an
        // earlier version left open to others.
        const std::string native = corvo::to_narrow_default(corvo::without_trailing_separator_w(folder));
        platform::process::user_file_identity as_user;
        if (as_user.error() == 0 && platform::fs::make_directory(native, 0700) == -EEXIST)
            platform::fs::set_mode_at(AT_FDCWD, native, 0700);
    }
    return folder + log_file_name;
}

int save_log_file(const corvo::wstring* text) {
    const std::string path = corvo::to_narrow_default(log_file_path(true));
    if (path.empty()) return ENOENT;
    corvo::memory_stream data;
    if (text) data.write_wstring(*text);
    platform::process::user_file_identity as_user;
    if (as_user.error() != 0) return -as_user.error();
    const std::uint8_t* bytes = data.size() > 0 ? data.data_at(0) : nullptr;
    // platform/ gives -errno.
    return -platform::store_file::replace(path, bytes, static_cast<std::size_t>(data.size()), 0600, false);
}

int remove_log_file() {
    const std::string path = corvo::to_narrow_default(log_file_path(false));
    if (path.empty()) return 0;
    platform::process::user_file_identity as_user;
    if (as_user.error() != 0) return -as_user.error();
    const int rc = platform::fs::remove(path);
    // What killed saves left goes with it.
    platform::store_file::remove_stale_temporaries(path);
    return rc == -ENOENT ? 0 : -rc;
}

}  // namespace kdura
