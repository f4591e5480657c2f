#include <sysint/identity.h>

#include <corvo/checked_copy.h>
#include <corvo/number_text.h>
#include <corvo/path.h>
#include <corvo/special_folders.h>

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
    // One level: the local application-data folder itself exists. A folder
    // made for the user an elevated process works for belongs to that user.
    if (create_folder && corvo::create_directory(folder))
        corvo::give_to_acting_user(corvo::to_narrow_default(corvo::without_trailing_separator_w(folder)));
    return folder + log_file_name;
}

}  // namespace kdura
