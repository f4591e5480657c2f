#pragma once
// Starting programs, and the user a process works for. A program is always
// named by an absolute path and gets an argument vector: never a shell, never
// a PATH search. Results are 0 or -errno.
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::process {

// Where pkexec is installed; it is never looked up in PATH.
inline constexpr const char* pkexec_path = "/usr/bin/pkexec";

// Starts program with args (the words after the program's own name, which is
// the program path), detached: the caller keeps no child (none is left to
// reap), the program gets a session of its own, only descriptors 0, 1 and 2
// and default signal handling. 0 once the program runs; the exec's own error
// when it cannot be run (-ENOENT, -EACCES, -ENOEXEC, ...); -EINVAL for a
// program that is not an absolute path or a word with a NUL.
int start_detached(const std::string& program, const std::vector<std::string>& args);

// A program started as a child of this process, whose end is learnt without
// waiting for it: a window starts a helper and goes on serving its events
// until end_fd() turns readable, then takes the exit status with poll_end().
// The program is started as start_detached starts one (a session of its own,
// only descriptors 0, 1 and 2, default signal handling). An object dropped
// while its program runs leaves the program running and unreaped: keep it
// until the end has been taken.
class watched_program {
public:
    watched_program() = default;
    ~watched_program();
    watched_program(watched_program&& other) noexcept;
    watched_program& operator=(watched_program&& other) noexcept;
    watched_program(const watched_program&) = delete;
    watched_program& operator=(const watched_program&) = delete;

    // 0 once the program runs, with results as start_detached gives them
    // (-EINVAL for an object that already has a program).
    int start(const std::string& program, const std::vector<std::string>& args);
    // Readable (POLLIN) once the program has ended; -1 without a program.
    int end_fd() const { return pidfd_; }
    // 1 once the program has ended, with exit_code its exit status, or 128
    // and the number of the signal that ended it; the program is reaped then,
    // and later calls give the same. 0 while it runs; -ECHILD without a
    // program, or when something else of this process reaped it.
    int poll_end(int& exit_code);
    // As poll_end, once the program has ended or timeout_ms has passed,
    // whichever comes first (0: at once; -1: no limit). -errno when the wait
    // itself failed.
    int wait_end(int timeout_ms, int& exit_code);

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int exit_code_ = -1;
    bool ended_ = false;
};

// How an elevated start learns that the program is ready (has shown its
// window): the file <file_prefix><pid of the program> is made before pkexec
// runs, and the program removes it (report_ready) once it is ready.
struct ready_wait {
    std::string file_prefix;  // in a folder of the caller's own
    int bound_ms = 30000;     // from the moment the program runs
};

// Starts program through pkexec ("pkexec program args..."), detached. Blocks
// while the user authenticates. 0 only once the elevated program itself runs
// (pkexec has replaced itself by it), and with ready given, once it reported
// ready; an authentication that is refused or cancelled, or any other end of
// pkexec before it ran the program, gives -EACCES; a pkexec that cannot be
// run gives its exec error. With ready: a program that ends before it
// reported gives -ESRCH, one that does not report within the bound
// -ETIMEDOUT (it may still run); the file is gone in every case.
int start_elevated(const std::string& pkexec, const std::string& program, const std::vector<std::string>& args,
                   const ready_wait* ready = nullptr);

// The started program's side: removes <file_prefix><own pid>, as the user
// it works for (user_file_identity). 0, or -errno (-ENOENT when nobody waits).
int report_ready(const std::string& file_prefix);

uid_t effective_uid();

// The machine's hardware name as the kernel gives it ("x86_64", "aarch64",
// "i686"); empty when the kernel does not answer.
std::string machine_name();

// Keeps the D-Bus libraries of this process (libdbus, GLib) from starting a
// session bus of their own ("autolaunch", a daemon that outlives the
// process) when the process has none: with DBUS_SESSION_BUS_ADDRESS unset or
// empty and no socket of this user at $XDG_RUNTIME_DIR/bus, the address
// becomes one that every library refuses at once. A session bus that exists
// is used as before. Call before any thread exists.
void refuse_session_bus_autolaunch();

// Whether this user can ask for elevation: pkexec is a set-user-id root
// program at the given path and polkit's system service is installed.
bool can_elevate(const std::string& pkexec = pkexec_path);

struct user_account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;  // from the user database, may be empty
};

// The user that a process elevated through pkexec works for: with effective
// uid 0 and PKEXEC_UID naming a user of the user database other than root,
// that user. False for every other process (it works for itself).
bool invoking_user(user_account& out);

// The one way a process elevated for a user touches that user's folders.
// While an object lives, the calling thread's file-system identity (fsuid,
// fsgid, no supplementary groups) is the user's: what the thread makes
// belongs to that user, and every open, link followed, creation and removal
// is checked as for that user, so that no link the user planted takes root
// anywhere the user could not go. Objects nest on a thread; in a process
// that works for itself nothing changes. error() is 0, or -errno when the
// identity could not be taken (the caller must then not go on).
class user_file_identity {
public:
    user_file_identity();
    ~user_file_identity();
    user_file_identity(const user_file_identity&) = delete;
    user_file_identity& operator=(const user_file_identity&) = delete;

    int error() const { return error_; }

private:
    bool switched_ = false;
    int error_ = 0;
    uid_t old_uid_ = 0;
    gid_t old_gid_ = 0;
    std::vector<gid_t> old_groups_;
};

// The owner of what the calling thread creates now (its fsuid).
uid_t file_owner_uid();

}  // namespace platform::process
