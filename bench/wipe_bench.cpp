// Speed of the file writer and of whole engine jobs against dd and shred
// over the same file, and of drive jobs against dd and fio on a loop device.
//
//   wipe_bench [folder] [size in MiB] [--no-gutmann] [--no-writer] [--repeat N]
//   wipe_bench --drive [folder] [size in MiB] [--repeat N]
//   wipe_bench --drive-job DEVICE [throttle]
//
// Writes a file of the given size (default 128 MiB; the engine's aims are
// stated for 1024) in the folder (default $TMPDIR or /tmp) and times:
// 1. the writer alone: dd if=/dev/zero bs=1M conv=notrunc,fdatasync, the
//    writer with one zero pass, one random pass, three passes and 35 passes,
//    and shred -n 1 / -n 3. The aim: one pass within 1.05 times dd and N
//    passes within 1.05 times N single passes.
// 2. the engine: a files job with one zero pass (no renames) against dd over
//    an equal file, each file written afresh and dropped from the page cache
//    the same way; then the same job at a throttle of 25, 50 and 75. A job
//    also truncates and removes its file, which dd does not: the pass is timed
//    from the job's start until the file's size drops to 0. The aims: the
//    pass within 1.05 times dd, and at each throttle the speed of the whole
//    pass within 10 % of that share of the unthrottled pass's.
// With --repeat N every time of section 2 is the median of N rounds.
//
// --drive (as root): an image file of the size in the folder (a disk, when
// the folder is on one) on a loop device, in a private mount namespace; in
// interleaved rounds: dd oflag=direct at 1, 2, 4 and 8 MiB per write, fio
// (1 MiB, 32 writes in flight, direct; skipped with a line when fio is not
// installed), each ending with the data flushed as a drive job ends, and a
// drive job with one zero pass at throttles 100, 25, 50 and 75, and the drive
// writer alone in direct writes of 1, 2, 4 and 8 MiB. Prints
// min/median/max of each and the ratios to dd and fio. The aims: the job
// within 1.0 times dd at 1 MiB and 1.1 times fio; each throttle within 10 %
// of its share.
// --drive-job: one drive job with one zero pass on DEVICE (an unmounted
// block device or loop device the caller made for it), for timing the whole
// process from outside.
#include <engine/kdengine.h>
#include <engine/writer.h>

#include <corvo/charset.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <kdtest/mounts.h>
#include <kdtest/process.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kdura {

// The block size of a device written directly, for the sweep below.
class kdwriter_bench_peer {
public:
    static void set_direct_block(kdwriter_base& w, std::size_t bytes) { w.direct_block_ = bytes; }
};

}  // namespace kdura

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
    // Nothing of it stays in the page cache: every run starts from the medium.
    ok = ok && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return ok;
}

