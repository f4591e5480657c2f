#include "system_app.h"

#include <string>

#include <corvo/path.h>
#include <corvo/settings_file.h>
#include <corvo/special_folders.h>
#include <platform/fs.h>
#include <platform/process.h>
#include <platform/registry.h>

namespace kdura {

namespace {

// kdura's other settings group.
constexpr char16_t window_group[] = u"KDura Window";
// The folder of the saved job log in the user's local application data.
constexpr char16_t log_folder_name[] = u"Morrowfen_KDura";
constexpr char16_t log_file_name[] = u"log.dat";

}  // namespace

bool remove_log_folder() {
    // The user's folder, cleaned as the user.
    platform::process::user_file_identity as_user;
    if (as_user.error() != 0) return false;
    // A folder that is not there holds no log, and is not made.
    corvo::wstring local, named;
    if (!corvo::existing_special_folder(corvo::folder_local_app_data, local, named)) return true;
    const corvo::wstring folder = local + log_folder_name + u"/";
    if (!corvo::is_directory(folder)) return true;
    corvo::remove_path(folder + log_file_name);
    // Only an empty folder goes: anything else the user put there stays.
    return corvo::remove_path(corvo::without_trailing_separator_w(folder));
}

std::string user_hive_unreadable() {
    platform::reg_key key;
    const long rc = platform::reg_open_key(platform::reg_hkcu, u"Software", platform::reg_key_read, key);
    if (rc == platform::reg_success || rc == platform::reg_not_found) return {};
    const std::string file = platform::reg_hive_file(platform::reg_hkcu);
    std::string reason;
    {
        // The registry counts a link in the hive's place as access denied;
        // the user is told what stands there. Looked at as the user.
        platform::process::user_file_identity as_user;
        platform::fs::node_status st;
        if (as_user.error() == 0 && platform::fs::status(file, st) == 0 && st.kind == platform::fs::node_kind::symlink)
            reason = "a symbolic link, not a registry hive";
    }
    if (reason.empty()) {
        switch (rc) {
            case platform::reg_bad_hive:
                reason = "not a registry hive (damaged, or not a regular file)";
                break;
            case platform::reg_access_denied:
                reason = "cannot be read: permission denied";
                break;
            case platform::reg_io_failed:
                reason = "cannot be read: input/output error";
                break;
            default:
                reason = "cannot be read (registry error " + std::to_string(rc) + ")";
                break;
        }
    }
    return file + ": " + reason + "; left as it is";
}

bool remove_empty_user_hive() {
    return platform::reg_remove_empty_hive(platform::reg_hkcu) == platform::reg_success;
}

bool remove_settings_files() {
    corvo::settings_file store;
    const bool main_removed = store.remove_store(kdura_company, kdura_main_group, true);
    const bool window_removed = store.remove_store(kdura_company, window_group, true);
    return main_removed && window_removed;
}

}  // namespace kdura
