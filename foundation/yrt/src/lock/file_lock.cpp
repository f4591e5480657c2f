#include <yrt/file_lock.h>

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <new>

#include <corvo/path.h>
#include <corvo/special_folders.h>
#include <platform/fs_at.h>
#include <platform/process.h>

namespace yrt {

file_lock::file_lock() = default;

file_lock::~file_lock() {
    unlock();
    close();
}

void file_lock::close() {
    fd_.reset();  // ends any hold of this descriptor
    name_.clear();
    path_.clear();
    state_ = lock_unlocked;
}

bool file_lock::open(const std::string& name, const std::string& folder) {
    close();
    error_ = open_file(name, folder);
    return error_ == 0;
}

int file_lock::open_file(const std::string& name, const std::string& folder) {
    try {
        // Lock files live in the user's folders: made and opened as the user
        // (see corvo/special_folders.h).
        platform::process::user_file_identity as_user;
        if (as_user.error() != 0) return -as_user.error();
        const std::string dir = folder.empty() ? corvo::temp_folder_narrow() : folder;
        // A NUL in the name would make the system open a shorter one.
        if (name.empty() || name.find('\0') != std::string::npos || dir.empty()) return EINVAL;
        if (!corvo::is_directory_narrow(dir)) return ENOTDIR;
        const std::string path = corvo::with_trailing_separator(dir) + name;
        // Created when missing, never truncated, never through a link; a FIFO
        // planted under the name must not block the open.
        platform::unique_fd fd;
        if (const int rc = platform::fs::open_at(AT_FDCWD, path, O_RDONLY | O_CREAT | O_NONBLOCK, 0600, fd); rc != 0)
            return -rc;
        platform::fs::node_status st;
        if (const int rc = platform::fs::status_of(fd.get(), st); rc != 0) return -rc;
        if (st.kind != platform::fs::node_kind::regular) return EEXIST;
        fd_ = std::move(fd);
        path_ = path;
        name_ = name;
        return 0;
    } catch (const std::bad_alloc&) {
        close();
        return ENOMEM;
    } catch (...) {
        close();
        return EIO;
    }
}

bool file_lock::try_hold(int operation, lock_state wanted) {
    if (fd_.valid() && state_ == lock_unlocked) {
        const int r = platform::fs::lock(fd_.get(), operation | LOCK_NB);
        if (r == 0)
            state_ = wanted;
        else if (r != -EWOULDBLOCK)
            unlock();
    }
    return state_ == wanted;
}

bool file_lock::try_lock() {
    return try_hold(LOCK_EX, lock_exclusive);
}

bool file_lock::try_lock_sharable() {
    return try_hold(LOCK_SH, lock_sharable);
}

void file_lock::unlock() {
    if (fd_.valid() && state_ != lock_unlocked && platform::fs::lock(fd_.get(), LOCK_UN) != 0) {
        // A hold that cannot be released is ended by dropping the descriptor.
        close();
    }
    state_ = lock_unlocked;
}

}  // namespace yrt
