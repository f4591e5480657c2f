#pragma once
// Folders by a small id, each with its trailing "/" and only when it exists.
#include <string>

#include <kdbase/wstring.h>

namespace corvo {

enum special_folder_id : unsigned {
    folder_current = 0,            // the working directory (else the program's folder)
    folder_application = 1,        // the program's folder (after init_app_dir)
    folder_temp = 2,               // the private per-user temporary folder ($XDG_RUNTIME_DIR, else ~/.cache/kdura-<uid>)
    folder_temp_2 = 3,             // the same
    folder_profile = 4,            // $HOME
    folder_app_data = 5,           // $XDG_CONFIG_HOME or ~/.config (created 0700)
    folder_app_data_2 = 6,         // the same
    folder_local_app_data = 7,     // $XDG_DATA_HOME or ~/.local/share (created 0700)
    folder_common_app_data = 8,    // /var/lib
    folder_common_app_data_2 = 9,  // the same
};

// False with an empty out for an unknown id or a folder that is not there.
bool special_folder(unsigned id, wstring& out);
bool special_folder_narrow(unsigned id, std::string& out);
// The same, but a missing application-data folder is not made: for what only
// removes, and must leave no folder behind that was not there. named is the
// folder's name whether it is there or not (empty when it has none).
bool existing_special_folder(unsigned id, wstring& out, wstring& named);
// The temporary folder as file-system bytes, with its "/"; empty when not available.
std::string temp_folder_narrow();

// 0 when the temporary folder can be used; else the error number, with tried
// naming the folder that could not (EPERM: a link, another owner or other modes),
// so that the user can be told instead of a lock silently going missing.
int temp_folder_check(std::string& tried);

// A process elevated through pkexec works for the user who asked for it
// (PKEXEC_UID): the per-user folders above are that user's. Everything it
// makes, replaces or removes in them (settings, registry, lock, marker, log
// and payload files, and their folders) is done inside one
// platform::process::user_file_identity, as that user: the files are the
// user's, and no link of the user's leads anywhere the user could not go.
// The uid whose files those are: the user worked for, else the effective uid.
unsigned acting_user_uid();

// Such a process cannot see the user's environment, so the process that
// started it names its own private temporary folder, and both sides use that
// one folder. Taken only when it is the user's own folder, 0700 and not a
// link (looked at as the user): 0; EPERM when it is not such a folder, with
// refused_by (when given) naming the check it failed; another error number
// when it cannot be looked at (ENOENT: missing). A process that works for
// itself keeps its own folder (0). An empty dir forgets it.
enum class named_folder_check { none, not_a_folder, link, other_owner, not_private };
int use_named_temp_folder(const std::string& dir, named_folder_check* refused_by = nullptr);

}  // namespace corvo
