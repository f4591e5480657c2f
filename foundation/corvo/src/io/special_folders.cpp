#include <corvo/special_folders.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <mutex>

#include <corvo/environment.h>
#include <corvo/path.h>
#include <platform/fs.h>
#include <platform/process.h>

namespace corvo {

namespace {

// The fall-back temporary folder is "~/.cache/kdura-<uid>".
const std::string temp_folder_prefix = "kdura-";

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The user a pkexec-elevated process works for; false when it works for itself.
bool acting_user(platform::process::user_account& user) {
    return platform::process::invoking_user(user);
}

// $HOME, or the home of the user worked for (pkexec's environment is root's).
std::string home_folder() {
    platform::process::user_account user;
    return acting_user(user) ? user.home : env("HOME");
}

// A missing folder made 0700, as the user worked for.
void make_private_folder(const std::string& dir) {
    platform::process::user_file_identity as_user;
    if (as_user.error() != 0 || get_path_kind_narrow(dir) != path_missing) return;
    platform::fs::make_directory(dir, 0700);
}

// The fall-back temporary folder lives in the user's own home, where no other
// user can make it first: ~/.cache/kdura-<uid>.
std::string fallback_temp_base() {
    const std::string home = home_folder();
    if (home.empty() || home[0] != '/') return {};
    const std::string cache = with_trailing_separator(home) + ".cache";
    make_private_folder(cache);
    return cache;
}

// An XDG base folder: the variable when it holds an absolute path, else the
// fall-back below $HOME, whose missing levels are created 0700 when make is
// set (as is the variable's folder itself; its parent must exist). For a
// user worked for, the variables are root's and not looked at.
std::string xdg_folder(const char* variable, std::initializer_list<const char*> below_home, bool make) {
    platform::process::user_account user;
    std::string dir = acting_user(user) ? std::string() : env(variable);
    if (!dir.empty() && dir[0] == '/') {
        if (make) make_private_folder(dir);
        return dir;
    }
    dir = home_folder();
    if (dir.empty() || dir[0] != '/') return {};
    for (const char* level : below_home) {
        dir = with_trailing_separator(dir) + level;
        if (make) make_private_folder(dir);
    }
    return dir;
}

// The private folder named by the process that started this one elevated
// (empty: none); set once at start-up, read from any thread.
std::mutex named_temp_mutex;
std::string named_temp;

std::string named_temp_folder() {
    std::lock_guard<std::mutex> g(named_temp_mutex);
    return named_temp;
}

// The private temporary folder into dir; 0, or -errno with tried naming the
// folder that could not be used (-EPERM: it is a link, has another owner or
// other modes).
int temp_folder_bytes(std::string& dir, std::string& tried) {
    platform::process::user_account user;
    const bool acting = acting_user(user);
    const std::string named = acting ? named_temp_folder() : std::string();
    if (!named.empty()) {
        // The starter's folder and no other: both sides must meet there.
        tried = named;
        platform::process::user_file_identity as_user;
        if (as_user.error() != 0) return as_user.error();
        return platform::fs::private_temp_folder(named, {}, temp_folder_prefix, user.uid, dir);
    }
    // For a user worked for: the session's runtime folder of that user
    // (pkexec's XDG_RUNTIME_DIR is root's), checked and made as that user.
    const std::string runtime = acting ? "/run/user/" + std::to_string(user.uid) : env("XDG_RUNTIME_DIR");
    const uid_t uid = acting ? user.uid : platform::fs::real_user_id();
    const std::string base = fallback_temp_base();
    // Without a home only the runtime folder can do.
    tried = base.empty() ? runtime : base + "/" + temp_folder_prefix + std::to_string(uid);
    platform::process::user_file_identity as_user;
    if (as_user.error() != 0) return as_user.error();
    return platform::fs::private_temp_folder(runtime, base, temp_folder_prefix, uid, dir);
}

// The folder of an id as file-system bytes (empty when it has none); make:
// the application-data folders are created when missing.
std::string folder_bytes(unsigned id, bool make) {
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
            std::string dir, tried;
            return temp_folder_bytes(dir, tried) == 0 ? dir : std::string();
        }
        case folder_profile:
            return home_folder();
        case folder_app_data:
        case folder_app_data_2:
            return xdg_folder("XDG_CONFIG_HOME", {".config"}, make);
        case folder_local_app_data:
            return xdg_folder("XDG_DATA_HOME", {".local", "share"}, make);
        case folder_common_app_data:
        case folder_common_app_data_2:
            return "/var/lib";
        default:
            return {};
    }
}

}  // namespace

namespace {

// named: the folder's name, also when it is not there.
bool special_folder_made_or_not(unsigned id, bool make, wstring& out, wstring& named) {
    out.clear();
    const std::string bytes = folder_bytes(id, make);
    named = bytes.empty() ? wstring() : with_trailing_separator_w(to_wide_default(bytes));
    // The folder itself may be a link ($HOME often is): here, and only here,
    // the link is followed to see a folder.
    if (!platform::fs::is_folder_following_links(bytes)) return false;
    out = named;
    return !out.empty();
}

}  // namespace

bool special_folder(unsigned id, wstring& out) {
    wstring named;
    return special_folder_made_or_not(id, true, out, named);
}

bool existing_special_folder(unsigned id, wstring& out, wstring& named) {
    return special_folder_made_or_not(id, false, out, named);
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

int temp_folder_check(std::string& tried) {
    std::string dir;
    const int rc = temp_folder_bytes(dir, tried);
    if (rc == 0) tried.clear();
    return -rc;  // platform/ gives -errno
}

int use_named_temp_folder(const std::string& dir, named_folder_check* refused_by) {
    if (refused_by != nullptr) *refused_by = named_folder_check::none;
    if (dir.empty()) {
        std::lock_guard<std::mutex> g(named_temp_mutex);
        named_temp.clear();
        return 0;
    }
    platform::process::user_account user;
    if (!acting_user(user)) return 0;  // a process that works for itself has its own
    if (dir[0] != '/' || dir.find('\0') != std::string::npos) return EINVAL;
    std::string folder = dir;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    {
        // Looked at as the user: a link on the way leads only where the user could go.
        platform::process::user_file_identity as_user;
        if (as_user.error() != 0) return -as_user.error();  // platform/ gives -errno
        platform::fs::node_status st;
        if (const int rc = platform::fs::status(folder, st)) return -rc;
        named_folder_check failed = named_folder_check::none;
        if (st.kind == platform::fs::node_kind::symlink)
            failed = named_folder_check::link;
        else if (st.kind != platform::fs::node_kind::directory)
            failed = named_folder_check::not_a_folder;
        else if (st.uid != user.uid)
            failed = named_folder_check::other_owner;
        else if ((st.mode & 07777) != 0700)
            failed = named_folder_check::not_private;
        if (failed != named_folder_check::none) {
            if (refused_by != nullptr) *refused_by = failed;
            return EPERM;
        }
    }
    std::lock_guard<std::mutex> g(named_temp_mutex);
    named_temp = folder;
    return 0;
}

unsigned acting_user_uid() {
    platform::process::user_account user;
    return acting_user(user) ? user.uid : platform::process::effective_uid();
}

}  // namespace corvo
