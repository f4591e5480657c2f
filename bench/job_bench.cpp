// Speed of whole engine jobs against the usual tools on the same file system.
//
//   job_bench [folder] [file count] [image size in MiB] [rounds] [parts]
//
// parts: letters of the parts to run (default "sdfix").
// s. A tree of small 4 KiB files (default 10,000) in the folder (default
//    $TMPDIR or /tmp): a files job with one random pass and three renames per
//    file against shred -n 1 -u over an equal tree, and a three-pass job
//    against shred -u (three passes). The aim: faster than shred, at most
//    1 ms per file.
// d. Deep trees: chains of 2,500 and 5,000 folders with a small file in every
//    tenth, wiped with one zero pass and no renames. The aim: the time grows
//    with the depth, not with its square (the ratio of the two near 2).
// f. As root: the free-space clean of a loop-mounted ext4 image (default
//    256 MiB, its image file in the folder, mounted in a private mount
//    namespace) with one zero pass against filling the same free space with
//    dd (conv=fdatasync), removing the file and syncing the volume, in
//    interleaved rounds
//    (default 5), with ext4's reserved clusters lowered to 0 for both as the
//    clean does. The aim: within 1.3 times the dd fill (the medians).
// i. As root: small-files jobs (three renames; one random pass, and three
//    passes) on a tree in folders of 100 files, on a loop-mounted ext4 image
//    of 1 GiB whose image file lies in the folder (a disk, when the folder is
//    on one), against shred -n 1 -u and shred -u over an equal tree, in
//    interleaved rounds; min/median/max per file and of the ratios.
// x. As root: a folder of small 4 KiB files, each with two user attributes of
//    about 100 bytes (as browsers record where a download came from), on a
//    loop-mounted ext4 image of 1 GiB, against the same files without them:
//    files jobs with one random pass and three renames, in interleaved
//    rounds; min/median/max per file and of the ratios. The aim: within 1.5
//    times the files without attributes.
// Prints the times and the ratios.
//
//   job_bench --attributes-job [folder] [file count] with|without
//
// One such job, for timing the whole process from outside: the image, the
// folder of files with (or without) attributes, and the job.
//
//   job_bench --chosen-job [folder] [file count] files|folder with|without
//
// The same folder of files on its image, wiped by one job given either each
// file as a path of its own (as the file manager's selection hands them
// over) or the folder; with or without the two attributes each. It prints a
// line right before the job starts, so that a trace of the process can tell
// the job's own calls from the set-up's.
#include <engine/kdengine.h>

#include <corvo/charset.h>

#include <algorithm>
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
#include <sys/stat.h>
#include <sys/xattr.h>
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

