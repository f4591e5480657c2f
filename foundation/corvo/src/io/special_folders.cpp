#include <corvo/special_folders.h>

#include <cstdlib>
#include <initializer_list>

#include <corvo/environment.h>
#include <corvo/path.h>
#include <platform/fs.h>

namespace corvo {

namespace {

// The fall-back temporary folder is "/tmp/kdura-<uid>".
const std::string temp_folder_prefix = "kdura-";

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// An XDG base folder: the variable when it holds an absolute path, else the
// fall-back below $HOME, whose missing levels are created 0700 (as is the
// variable's folder itself; its parent must exist).
std::string xdg_folder(const char* variable, std::initializer_list<const char*> below_home) {
    auto make = [](const std::string& dir) {
        if (get_path_kind_narrow(dir) == path_missing) platform::fs::make_directory(dir, 0700);
    };
    std::string dir = env(variable);
    if (!dir.empty() && dir[0] == '/') {
        make(dir);
        return dir;
    }
    dir = env("HOME");
    if (dir.empty() || dir[0] != '/') return {};
    for (const char* level : below_home) {
        dir = with_trailing_separator(dir) + level;
        make(dir);
    }
    return dir;
}

// The folder of an id as file-system bytes (empty when it has none).
std::string folder_bytes(unsigned id) {
    switch (id) {
    case folder_current: {
        std::string cwd = platform::fs::current_directory();
        if (!cwd.empty()) return cwd;
        [[fallthrough]];
    }
    case folder_application: {
        wstring dir;
        return app_dir(dir) ? to_narrow_default(dir) : std::string();
    }
    case folder_temp:
    case folder_temp_2: {
        std::string dir;
        return platform::fs::private_temp_folder(env("XDG_RUNTIME_DIR"), "/tmp", temp_folder_prefix, platform::fs::real_user_id(),
                                                 dir) == 0
                   ? dir
                   : std::string();
    }
    case folder_profile: return env("HOME");
    case folder_app_data:
    case folder_app_data_2: return xdg_folder("XDG_CONFIG_HOME", {".config"});
    case folder_local_app_data: return xdg_folder("XDG_DATA_HOME", {".local", "share"});
    case folder_common_app_data:
    case folder_common_app_data_2: return "/var/lib";
    default: return {};
    }
}

}  // namespace

bool special_folder(unsigned id, wstring& out) {
    out.clear();
    const std::string bytes = folder_bytes(id);
    // The folder itself may be a link ($HOME often is): here, and only here,
    // the link is followed to see a folder.
    if (!platform::fs::is_folder_following_links(bytes)) return false;
    out = with_trailing_separator_w(to_wide_default(bytes));
    return !out.empty();
}

bool special_folder_narrow(unsigned id, std::string& out) {
    wstring wide;
    const bool found = special_folder(id, wide);
    out = to_narrow_default(wide);
    return found;
}

std::string temp_folder_narrow() {
    std::string out;
    return special_folder_narrow(folder_temp, out) ? out : std::string();
}

}  // namespace corvo
