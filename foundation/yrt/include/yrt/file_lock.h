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
    // object closed.
    bool open(const std::string& name, const std::string& folder);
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

    std::string name_;
    std::string path_;
    lock_state state_ = lock_unlocked;
    platform::unique_fd fd_;
};

}  // namespace yrt
