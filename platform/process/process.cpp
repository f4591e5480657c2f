#include <platform/process.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <platform/unique_fd.h>

extern char** environ;

namespace platform::process {

namespace {

// What the helper processes tell the caller through a pipe.
enum : int { msg_exec_failed = 1, msg_running = 2, msg_ended = 3, msg_ended_unready = 4, msg_unready = 5 };

struct message {
    int what = 0;
    int value = 0;
};

// Everything below that runs between fork and exec (or _exit) uses only
// async-signal-safe calls: the caller may have other threads holding locks.

void send(int fd, int what, int value) {
    const message m{what, value};
    while (::write(fd, &m, sizeof m) < 0 && errno == EINTR) {
    }
}

// Reads the first message; false at end of data without one.
bool receive(int fd, message& out) {
    char* at = reinterpret_cast<char*>(&out);
    std::size_t got = 0;
    while (got < sizeof out) {
        const ssize_t n = ::read(fd, at + got, sizeof out - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A started program owes nothing to its starter: default signal handling, no
// blocked signals, and none of the starter's descriptors (an inherited lock
// file would keep the starter's lock alive in the child) except 0, 1, 2 and keep.
void reset_child(int keep, long max_fd) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);

    const unsigned k = static_cast<unsigned>(keep);
    bool closed = (k <= 3 || ::close_range(3, k - 1, 0) == 0) && ::close_range(k + 1, ~0U, 0) == 0;
    if (!closed)
        for (long fd = 3; fd < max_fd; ++fd)
            if (fd != keep) ::close(static_cast<int>(fd));
}

struct argument_vector {
    std::vector<std::string> words;
    std::vector<char*> pointers;
};

// False for a word the system would cut short at its NUL.
bool make_argv(std::vector<std::string> words, argument_vector& out) {
    for (const auto& w : words)
        if (w.find('\0') != std::string::npos) return false;
    out.words = std::move(words);
    for (auto& w : out.words) out.pointers.push_back(w.data());
    out.pointers.push_back(nullptr);
    return true;
}

bool absolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

long open_max() {
    const long n = ::sysconf(_SC_OPEN_MAX);
    return n > 0 ? n : 1024;
}

// The name the kernel shows for a program once it runs: the last part of the
// path it was started by, cut to 15 bytes.
struct comm_name {
    char text[16] = {};
    std::size_t size = 0;
};

comm_name comm_of(const std::string& program) {
    comm_name c;
    const std::string base = program.substr(program.rfind('/') + 1);
    c.size = base.size() < 15 ? base.size() : 15;
    std::memcpy(c.text, base.data(), c.size);
    return c;
}

// prefix, the pid in decimal, suffix, into out (which has room for them and
// 20 digits), without allocating.
void pid_path(const char* prefix, pid_t pid, const char* suffix, char* out) {
    char digits[24];
    int n = 0;
    for (unsigned long v = static_cast<unsigned long>(pid); n == 0 || v != 0; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    char* at = out;
    for (const char* s = prefix; *s;) *at++ = *s++;
    while (n > 0) *at++ = digits[--n];
    for (const char* s = suffix; *s;) *at++ = *s++;
    *at = '\0';
}

// Whether the process (a zombie included) now runs under the name wanted.
bool runs_as(const char* path, const comm_name& wanted) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer - 1)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    if (n <= 0) return false;
    // "pid (name) state ...": the name may hold ")" itself, the numbers after it never do.
    const char* open = static_cast<const char*>(std::memchr(buffer, '(', static_cast<std::size_t>(n)));
    const char* close = nullptr;
    for (ssize_t i = n - 1; i >= 0; --i)
        if (buffer[i] == ')') {
            close = buffer + i;
            break;
        }
    if (!open || !close || close < open) return false;
    const std::size_t size = static_cast<std::size_t>(close - open - 1);
    return size == wanted.size && std::memcmp(open + 1, wanted.text, size) == 0;
}

}  // namespace

// The pipe on which the middle process reports, and the middle's fork. In
// this process: the middle's pid (or -errno), reader owning the read end and
// the write end closed. In the middle: 0, with writer the write end.
pid_t fork_middle(unique_fd& reader, int& writer) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -errno;
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int err = errno;
        ::close(p[0]);
        ::close(p[1]);
        return -err;
    }
    if (middle == 0) {
        ::close(p[0]);
        writer = p[1];
        return 0;
    }
    ::close(p[1]);
    reader.reset(p[0]);
    return middle;
}

