#include "atomic_file.h"

#include <corvo/memory_stream.h>
#include <corvo/path.h>
#include <corvo/special_folders.h>

#include <platform/fs.h>

#include <platform/process.h>
#include <platform/store_file.h>

#include <cerrno>
#include <exception>
#include <new>
#include <optional>
#include <string>

namespace corvo::detail {

namespace {

// A file that a process elevated for a user saves in a folder of that user
// is saved as the user: the user's own processes must still read and save it.
bool in_users_folder(const std::string& target) {
    const auto slash = target.rfind('/');
    if (slash == std::string::npos) return false;
    platform::fs::node_status folder;
    return platform::fs::status(slash == 0 ? "/" : target.substr(0, slash), folder) == 0 &&
           folder.uid == acting_user_uid();
}

}  // namespace

int write_file_atomically(const wstring& path, unsigned new_file_mode,
                          const std::function<bool(seekable_stream&)>& write) {
    const std::string target = to_narrow_default(path);
    if (target.empty()) return EINVAL;
    memory_stream data;
    try {
        if (!write(data)) return EINVAL;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (const std::exception&) {
        return EINVAL;
    }
    const std::uint8_t* bytes = data.size() > 0 ? data.data_at(0) : nullptr;
    std::optional<platform::process::user_file_identity> as_user;
    if (in_users_folder(target)) {
        if (const int err = as_user.emplace().error(); err != 0) return -err;
    }
    // platform/ gives -errno.
    return -platform::store_file::replace(target, bytes, static_cast<std::size_t>(data.size()),
                                          static_cast<mode_t>(new_file_mode & 07777), true);
}

}  // namespace corvo::detail
