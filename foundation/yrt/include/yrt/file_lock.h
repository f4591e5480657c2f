#pragma once
// A named inter-process lock file with shared and exclusive holds, always
// taken without waiting. Each object owns its own descriptor (flock), so two
// objects on one file exclude each other exactly as two processes do. A hold
// ends with unlock, close, destruction or the end of the process.
#include <string>

#include <platform/unique_fd.h>

namespace yrt {

enum lock_state : int {
    lock_unlocked = 0,
    lock_sharable = 1,
    lock_exclusive = 2,
};

class file_lock {
public:
    file_lock();
    virtual ~file_lock();
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;

    // Opens (creating it empty when missing, never truncating, never through a
    // link) the lock file name in folder (empty: the private temporary
    // folder). Paths are file-system bytes. False on any failure, leaving the
    // object closed; error() then tells why.
    bool open(const std::string& name, const std::string& folder);
    // The system's error number (positive, as errno holds it, as everywhere
    // above platform/) of the last open that failed (EINVAL: a name
    // that cannot be a file's; ENOTDIR: no such folder; EEXIST: something
    // other than a regular file under the name); 0 after one that succeeded.
    int error() const { return error_; }
    // Exclusive / sharable hold without waiting. A holder must unlock before
    // changing the kind of its hold: the other try then returns false.
    bool try_lock();
    bool try_lock_sharable();
    void unlock();
    void close();

    lock_state state() const { return state_; }
    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }

private:
    bool try_hold(int operation, lock_state wanted);
    int open_file(const std::string& name, const std::string& folder);  // 0 or an error number

    std::string name_;
    std::string path_;
    lock_state state_ = lock_unlocked;
    int error_ = 0;
    platform::unique_fd fd_;
};

}  // namespace yrt
