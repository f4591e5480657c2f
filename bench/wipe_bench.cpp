// Speed of the file writer against dd and shred over the same file.
//
//   wipe_bench [folder] [size in MiB] [--no-gutmann]
//
// Writes a file of the given size (default 128 MiB) in the folder (default
// $TMPDIR or /tmp) and times: dd if=/dev/zero bs=1M conv=notrunc,fdatasync,
// the writer with one zero pass, one random pass, three passes and 35
// passes, and shred -n 1 / -n 3. Prints the times and the ratios; the aim
// is one pass within 1.05 times dd and N passes within 1.05 times N single
// passes.
#include <engine/writer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <kdtest/process.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

bool make_file(const std::string& path, std::size_t mib) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<char> block(1 << 20, 'x');
    bool ok = true;
    for (std::size_t i = 0; i < mib && ok; ++i)
        ok = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Seconds for one writer run, or a negative value on failure.
double time_writer(const std::string& path, kdura::wipe_scheme scheme) {
    kdura::kdfile_writer w;
    const auto t0 = clock_type::now();
    if (w.open(path, scheme, kdura::open_existing, 0) != kdura::err_ok) return -1;
    while (w.step(false)) {
    }
    const double s = seconds_since(t0);
    const bool ok = w.result() == kdura::err_ok;
    w.kdwriter_base::close();  // keep the file for the next run
    return ok ? s : -1;
}

double time_program(const std::vector<std::string>& argv) {
    const auto t0 = clock_type::now();
    return kdtest::run_program(argv) == 0 ? seconds_since(t0) : -1;
}

void row(const char* name, double s, std::size_t mib, int passes) {
    if (s < 0)
        std::printf("%-28s failed\n", name);
    else
        std::printf("%-28s %8.3f s  %8.1f MiB/s\n", name, s, s > 0 ? mib * passes / s : 0.0);
}

void ratio(const char* name, double a, double b, double aim) {
    if (a < 0 || b <= 0)
        std::printf("%-40s n/a\n", name);
    else
        std::printf("%-40s %6.3f%s\n", name, a / b, aim > 0 && a / b > aim ? "  (above the aim)" : "");
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    std::size_t mib = 128;
    bool gutmann = true;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-gutmann") == 0)
            gutmann = false;
        else if (positional++ == 0)
            folder = argv[i];
        else
            mib = static_cast<std::size_t>(std::strtoul(argv[i], nullptr, 10));
    }
    if (folder.empty()) {
        const char* t = std::getenv("TMPDIR");
        folder = t && *t ? t : "/tmp";
    }
    if (mib == 0) {
        std::fprintf(stderr, "wipe_bench: size must be at least 1 MiB\n");
        return 2;
    }
    const std::string path = folder + "/kdura_bench.bin";
    if (!make_file(path, mib)) {
        std::fprintf(stderr, "wipe_bench: cannot create %s\n", path.c_str());
        return 1;
    }
    std::printf("file %s, %zu MiB\n", path.c_str(), mib);

    const double dd = time_program({"/usr/bin/dd", "if=/dev/zero", "of=" + path, "bs=1M",
                                    "count=" + std::to_string(mib), "conv=notrunc,fdatasync", "status=none"});
    const double zero1 = time_writer(path, kdura::scheme_zero);
    const double random1 = time_writer(path, kdura::scheme_random);
    const double three = time_writer(path, kdura::scheme_dod_e);
    const double many = gutmann ? time_writer(path, kdura::scheme_gutmann) : -1;
    const double shred1 = time_program({"/usr/bin/shred", "-n", "1", path});
    const double shred3 = time_program({"/usr/bin/shred", "-n", "3", path});
    ::unlink(path.c_str());

    row("dd bs=1M fdatasync", dd, mib, 1);
    row("writer, zero (1 pass)", zero1, mib, 1);
    row("writer, random (1 pass)", random1, mib, 1);
    row("writer, 3 passes", three, mib, 3);
    if (gutmann) row("writer, 35 passes", many, mib, 35);
    row("shred -n 1", shred1, mib, 1);
    row("shred -n 3", shred3, mib, 3);
    std::printf("\n");
    ratio("zero pass / dd", zero1, dd, 1.05);
    ratio("random pass / dd", random1, dd, 1.05);
    ratio("3 passes / (3 x one pass)", three, 3 * zero1, 1.05);
    if (gutmann) ratio("35 passes / (35 x one pass)", many, 35 * zero1, 1.05);
    ratio("random pass / shred -n 1", random1, shred1, 0);
    ratio("3 passes / shred -n 3", three, shred3, 0);
    return 0;
}