namespace {

// The program's words for execve: false for a program not named by an
// absolute path, or a word that cannot be one (a NUL in it).
bool program_words(const std::string& program, const std::vector<std::string>& args, argument_vector& argv) {
    if (!absolute(program)) return false;
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    return make_argv(std::move(words), argv);
}

// In a new child: a session of its own, only descriptors 0 to 2 and the
// default signal handling, then the program; a failed exec is reported on
// writer.
[[noreturn]] void run_in_session(int writer, long max_fd, const argument_vector& argv) {
    ::setsid();
    reset_child(writer, max_fd);
    ::execve(argv.pointers[0], argv.pointers.data(), environ);
    send(writer, msg_exec_failed, errno);
    ::_exit(127);
}

}  // namespace

int start_detached(const std::string& program, const std::vector<std::string>& args) {
    argument_vector argv;
    if (!program_words(program, args, argv)) return -EINVAL;
    const long max_fd = open_max();

    // Two forks: the middle process ends at once, so the program becomes
    // nobody's child here and no zombie is left behind.
    unique_fd reader;
    int writer = -1;
    const pid_t middle = fork_middle(reader, writer);
    if (middle < 0) return middle;
    if (middle == 0) {
        const pid_t child = ::fork();
        if (child == 0) run_in_session(writer, max_fd, argv);
        if (child < 0) send(writer, msg_exec_failed, errno);
        ::_exit(0);
    }
    // The write ends close at the program's exec (close-on-exec) or at an exit:
    // a message before the end means the exec failed.
    message m;
    const bool failed = receive(reader.get(), m) && m.what == msg_exec_failed;
    reap(middle);
    return failed ? -(m.value ? m.value : EIO) : 0;
}

watched_program::~watched_program() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

watched_program::watched_program(watched_program&& other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), exit_code_(other.exit_code_), ended_(other.ended_) {
    other.pid_ = -1;
    other.pidfd_ = -1;
}

watched_program& watched_program::operator=(watched_program&& other) noexcept {
    if (this != &other) {
        if (pidfd_ >= 0) ::close(pidfd_);
        pid_ = other.pid_;
        pidfd_ = other.pidfd_;
        exit_code_ = other.exit_code_;
        ended_ = other.ended_;
        other.pid_ = -1;
        other.pidfd_ = -1;
    }
    return *this;
}

int watched_program::start(const std::string& program, const std::vector<std::string>& args) {
    argument_vector argv;
    if (pid_ > 0 || !program_words(program, args, argv)) return -EINVAL;
    const long max_fd = open_max();

    unique_fd reader;
    int writer = -1;
    const pid_t child = fork_middle(reader, writer);
    if (child < 0) return child;
    if (child == 0) run_in_session(writer, max_fd, argv);
    // The descriptor names this child even after it ended, until it is reaped.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (pidfd < 0) {
        const int err = errno;
        ::kill(child, SIGKILL);
        reap(child);
        return -err;
    }
    message m;
    if (receive(reader.get(), m) && m.what == msg_exec_failed) {
        reap(child);
        ::close(pidfd);
        return -(m.value ? m.value : EIO);
    }
    pid_ = child;
    pidfd_ = pidfd;
    return 0;
}

int watched_program::poll_end(int& exit_code) {
    if (!ended_) {
        if (pid_ <= 0) return -ECHILD;
        siginfo_t info{};
        int r;
        while ((r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG)) < 0 && errno == EINTR) {
        }
        if (r < 0) return -errno;
        if (info.si_pid == 0) return 0;
        exit_code_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
        ended_ = true;
    }
    exit_code = exit_code_;
    return 1;
}