// Seconds for one writer run, or a negative value on failure.
double time_writer(const std::string& path, kdura::wipe_scheme scheme) {
    kdura::kdfile_writer w;
    const auto t0 = clock_type::now();
    if (w.open(path, scheme, kdura::open_existing, 0).code != kdura::err_ok) return -1;
    while (w.step(false)) {
    }
    const double s = seconds_since(t0);
    const bool written = w.result().code == kdura::err_ok;
    const bool closed = w.kdwriter_base::close().ok();  // keep the file for the next run
    return written && closed ? s : -1;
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

// One files job with one zero pass and no renames on path at a throttle:
// the seconds until its pass was over (the job truncates the file right
// after it, so the pass ends when the file's size drops to 0), and until the
// job's final state. Negative on failure.
struct job_times {
    double pass = -1;
    double job = -1;
};

job_times time_job(const std::string& path, std::int32_t throttle) {
    job_times out;
    kdura::kdengine engine;
    engine.set_throttle(throttle);
    kdura::job_options o;
    o.type = kdura::job_wipe_files;
    o.scheme = kdura::scheme_zero;
    o.rename_count = 0;
    const auto t0 = clock_type::now();
    if (engine.set_job(corvo::file_name_to_wide(path), o, u"|") != kdura::err_ok ||
        engine.confirm_start() != kdura::err_ok)
        return out;
    double pass = -1;
    while (!kdura::is_final_state(engine.state())) {
        struct stat st {};
        if (pass < 0 && (::stat(path.c_str(), &st) != 0 || st.st_size == 0)) pass = seconds_since(t0);
        std::this_thread::sleep_for(std::chrono::microseconds(pass < 0 ? 500 : 2000));
    }
    out.job = seconds_since(t0);
    if (pass < 0) pass = out.job;
    if (engine.state() == kdura::state_finished)
        out.pass = pass;
    else
        out.job = -1;
    return out;
}

double median(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void engine_section(const std::string& path, std::size_t mib, int repeat) {
    std::printf("\nengine jobs, %zu MiB, median of %d rounds\n", mib, repeat);
    const std::int32_t throttles[4] = {100, 25, 50, 75};
    std::vector<double> dd_runs, passes[4], jobs[4];
    // Rounds of every measurement in turn, each on a file made afresh, so
    // that a machine whose load changes treats them alike.
    for (int round = 0; round < repeat; ++round) {
        if (!make_file(path, mib)) break;
        dd_runs.push_back(time_program({"/usr/bin/dd", "if=/dev/zero", "of=" + path, "bs=1M",
                                        "count=" + std::to_string(mib), "conv=notrunc,fdatasync", "status=none"}));
        for (int k = 0; k < 4; ++k) {
            if (!make_file(path, mib)) break;
            const job_times t = time_job(path, throttles[k]);
            passes[k].push_back(t.pass);
            jobs[k].push_back(t.job);
        }
    }
    ::unlink(path.c_str());
    const double dd = median(dd_runs);
    const double full = median(passes[0]);
    row("dd bs=1M fdatasync", dd, mib, 1);
    row("engine pass, zero", full, mib, 1);
    row("engine job (also truncates, removes)", median(jobs[0]), mib, 1);
    double pass[4] = {full, -1, -1, -1};
    for (int k = 1; k < 4; ++k) {
        pass[k] = median(passes[k]);
        const std::string name = "engine pass, throttle " + std::to_string(throttles[k]);
        row(name.c_str(), pass[k], mib, 1);
    }
    std::printf("\n");
    ratio("engine pass / dd", full, dd, 1.05);
    {
        // Round by round: each pass against the dd run just before it.
        std::vector<double> rounds;
        for (std::size_t i = 0; i < dd_runs.size() && i < passes[0].size(); ++i)
            if (dd_runs[i] > 0 && passes[0][i] > 0) rounds.push_back(passes[0][i] / dd_runs[i]);
        std::sort(rounds.begin(), rounds.end());
        if (!rounds.empty())
            std::printf("%-40s %6.3f %6.3f %6.3f (min/median/max of the rounds)\n", "", rounds.front(), median(rounds),
                        rounds.back());
    }
    for (int k = 1; k < 4; ++k) {
        const std::string name = "throttle " + std::to_string(throttles[k]) + ": share of full speed";
        if (full <= 0 || pass[k] <= 0) {
            std::printf("%-40s n/a\n", name.c_str());
            continue;
        }
        const double share = full / pass[k];
        const double aim = throttles[k] / 100.0;
        std::printf("%-40s %6.3f  (aim %.2f, %+.1f %%)%s\n", name.c_str(), share, aim, (share / aim - 1) * 100,
                    std::fabs(share / aim - 1) > 0.10 ? "  (outside the aim)" : "");
        // Round by round: the unthrottled pass and this one saw the same machine.
        std::vector<double> rounds;
        for (std::size_t i = 0; i < passes[0].size() && i < passes[k].size(); ++i)
            if (passes[0][i] > 0 && passes[k][i] > 0) rounds.push_back(passes[0][i] / passes[k][i]);
        std::sort(rounds.begin(), rounds.end());
        if (!rounds.empty())
            std::printf("%-40s %6.3f %6.3f %6.3f (min/median/max of the rounds)\n", "", rounds.front(), median(rounds),
                        rounds.back());
    }
}

double run_drive_job(const std::string& device, std::int32_t throttle) {
    kdura::kdengine engine;
    engine.set_throttle(throttle);
    kdura::job_options o;
    o.type = kdura::job_wipe_drive;
    o.scheme = kdura::scheme_zero;
    const auto t0 = clock_type::now();
    if (engine.set_job(corvo::file_name_to_wide(device), o, u"|") != kdura::err_ok ||
        engine.confirm_start() != kdura::err_ok)
        return -1;
    while (!kdura::is_final_state(engine.state())) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double s = seconds_since(t0);
    return engine.state() == kdura::state_finished ? s : -1;
}

// Seconds for the drive writer alone, one zero pass over device in direct
// writes of mib MiB, ending with the data flushed as a drive job's pass
// does; negative on failure.
double time_drive_writer(const std::string& device, std::size_t mib) {
    kdura::kddrive_writer w;
    kdura::kdwriter_bench_peer::set_direct_block(w, mib << 20);
    const auto t0 = clock_type::now();
    if (!w.open(device, kdura::scheme_zero).ok()) return -1;
    while (w.step(false)) {
    }
    const double s = seconds_since(t0);
    const bool written = w.result().code == kdura::err_ok;
    const bool closed = w.kdwriter_base::close().ok();
    return written && closed ? s : -1;
}

bool have_program(const char* path) {
    return ::access(path, X_OK) == 0;
}

struct spread {
    double min = -1, median = -1, max = -1;
};

spread spread_of(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    const double m = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return {v.front(), m, v.back()};
}

void spread_row(const std::string& name, const std::vector<double>& runs, const char* unit) {
    const spread s = spread_of(runs);
    if (s.median < 0)
        std::printf("%-34s failed\n", name.c_str());
    else
        std::printf("%-34s %8.3f %8.3f %8.3f %s (min/median/max)\n", name.c_str(), s.min, s.median, s.max, unit);
}

void drive_section(const std::string& folder, std::size_t mib, int repeat) {
    std::string why;
    if (!kdtest::private_mounts(why)) {
        std::printf("drive: skipped (%s)\n", why.c_str());
        return;
    }
    kdtest::loop_image image(folder + "/kdura_bench_drive.img", static_cast<std::uint64_t>(mib) << 20);
    if (!image.attach(why)) {
        std::printf("drive: skipped (%s)\n", why.c_str());
        ::unlink((folder + "/kdura_bench_drive.img").c_str());
        return;
    }
    const std::string dev = image.device();
    const bool fio = have_program("/usr/bin/fio");
    std::printf("drive %s on %s/kdura_bench_drive.img, %zu MiB, %d rounds\n", dev.c_str(), folder.c_str(), mib, repeat);
    if (!fio) std::printf("fio: not installed, its comparison is skipped\n");
    const int dd_sizes[4] = {1, 2, 4, 8};
    std::vector<double> dd[4], fio_runs, job[4], writer[4];
    const std::int32_t throttles[4] = {100, 25, 50, 75};
    // The image's blocks exist before the first timed write.
    time_program(
        {"/usr/bin/dd", "if=/dev/zero", "of=" + dev, "bs=4M", "oflag=direct", "conv=fdatasync", "status=none"});
    for (int round = 0; round < repeat; ++round) {
        for (int k = 0; k < 4; ++k) {
            const std::size_t count = mib / static_cast<std::size_t>(dd_sizes[k]);
            dd[k].push_back(
                time_program({"/usr/bin/dd", "if=/dev/zero", "of=" + dev, "bs=" + std::to_string(dd_sizes[k]) + "M",
                              "count=" + std::to_string(count), "oflag=direct", "conv=fdatasync", "status=none"}));
        }
        if (fio)
            fio_runs.push_back(
                time_program({"/usr/bin/fio", "--name=drive", "--filename=" + dev, "--rw=write", "--bs=1M",
                              "--iodepth=32", "--ioengine=libaio", "--direct=1", "--size=" + std::to_string(mib) + "M",
                              "--end_fsync=1", "--output=/dev/null"}));
        for (int k = 0; k < 4; ++k) job[k].push_back(run_drive_job(dev, throttles[k]));
        for (int k = 0; k < 4; ++k) writer[k].push_back(time_drive_writer(dev, static_cast<std::size_t>(dd_sizes[k])));
    }
    for (int k = 0; k < 4; ++k) spread_row("dd oflag=direct bs=" + std::to_string(dd_sizes[k]) + "M", dd[k], "s");
    for (int k = 0; k < 4; ++k) spread_row("drive writer, direct " + std::to_string(dd_sizes[k]) + "M", writer[k], "s");
    if (fio) spread_row("fio 1M, 32 in flight, direct", fio_runs, "s");
    spread_row("drive job, zero pass", job[0], "s");
    for (int k = 1; k < 4; ++k) spread_row("drive job, throttle " + std::to_string(throttles[k]), job[k], "s");
    // Ratios round by round: the pairs saw the same machine.
    const auto ratios = [repeat](const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> r;
        for (int i = 0; i < repeat && i < static_cast<int>(a.size()) && i < static_cast<int>(b.size()); ++i)
            if (a[i] > 0 && b[i] > 0) r.push_back(a[i] / b[i]);
        return r;
    };
    std::printf("\n");
    spread_row("job / dd direct bs=1M", ratios(job[0], dd[0]), "(aim <= 1.0)");
    if (fio) spread_row("job / fio", ratios(job[0], fio_runs), "(aim <= 1.1)");
    // The writer's block size: each size against dd at 1 MiB, round by round.
    for (int k = 0; k < 4; ++k)
        spread_row("writer " + std::to_string(dd_sizes[k]) + "M / dd direct bs=1M", ratios(writer[k], dd[0]), "");
    for (int k = 1; k < 4; ++k) {
        // The share of the full speed: unthrottled time / throttled time.
        spread_row("throttle " + std::to_string(throttles[k]) + ": share of full speed", ratios(job[0], job[k]),
                   ("(aim " + std::to_string(throttles[k]) + " % +-10 %)").c_str());
    }
    image.detach();
    ::unlink((folder + "/kdura_bench_drive.img").c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // Each line goes out as it is printed: a run that is killed keeps what it measured.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 3 && std::strcmp(argv[1], "--drive-job") == 0) {
        const double s = run_drive_job(argv[2], argc > 3 ? std::atoi(argv[3]) : 100);
        std::printf("%.3f\n", s);
        return s < 0 ? 1 : 0;
    }
    bool drive = false;
    std::string folder;
    std::size_t mib = 128;
    bool gutmann = true;
    bool writer = true;
    int repeat = 1;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--drive") == 0)
            drive = true;
        else if (std::strcmp(argv[i], "--no-gutmann") == 0)
            gutmann = false;
        else if (std::strcmp(argv[i], "--no-writer") == 0)
            writer = false;
        else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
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
    if (drive) {
        drive_section(folder, mib, repeat);
        return 0;
    }
    const std::string path = folder + "/kdura_bench.bin";
    if (!writer) {
        engine_section(path, mib, repeat);
        return 0;
    }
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
    engine_section(path, mib, repeat);
    return 0;
}
