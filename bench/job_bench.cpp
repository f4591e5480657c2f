// Speed of whole engine jobs against the usual tools on the same file system.
//
//   job_bench [folder] [file count] [image size in MiB]
//
// 1. A tree of small 4 KiB files (default 10,000) in the folder (default
//    $TMPDIR or /tmp): a files job with one random pass and three renames per
//    file against shred -n 1 -u over an equal tree, and a three-pass job
//    against shred -u (three passes). The aim: faster than shred, at most
//    1 ms per file.
// 2. Deep trees: chains of 2,500 and 5,000 folders with a small file in every
//    tenth, wiped with one zero pass and no renames. The aim: the time grows
//    with the depth, not with its square (the ratio of the two near 2).
// 3. As root: the free-space clean of a loop-mounted ext4 image (default
//    256 MiB, mounted in a private mount namespace) with one zero pass against
//    filling it with dd (conv=fdatasync) and removing the file. The aim: within
//    1.1 times the dd fill.
// Prints the times and the ratios.
#include <engine/kdengine.h>

#include <corvo/charset.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <kdtest/files.h>
#include <kdtest/mounts.h>
#include <kdtest/process.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Whether the program ran to its end; dd filling a volume ends with an error.
bool run(const std::vector<std::string>& argv) {
    return kdtest::run_program(argv) >= 0;
}

std::vector<std::string> make_tree(const std::string& root, int count) {
    std::vector<std::string> files;
    const std::string block(4096, 'x');
    for (int i = 0; i < count; ++i) {
        const std::string dir = root + "/d" + std::to_string(i / 500);
        fs::create_directories(dir);
        const std::string path = dir + "/file" + std::to_string(i);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            std::exit(1);
        }
        ::close(fd);
        files.push_back(path);
    }
    ::sync();
    return files;
}

// Seconds for one engine job on one path, or a negative value on failure.
double time_job(const std::string& path, kdura::job_type type, kdura::wipe_scheme scheme, int rename_count = 3) {
    kdura::kdengine engine;
    kdura::job_options o;
    o.type = type;
    o.scheme = scheme;
    o.rename_count = rename_count;
    const auto t0 = clock_type::now();
    if (engine.set_job(corvo::file_name_to_wide(path), o, u"|") != kdura::err_ok ||
        engine.confirm_start() != kdura::err_ok)
        return -1;
    while (!kdura::is_final_state(engine.state())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double s = seconds_since(t0);
    const kdura::job_state end = engine.state();
    return end == kdura::state_finished || end == kdura::state_finished_warnings ? s : -1;
}

void print_ratio(const char* what, double ours, double theirs) {
    if (ours < 0 || theirs <= 0)
        std::printf("%-40s failed\n", what);
    else
        std::printf("%-40s %8.2f s  against %8.2f s  ratio %.2f\n", what, ours, theirs, ours / theirs);
}

void small_files(const std::string& base, int count) {
    const std::string root = base + "/kdbench-tree";
    struct row {
        const char* what;
        kdura::wipe_scheme scheme;
        std::vector<std::string> shred;
    } rows[] = {
        {"small files, 1 pass vs shred -n 1 -u", kdura::scheme_random, {"shred", "-n", "1", "-u"}},
        {"small files, 3 passes vs shred -u", kdura::scheme_dod_e, {"shred", "-u"}},
    };
    for (const auto& r : rows) {
        fs::remove_all(root);
        make_tree(root, count);
        const double ours = time_job(root, kdura::job_wipe_files, r.scheme);
        fs::remove_all(root);
        std::vector<std::string> argv = r.shred;
        for (const auto& f : make_tree(root, count)) argv.push_back(f);
        const auto t0 = clock_type::now();
        const bool ok = run(argv);
        const double theirs = ok ? seconds_since(t0) : -1;
        fs::remove_all(root);
        print_ratio(r.what, ours, theirs);
        if (ours > 0) std::printf("%-40s %8.3f ms per file\n", "", ours * 1000.0 / count);
    }
}

void deep_trees(const std::string& base) {
    const std::string root = base + "/kdbench-deep";
    double times[2] = {-1, -1};
    const int depths[2] = {2500, 5000};
    for (int k = 0; k < 2; ++k) {
        kdtest::remove_tree(root);
        fs::create_directories(root);
        kdtest::make_folder_chain(root, depths[k], "level", 10);
        ::sync();
        times[k] = time_job(root, kdura::job_wipe_files, kdura::scheme_zero, 0);
        kdtest::remove_tree(root);
        std::printf("%-40s %8.2f s\n", ("deep tree, " + std::to_string(depths[k]) + " levels").c_str(), times[k]);
    }
    if (times[0] > 0 && times[1] > 0)
        std::printf("%-40s %8.2f  (linear: 2)\n", "5,000 levels / 2,500 levels", times[1] / times[0]);
}

void free_space(const std::string& base, int image_mib) {
    std::string why;
    if (!kdtest::private_mounts(why)) {
        std::printf("free-space clean: skipped (%s)\n", why.c_str());
        return;
    }
    const std::string image = base + "/kdbench-ext4.img";
    const std::string mnt = base + "/kdbench-mnt";
    fs::create_directories(mnt);
    {
        std::FILE* f = std::fopen(image.c_str(), "w");
        if (f) std::fclose(f);
    }
    fs::resize_file(image, static_cast<std::uintmax_t>(image_mib) << 20);
    if (!run({"mkfs.ext4", "-q", "-F", image}) || !run({"mount", "-o", "loop", image, mnt})) {
        std::printf("free-space clean: skipped (cannot make or mount the ext4 image)\n");
        fs::remove(image);
        return;
    }
    const double ours = time_job(mnt + "/", kdura::job_clean_space, kdura::scheme_zero);
    const auto t0 = clock_type::now();
    run({"dd", "if=/dev/zero", "of=" + mnt + "/fill", "bs=1M", "conv=fdatasync"});
    fs::remove(mnt + "/fill");
    ::sync();
    const double theirs = seconds_since(t0);
    ::umount2(mnt.c_str(), MNT_DETACH);
    fs::remove(image);
    fs::remove(mnt);
    print_ratio("free-space clean vs dd fill", ours, theirs);
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp");
    const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int image_mib = argc > 3 ? std::atoi(argv[3]) : 256;
    if (count <= 0 || image_mib <= 0) {
        std::fprintf(stderr, "usage: job_bench [folder] [file count] [image size in MiB]\n");
        return 2;
    }
    small_files(base, count);
    deep_trees(base);
    free_space(base, image_mib);
    return 0;
}