std::vector<std::string> make_tree(const std::string& root, int count, int per_folder = 500) {
    std::vector<std::string> files;
    const std::string block(4096, 'x');
    for (int i = 0; i < count; ++i) {
        const std::string dir = root + "/d" + std::to_string(i / per_folder);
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

// Seconds for one files job on several paths, or a negative value on failure.
double time_paths_job(const std::vector<std::string>& paths, kdura::wipe_scheme scheme, int rename_count = 3) {
    kdura::kdengine engine;
    kdura::job_options o;
    o.type = kdura::job_wipe_files;
    o.scheme = scheme;
    o.rename_count = rename_count;
    corvo::wstring text;
    for (const auto& p : paths) {
        text += corvo::file_name_to_wide(p);
        text.push_back(u'\0');
    }
    const auto t0 = clock_type::now();
    if (engine.set_job(text, o, corvo::wstring(1, u'\0')) != kdura::err_ok || engine.confirm_start() != kdura::err_ok)
        return -1;
    while (!kdura::is_final_state(engine.state())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double s = seconds_since(t0);
    return engine.state() == kdura::state_finished ? s : -1;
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

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// "min / median / max" of the values times scale.
std::string min_median_max(std::vector<double> v, double scale) {
    if (v.empty()) return "failed";
    std::sort(v.begin(), v.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.3f / %.3f / %.3f", v.front() * scale, median(v) * scale, v.back() * scale);
    return text;
}

// An ext4 image file in base, formatted and loop-mounted (as root, in a
// private mount namespace); unmounted and removed at the end.
class ext4_volume {
public:
    ext4_volume(const std::string& base, const std::string& name, int mib)
        : image_(base + "/" + name + ".img"), mnt_(base + "/" + name + "-mnt") {
        std::string why;
        if (!kdtest::private_mounts(why)) {
            why_ = why;
            return;
        }
        fs::create_directories(mnt_);
        {
            std::FILE* f = std::fopen(image_.c_str(), "w");
            if (f) std::fclose(f);
        }
        fs::resize_file(image_, static_cast<std::uintmax_t>(mib) << 20);
        if (!run({"mkfs.ext4", "-q", "-F", image_}) || !run({"mount", "-o", "loop", image_, mnt_})) {
            why_ = "cannot make or mount the ext4 image";
            return;
        }
        mounted_ = true;
    }
    ~ext4_volume() {
        if (mounted_) ::umount2(mnt_.c_str(), MNT_DETACH);
        std::error_code ec;
        fs::remove(image_, ec);
        fs::remove(mnt_, ec);
    }
    bool ready() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::string& mnt() const { return mnt_; }
    // The reserve setting of the mounted volume's device.
    std::string reserve_setting() const {
        for (const auto& e : fs::directory_iterator("/sys/fs/ext4")) {
            const std::string dev = e.path().filename().string();
            struct stat a {}, b {};
            if (::stat(("/dev/" + dev).c_str(), &a) == 0 && ::stat(mnt_.c_str(), &b) == 0 && a.st_rdev == b.st_dev)
                return e.path().string() + "/reserved_clusters";
        }
        return {};
    }

private:
    std::string image_, mnt_, why_;
    bool mounted_ = false;
};

void write_setting(const std::string& path, const std::string& value) {
    if (path.empty()) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (::write(fd, value.data(), value.size()) < 0) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    ::close(fd);
}

void free_space(const std::string& base, int image_mib, int rounds) {
    ext4_volume v(base, "kdbench-ext4", image_mib);
    if (!v.ready()) {
        std::printf("free-space clean: skipped (%s)\n", v.why().c_str());
        return;
    }
    const std::string setting = v.reserve_setting();
    const std::string reserve = setting.empty() ? std::string() : kdtest::read_text(setting);
    std::vector<double> ours, theirs, ratios;
    for (int r = 0; r < rounds; ++r) {
        // Interleaved, each first in turn.
        double o = -1, t = -1;
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == (r % 2 == 0)) {
                ::sync();
                o = time_job(v.mnt() + "/", kdura::job_clean_space, kdura::scheme_zero);
            } else {
                ::sync();
                const auto t0 = clock_type::now();
                // The clean lowers ext4's reserve for its fill: so does dd's.
                write_setting(setting, "0");
                run({"dd", "if=/dev/zero", "of=" + v.mnt() + "/fill", "bs=1M", "conv=fdatasync", "status=none"});
                write_setting(setting, reserve);
                fs::remove(v.mnt() + "/fill");
                // Its removal written out, as the clean writes out its own.
                const int fd = ::open(v.mnt().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd >= 0) {
                    ::syncfs(fd);
                    ::close(fd);
                }
                t = seconds_since(t0);
            }
        }
        std::printf("  round %d: clean %.2f s, dd %.2f s\n", r + 1, o, t);
        if (o > 0 && t > 0) {
            ours.push_back(o);
            theirs.push_back(t);
            ratios.push_back(o / t);
        }
    }
    print_ratio("free-space clean vs dd fill (medians)", median(ours), median(theirs));
    std::printf("%-40s %8.2f\n", "median of the rounds' ratios", median(ratios));
}

void small_files_on_image(const std::string& base, int count, int rounds) {
    ext4_volume v(base, "kdbench-small", 1024);
    if (!v.ready()) {
        std::printf("small files on ext4: skipped (%s)\n", v.why().c_str());
        return;
    }
    const std::string root = v.mnt() + "/tree";
    // 100 files to a folder; each job against shred over an equal tree made
    // afresh, in interleaved rounds, each first in turn.
    struct row {
        const char* what;
        kdura::wipe_scheme scheme;
        std::vector<std::string> shred;
        std::vector<double> ours, theirs, ratios;
    } rows[] = {
        {"1 pass, vs shred -n 1 -u", kdura::scheme_random, {"shred", "-n", "1", "-u"}, {}, {}, {}},
        {"3 passes, vs shred -u", kdura::scheme_dod_e, {"shred", "-u"}, {}, {}, {}},
    };
    for (int r = 0; r < rounds; ++r) {
        for (auto& w : rows) {
            double o = -1, t = -1;
            for (int k = 0; k < 2; ++k) {
                const auto files = make_tree(root, count, 100);
                if ((k == 0) == (r % 2 == 0)) {
                    o = time_job(root, kdura::job_wipe_files, w.scheme);
                } else {
                    std::vector<std::string> argv = w.shred;
                    argv.insert(argv.end(), files.begin(), files.end());
                    const auto t0 = clock_type::now();
                    t = run(argv) ? seconds_since(t0) : -1;
                }
                fs::remove_all(root);
                ::sync();
            }
            std::printf("  round %d, %s: ours %.2f s, shred %.2f s\n", r + 1, w.what, o, t);
            if (o > 0 && t > 0) {
                w.ours.push_back(o);
                w.theirs.push_back(t);
                w.ratios.push_back(o / t);
            }
        }
    }
    std::printf("small files on an ext4 image, %d files in folders of 100 (min / median / max):\n", count);
    for (const auto& w : rows) {
        std::printf("  %-28s ours %s ms per file\n", w.what, min_median_max(w.ours, 1000.0 / count).c_str());
        std::printf("  %-28s shred %s ms per file\n", "", min_median_max(w.theirs, 1000.0 / count).c_str());
        std::printf("  %-28s ratio %s\n", "", min_median_max(w.ratios, 1).c_str());
    }
}

// count files of 4 KiB in the one folder root, each with two user
// attributes as a browser gives a download when with_attributes is set.
void make_download_folder(const std::string& root, int count, bool with_attributes) {
    const auto files = make_tree(root, count, count);
    if (!with_attributes) return;
    const std::string origin = "https://downloads.example.org/releases/2026/12/archive-" + std::string(40, 'a');
    const std::string referrer = "https://www.example.org/products/download?from=news&item=" + std::string(40, 'b');
    for (const auto& f : files) {
        if (::setxattr(f.c_str(), "user.xdg.origin.url", origin.data(), origin.size(), 0) != 0 ||
            ::setxattr(f.c_str(), "user.xdg.referrer.url", referrer.data(), referrer.size(), 0) != 0) {
            std::fprintf(stderr, "cannot give %s its attributes\n", f.c_str());
            std::exit(1);
        }
    }
    ::sync();
}

void files_with_attributes(const std::string& base, int count, int rounds) {
    ext4_volume v(base, "kdbench-attributes", 1024);
    if (!v.ready()) {
        std::printf("files with attributes: skipped (%s)\n", v.why().c_str());
        return;
    }
    const std::string root = v.mnt() + "/downloads";
    std::vector<double> with, without, ratios;
    for (int r = 0; r < rounds; ++r) {
        double times[2] = {-1, -1};  // with, without
        for (int k = 0; k < 2; ++k) {
            // Interleaved, each first in turn.
            const int which = (k == 0) == (r % 2 == 0) ? 0 : 1;
            make_download_folder(root, count, which == 0);
            times[which] = time_job(root, kdura::job_wipe_files, kdura::scheme_random);
            fs::remove_all(root);
            ::sync();
        }
        std::printf("  round %d: with attributes %.2f s, without %.2f s\n", r + 1, times[0], times[1]);
        if (times[0] > 0 && times[1] > 0) {
            with.push_back(times[0]);
            without.push_back(times[1]);
            ratios.push_back(times[0] / times[1]);
        }
    }
    std::printf("%d files of 4 KiB in one folder on an ext4 image (min / median / max):\n", count);
    std::printf("  with two attributes each    %s ms per file\n", min_median_max(with, 1000.0 / count).c_str());
    std::printf("  without                     %s ms per file\n", min_median_max(without, 1000.0 / count).c_str());
    std::printf("  ratio                       %s\n", min_median_max(ratios, 1).c_str());
}

int attributes_job(const std::string& base, int count, bool with_attributes) {
    ext4_volume v(base, "kdbench-attributes-job", 1024);
    if (!v.ready()) {
        std::fprintf(stderr, "job_bench: %s\n", v.why().c_str());
        return 1;
    }
    const std::string root = v.mnt() + "/downloads";
    make_download_folder(root, count, with_attributes);
    const double s = time_job(root, kdura::job_wipe_files, kdura::scheme_random);
    std::printf("%.3f s\n", s);
    return s > 0 ? 0 : 1;
}

int chosen_job(const std::string& base, int count, bool one_by_one, bool with_attributes) {
    ext4_volume v(base, "kdbench-chosen-job", 1024);
    if (!v.ready()) {
        std::fprintf(stderr, "job_bench: %s\n", v.why().c_str());
        return 1;
    }
    const std::string root = v.mnt() + "/downloads";
    make_download_folder(root, count, with_attributes);
    // make_tree puts them all in its first folder.
    const std::string folder = root + "/d0";
    std::vector<std::string> paths;
    if (one_by_one) {
        for (const auto& e : fs::directory_iterator(folder)) paths.push_back(e.path().string());
    } else {
        paths.push_back(folder);
    }
    std::printf("wiping %zu paths\n", paths.size());
    const double s = time_paths_job(paths, kdura::scheme_random);
    std::printf("%.3f s\n", s);
    // Chosen files leave their folder empty; a chosen folder goes with them.
    const bool all_gone = one_by_one ? fs::is_empty(folder) : !fs::exists(folder);
    if (!all_gone) std::fprintf(stderr, "job_bench: files were left\n");
    return s > 0 && all_gone ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Each line goes out as it is printed: a run that is killed keeps what it measured.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 5 && std::string(argv[1]) == "--attributes-job") {
        const int n = std::atoi(argv[3]);
        const std::string which = argv[4];
        if (n <= 0 || (which != "with" && which != "without")) {
            std::fprintf(stderr, "usage: job_bench --attributes-job folder count with|without\n");
            return 2;
        }
        return attributes_job(argv[2], n, which == "with");
    }
    if (argc == 6 && std::string(argv[1]) == "--chosen-job") {
        const int n = std::atoi(argv[3]);
        const std::string how = argv[4], which = argv[5];
        if (n <= 0 || (how != "files" && how != "folder") || (which != "with" && which != "without")) {
            std::fprintf(stderr, "usage: job_bench --chosen-job folder count files|folder with|without\n");
            return 2;
        }
        return chosen_job(argv[2], n, how == "files", which == "with");
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp");
    const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int image_mib = argc > 3 ? std::atoi(argv[3]) : 256;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    const std::string parts = argc > 5 ? argv[5] : "sdfix";
    if (count <= 0 || image_mib <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: job_bench [folder] [file count] [image size in MiB] [rounds] [parts]\n");
        return 2;
    }
    if (parts.find('s') != std::string::npos) small_files(base, count);
    if (parts.find('d') != std::string::npos) deep_trees(base);
    if (parts.find('f') != std::string::npos) free_space(base, image_mib, rounds);
    if (parts.find('i') != std::string::npos) small_files_on_image(base, count, rounds);
    if (parts.find('x') != std::string::npos) files_with_attributes(base, count, rounds);
    return 0;
}