int watched_program::wait_end(int timeout_ms, int& exit_code) {
    if (!ended_ && pidfd_ >= 0 && timeout_ms != 0) {
        timespec start{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            int left = -1;
            if (timeout_ms > 0) {
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                const long long passed =
                    (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
                left = passed >= timeout_ms ? 0 : static_cast<int>(timeout_ms - passed);
            }
            pollfd end{pidfd_, POLLIN, 0};
            if (::poll(&end, 1, left) >= 0) break;
            if (errno != EINTR) return -errno;
        }
    }
    return poll_end(exit_code);
}

namespace {

// Everything an elevated start needs after its fork, made beforehand:
// nothing may allocate in the processes it forks.
struct elevated_start {
    argument_vector argv;  // pkexec, the program, its words
    comm_name target;      // the program's name once pkexec has become it
    long max_fd = 0;
    const ready_wait* ready = nullptr;
    std::vector<char> ready_path;  // room for the ready file's path
    long ready_steps = 0;          // 10 ms steps the program has to report
};

// The pkexec child: makes the ready file (it must exist before the program
// can run and report), then becomes pkexec. A failure goes to report.
[[noreturn]] void become_pkexec(elevated_start& start, int report) {
    if (start.ready) {
        pid_path(start.ready->file_prefix.c_str(), ::getpid(), "", start.ready_path.data());
        const int fd = ::open(start.ready_path.data(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            send(report, msg_exec_failed, errno);
            ::_exit(127);
        }
        ::close(fd);
    }
    reset_child(report, start.max_fd);
    ::execve(start.argv.pointers[0], start.argv.pointers.data(), environ);
    send(report, msg_exec_failed, errno);
    if (start.ready) ::unlink(start.ready_path.data());
    ::_exit(127);
}

// The middle process, once pkexec runs as child: watches it every 10 ms until
// it has become the program (which shows as the program's name) and, with a
// ready wait, until the program removed its ready file; tells the caller on
// writer and ends. Whatever the outcome, the ready file is not left behind.
[[noreturn]] void watch_pkexec(elevated_start& start, pid_t child, int writer) {
    if (start.ready) pid_path(start.ready->file_prefix.c_str(), child, "", start.ready_path.data());
    auto finish = [&](int what, int value) {
        if (start.ready) ::unlink(start.ready_path.data());
        send(writer, what, value);
        ::_exit(0);
    };
    auto reported = [&] { return ::access(start.ready_path.data(), F_OK) != 0; };
    char path[48];
    pid_path("/proc/", child, "/stat", path);
    const struct timespec step { 0, 10 * 1000 * 1000 };
    bool ran = false;
    for (long waited = 0;; nanosleep(&step, nullptr)) {
        siginfo_t info{};
        const int w = ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
        const bool ended = (w == 0 && info.si_pid == child) || (w < 0 && errno == ECHILD);
        // A program that already ended still shows its name until it is reaped.
        ran = ran || runs_as(path, start.target);
        if (ended) {
            reap(child);
            if (ran && start.ready && reported()) finish(msg_running, 0);
            finish(!ran ? msg_ended : start.ready ? msg_ended_unready : msg_running, info.si_status);
        }
        if (!ran) continue;
        if (!start.ready || reported()) finish(msg_running, 0);
        if (waited++ >= start.ready_steps) finish(msg_unready, 0);
    }
}

// The middle process: stays as pkexec's parent (pkexec asks polkit about its
// parent, and refuses an orphan) until pkexec has run the program or ended.
[[noreturn]] void run_middle(elevated_start& start, int writer) {
    // The caller's way with SIGCHLD (ignored, or a handler that reaps) must
    // not take pkexec's end away from the watch.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &dfl, nullptr);
    int e[2];
    if (::pipe2(e, O_CLOEXEC) != 0) {
        send(writer, msg_exec_failed, errno);
        ::_exit(0);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(e[0]);
        become_pkexec(start, e[1]);
    }
    ::close(e[1]);
    if (child < 0) {
        send(writer, msg_exec_failed, errno);
        ::_exit(0);
    }
    message m;
    if (receive(e[0], m)) {  // pkexec itself could not be run
        reap(child);
        send(writer, m.what, m.value);
        ::_exit(0);
    }
    ::close(e[0]);
    watch_pkexec(start, child, writer);
}

// The caller's result for what the middle process told.
int elevated_result(bool told, const message& m) {
    if (!told) return -EIO;
    if (m.what == msg_running) return 0;
    if (m.what == msg_exec_failed) return -(m.value ? m.value : EIO);
    if (m.what == msg_ended_unready) return -ESRCH;
    if (m.what == msg_unready) return -ETIMEDOUT;
    return -EACCES;
}

}  // namespace

int start_elevated(const std::string& pkexec, const std::string& program, const std::vector<std::string>& args,
                   const ready_wait* ready) {
    if (!absolute(pkexec) || !absolute(program)) return -EINVAL;
    if (ready && (!absolute(ready->file_prefix) || ready->file_prefix.find('\0') != std::string::npos)) return -EINVAL;
    elevated_start start;
    std::vector<std::string> words{pkexec, program};
    words.insert(words.end(), args.begin(), args.end());
    if (!make_argv(std::move(words), start.argv)) return -EINVAL;
    start.target = comm_of(program);
    start.max_fd = open_max();
    start.ready = ready;
    start.ready_path.resize(ready ? ready->file_prefix.size() + 24 : 0);
    start.ready_steps = ready ? (ready->bound_ms > 0 ? ready->bound_ms : 0) / 10 : 0;

    unique_fd reader;
    int writer = -1;
    const pid_t middle = fork_middle(reader, writer);
    if (middle < 0) return middle;
    if (middle == 0) run_middle(start, writer);
    message m;
    const bool told = receive(reader.get(), m);
    reap(middle);
    return elevated_result(told, m);
}

int report_ready(const std::string& file_prefix) {
    if (file_prefix.find('\0') != std::string::npos) return -EINVAL;
    const std::string path = file_prefix + std::to_string(::getpid());
    // The file lies in the folder of the user who waits: removed as that
    // user, so that a link put in its way leads nowhere the user could not go.
    user_file_identity as_user;
    if (as_user.error() != 0) return as_user.error();
    return ::unlink(path.c_str()) == 0 ? 0 : -errno;
}

uid_t effective_uid() {
    return ::geteuid();
}

std::string machine_name() {
    struct utsname u {};
    return ::uname(&u) == 0 ? u.machine : "";
}

void refuse_session_bus_autolaunch() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return;
    // Where both libraries look before they autolaunch: the session's own socket.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat st {};
        if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid()) return;
    }
    // An address of a kind no library knows: connecting fails, nothing is started.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

