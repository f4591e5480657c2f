// A stand-in for a started program: reports its argument vector and its open
// descriptors to the FIFO named by KDTEST_ARGV_FIFO, then ends. Its report is
// "<argc>\0", every word followed by "\0", then "fds=<n>,<n>,...\0".
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* fifo = std::getenv("KDTEST_ARGV_FIFO");
    if (!fifo) return 2;
    std::string report = std::to_string(argc);
    report += '\0';
    for (int i = 0; i < argc; ++i) {
        report += argv[i];
        report += '\0';
    }
    // The descriptors this program was given (listed before the FIFO is opened).
    std::string fds = "fds=";
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        bool first = true;
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
            fds += first ? "" : ",";
            fds += e->d_name;
            first = false;
        }
        ::closedir(dir);
    }
    report += fds;
    report += '\0';
    // Without a reader (the test ended) there is nobody to tell: end at once
    // instead of waiting for one forever.
    const int fd = ::open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::fcntl(fd, F_SETFL, 0) != 0) return 3;
    std::size_t done = 0;
    while (done < report.size()) {
        const ssize_t n = ::write(fd, report.data() + done, report.size() - done);
        if (n <= 0) return 4;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return 0;
}