bool can_elevate(const std::string& pkexec) {
    struct stat st {};
    if (::stat(pkexec.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || !(st.st_mode & S_ISUID) ||
        !(st.st_mode & S_IXOTH))
        return false;
    static const char* const services[] = {
        "/usr/share/dbus-1/system-services/org.freedesktop.PolicyKit1.service",
        "/usr/lib/polkit-1/polkitd",
        "/usr/libexec/polkitd",
    };
    for (const char* s : services)
        if (::access(s, F_OK) == 0) return true;
    return false;
}

bool invoking_user(user_account& out) {
    if (::geteuid() != 0) return false;
    const char* text = std::getenv("PKEXEC_UID");
    if (!text || !*text) return false;
    unsigned long long uid = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        uid = uid * 10 + static_cast<unsigned>(*c - '0');
        if (uid >= static_cast<uid_t>(-1)) return false;
    }
    if (uid == 0) return false;
    struct passwd record {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    int r;
    while ((r = ::getpwuid_r(static_cast<uid_t>(uid), &record, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (r != 0 || !found) return false;
    out.uid = found->pw_uid;
    out.gid = found->pw_gid;
    out.home = found->pw_dir ? found->pw_dir : "";
    return true;
}

namespace {

// How deep this thread is inside user_file_identity objects.
thread_local int identity_depth = 0;

// setfsuid and setfsgid report the previous value, never an error: a change
// that took shows in the value read back.
uid_t fs_uid_now() {
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
}
gid_t fs_gid_now() {
    return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)));
}

// The raw system call changes this thread only (glibc's setgroups changes
// every thread of the process).
int set_thread_groups(const std::vector<gid_t>& groups) {
    return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0 ? 0 : -errno;
}

}  // namespace

user_file_identity::user_file_identity() {
    if (identity_depth++ > 0) return;
    user_account user;
    if (!invoking_user(user)) return;
    old_uid_ = fs_uid_now();
    old_gid_ = fs_gid_now();
    const int n = ::getgroups(0, nullptr);
    if (n < 0) {
        error_ = -errno;
        return;
    }
    old_groups_.resize(static_cast<std::size_t>(n));
    if (n > 0 && ::getgroups(n, old_groups_.data()) < 0) {
        error_ = -errno;
        return;
    }
    switched_ = true;
    // Groups first: once fsuid is no longer 0 the thread keeps CAP_SETGID
    // but not the file capabilities.
    if (const int rc = set_thread_groups({})) {
        error_ = rc;
        return;
    }
    ::setfsgid(user.gid);
    ::setfsuid(user.uid);
    if (fs_gid_now() != user.gid || fs_uid_now() != user.uid) error_ = -EPERM;
}

user_file_identity::~user_file_identity() {
    --identity_depth;
    if (!switched_) return;
    ::setfsuid(old_uid_);
    ::setfsgid(old_gid_);
    (void)set_thread_groups(old_groups_);
}

uid_t file_owner_uid() {
    return fs_uid_now();
}

}  // namespace platform::process
