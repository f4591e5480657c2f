// Opening, failures, flush order, in-place overwrite, verify and removal of
// the file and drive writers.
#include "test_support.h"

#include <engine/writer.h>

#include <corvo/path.h>
#include <corvo/random.h>

#include <platform/fs_syscalls.h>
#include <platform/volume.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kdura {
namespace {

namespace pfs = platform::fs;
using engine_test::temp_dir;

// A writer's open mode, a poller's state and its kind are types of their own:
// neither a number nor one another.
static_assert(!std::is_convertible_v<int, writer_open_mode>);
static_assert(!std::is_convertible_v<int, poller_state>);
static_assert(!std::is_convertible_v<poller_state, poller_kind>);
static_assert(!std::is_convertible_v<writer_open_mode, wipe_scheme>);
static_assert(!std::is_invocable_v<
              decltype(static_cast<wipe_result (kdwriter_base::*)(const std::string&, wipe_scheme, writer_open_mode,
                                                                  std::uint64_t, const corvo::file_identity*)>(
                  &kdwriter_base::open)),
              kdwriter_base&, std::string, writer_open_mode, wipe_scheme, std::uint64_t, const corvo::file_identity*>);

// Records like recording_syscalls and also keeps the flags of every open.
class flag_recorder : public pfs::recording_syscalls {
public:
    int openat(int dir_fd, const char* path, int flags, mode_t mode) override {
        {
            std::lock_guard<std::mutex> hold(m_);
            open_flags.push_back(flags);
        }
        return recording_syscalls::openat(dir_fd, path, flags, mode);
    }
    std::vector<int> open_flags;

private:
    std::mutex m_;
};

// Maps volume names to image files.
class map_resolver : public platform::volume_resolver {
public:
    std::map<std::string, std::string> names;
    std::string device_of(const std::string& volume) override {
        const auto it = names.find(volume);
        return it == names.end() ? std::string() : it->second;
    }
};

class scoped_resolver {
public:
    explicit scoped_resolver(platform::volume_resolver& r) { platform::set_volume_resolver(&r); }
    ~scoped_resolver() { platform::set_volume_resolver(nullptr); }
};

wipe_error run_to_end(kdpoller& p, bool flush = false) {
    for (int guard = 0; p.step(flush); ++guard)
        if (guard > 10000000) return err_failed;
    return p.result().code;
}

// The pwrite/fdatasync calls in order, as 'W' (with its offset) and 'S'.
struct io_event {
    char what;
    std::int64_t offset;
};
std::vector<io_event> io_events(const pfs::recording_syscalls& rec) {
    std::vector<io_event> out;
    for (const auto& r : rec.records()) {
        if (r.what == pfs::call::pwrite)
            out.push_back({'W', r.offset});
        else if (r.what == pfs::call::fdatasync)
            out.push_back({'S', 0});
    }
    return out;
}

// Every pass starts at offset 0; before each new pass and after the last
// write the data was synced.
void expect_synced_passes(const std::vector<io_event>& ev, int passes) {
    int starts = 0;
    char last = 0;
    for (const auto& e : ev) {
        if (e.what == 'W' && e.offset == 0) {
            ++starts;
            if (starts > 1) {
                EXPECT_EQ(last, 'S') << "pass " << starts - 1 << " was not synced before the next";
            }
        }
        last = e.what;
    }
    EXPECT_EQ(starts, passes);
    EXPECT_EQ(last, 'S') << "the last pass was not synced";
}

TEST(Writer, OpenRefusals) {
    temp_dir dir;
    kdtest::write_file(dir / "file", kdtest::marker_bytes(10, "x"));
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    struct row {
        std::string path;
        wipe_scheme scheme;
        writer_open_mode mode;
        wipe_error code;
    };
    const row rows[] = {
        {dir.path() + "/", scheme_random, open_existing, err_invalid_param},            // no name
        {dir / "missing/file", scheme_random, open_existing, err_path_not_found},       // no folder
        {dir / "missing", scheme_random, open_existing, err_path_not_found},            // no file
        {dir / "folder", scheme_random, open_existing, err_access_denied},              // not a file
        {dir / "link", scheme_random, open_existing, err_access_denied},                // a link is never followed
        {dir / "fifo", scheme_random, open_existing, err_access_denied},                // never opened, never blocks
        {dir / "file", static_cast<wipe_scheme>(7), open_existing, err_invalid_param},  // no such scheme
        {dir / "file", static_cast<wipe_scheme>(-1), open_existing, err_invalid_param},
    };
    for (const auto& r : rows) {
        kdfile_writer w;
        EXPECT_EQ(w.open(r.path, r.scheme, r.mode, 0).code, r.code) << r.path;
        EXPECT_EQ(w.state(), poller_idle) << r.path;
        EXPECT_EQ(w.result().code, err_invalid_state) << r.path;
        EXPECT_FALSE(w.step(true));
    }
    EXPECT_EQ(kdtest::read_file(dir / "file"), kdtest::marker_bytes(10, "x"));
}

TEST(Writer, ANewFileNeverTakesTheNameOfAnExistingOne) {
    temp_dir dir(kdtest::memory_base());
    kdtest::write_file(dir / "victim", kdtest::marker_bytes(1000, "victim"));
    kdtest::write_file(dir / "other", kdtest::marker_bytes(10, "other"));
    ASSERT_EQ(::link((dir / "other").c_str(), (dir / "hardlink").c_str()), 0);
    for (const std::string name : {"victim", "hardlink"}) {
        for (const writer_open_mode mode : {open_preallocated, open_until_full}) {
            SCOPED_TRACE(name + " mode " + std::to_string(to_number(mode)));
            kdfile_writer w;
            EXPECT_EQ(w.open(dir / name, scheme_zero, mode, 4096).code, err_access_denied);
            EXPECT_EQ(w.state(), poller_idle);
        }
    }
    EXPECT_EQ(kdtest::read_file(dir / "victim"), kdtest::marker_bytes(1000, "victim"));
    EXPECT_EQ(kdtest::read_file(dir / "other"), kdtest::marker_bytes(10, "other"));
}

TEST(Writer, IdentityMustMatchWhatTheCallerSaw) {
    temp_dir dir;
    kdtest::write_file(dir / "a", kdtest::marker_bytes(100, "a"));
    kdtest::write_file(dir / "b", kdtest::marker_bytes(100, "b"));
    struct stat sa {
    }, sb{};
    ASSERT_EQ(::stat((dir / "a").c_str(), &sa), 0);
    ASSERT_EQ(::stat((dir / "b").c_str(), &sb), 0);
    corvo::file_identity seen_b{static_cast<std::uint64_t>(sb.st_dev), static_cast<std::uint64_t>(sb.st_ino), 0, {}};
    corvo::file_identity seen_a{static_cast<std::uint64_t>(sa.st_dev), static_cast<std::uint64_t>(sa.st_ino), 0, {}};

    kdfile_writer w;
    EXPECT_EQ(w.open((dir / "a"), scheme_zero, open_existing, 0, &seen_b).code, err_access_denied);
    EXPECT_EQ(w.state(), poller_idle);
    EXPECT_EQ(kdtest::read_file(dir / "a"), kdtest::marker_bytes(100, "a"));
    ASSERT_EQ(w.open((dir / "a"), scheme_zero, open_existing, 0, &seen_a).code, err_ok);
    EXPECT_EQ(run_to_end(w), err_ok);
    EXPECT_EQ(kdtest::read_file(dir / "a"), std::vector<std::uint8_t>(100, 0));
}

TEST(Writer, OpenTwiceAndAfterResetAndClose) {
    temp_dir dir;
    kdtest::write_file(dir / "f", kdtest::marker_bytes(100, "f"));
    kdfile_writer w;
    EXPECT_EQ(w.close().code, err_invalid_state);
    ASSERT_EQ(w.open((dir / "f"), scheme_zero, open_existing, 0).code, err_ok);
    EXPECT_EQ(w.result().code, err_busy);
    EXPECT_EQ(w.open((dir / "f"), scheme_zero, open_existing, 0).code, err_invalid_state);
    EXPECT_EQ(w.close().code, err_invalid_state);  // still running
    EXPECT_TRUE(w.step(false) == false);      // 100 bytes: one step
    EXPECT_EQ(w.result().code, err_ok);
    EXPECT_EQ(w.bytes_done(), 100u);
    w.reset();
    EXPECT_EQ(w.state(), poller_idle);
    EXPECT_EQ(w.result().code, err_invalid_state);
    EXPECT_EQ(w.scheme(), scheme_default);
    EXPECT_EQ(w.bytes_done(), 0u);
    EXPECT_TRUE(kdtest::exists_nofollow(dir / "f"));  // reset never removes
}

TEST(Writer, StepsPerPassFollowTheBlock) {
    temp_dir dir(kdtest::memory_base());
    const struct {
        std::size_t size;
        int steps;
    } rows[] = {{0, 1}, {100, 1}, {65536, 1}, {65537, 2}, {3 * 65536, 3}};
    for (const auto& r : rows) {
        kdtest::write_file(dir / "f", kdtest::marker_bytes(r.size, "s"));
        kdfile_writer w;
        ASSERT_EQ(w.open((dir / "f"), scheme_dod_e, open_existing, 0).code, err_ok);
        int steps = 0;
        while (w.step(false)) ++steps;
        EXPECT_EQ(steps + 1, 3 * r.steps) << r.size;
        EXPECT_EQ(w.bytes_done(), 3 * r.size);
    }
}

TEST(Writer, ShortWritesAreCompletedNotShrunk) {
    temp_dir dir(kdtest::memory_base());
    kdtest::write_file(dir / "f", kdtest::marker_bytes(200 * 1024, "short"));
    pfs::recording_syscalls rec;
    rec.short_write(1000, 1, 5);
    kdfile_writer w;
    {
        pfs::scoped_syscalls use(rec);
        ASSERT_EQ(w.open((dir / "f"), scheme_zero, open_existing, 0).code, err_ok);
        EXPECT_EQ(run_to_end(w), err_ok);
    }
    EXPECT_EQ(w.bytes_per_pass(), 200u * 1024);
    EXPECT_EQ(w.bytes_done(), 200u * 1024);
    EXPECT_EQ(kdtest::read_file(dir / "f"), std::vector<std::uint8_t>(200 * 1024, 0));
}

TEST(Writer, FailuresOfTheMediumFailTheWriter) {
    struct row {
        const char* name;
        pfs::call what;
        int err;
        int skip;
        bool device;
    };
    const row rows[] = {
        {"write error", pfs::call::pwrite, EIO, 2, false},
        {"full disk on an existing file", pfs::call::pwrite, ENOSPC, 1, false},
        {"failed flush at a pass end", pfs::call::fdatasync, EIO, 0, false},
        {"failed flush of the second pass", pfs::call::fdatasync, EIO, 1, false},
        {"failed flush on a device", pfs::call::fdatasync, EIO, 0, true},
        {"write error on a device", pfs::call::pwrite, EIO, 3, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir dir(kdtest::memory_base());
        kdtest::write_file(dir / "f", kdtest::marker_bytes(200 * 1024, "fail"));
        map_resolver names;
        names.names["/volume"] = dir / "f";
        scoped_resolver use_names(names);

        pfs::recording_syscalls rec;
        rec.fail(r.what, r.err, r.skip, -1);
        kdfile_writer fw;
        kddrive_writer dw;
        kdwriter_base& w = r.device ? static_cast<kdwriter_base&>(dw) : fw;
        {
            pfs::scoped_syscalls use(rec);
            const wipe_result opened =
                r.device ? dw.open("/volume", scheme_dod_e) : fw.open((dir / "f"), scheme_dod_e, open_existing, 0);
            ASSERT_EQ(opened.code, err_ok);
            EXPECT_EQ(run_to_end(w), err_failed);
        }
        EXPECT_EQ(w.result().os_error, r.err) << "the system's reason behind the failure";
        EXPECT_EQ(w.state(), poller_done);
        EXPECT_LT(w.bytes_done(), w.total_bytes());
        // A failed writer never truncates or removes.
        EXPECT_EQ(w.close().code, err_invalid_state);
        EXPECT_EQ(kdtest::read_file(dir / "f").size(), 200u * 1024);
    }
}

// A preallocated fill file on a file system without fallocate is sparse: a
// full disk may show in its first pass, which then ends with what landed.
// Later passes never shrink.
TEST(Writer, APreallocatedFillFileMeetsTheFullDiskOnlyInItsFirstPass) {
    const std::uint64_t size = 300000;  // five writes per pass
    struct row {
        const char* name;
        int full_at;  // the pwrite call that meets the full disk (0-based)
        wipe_error code;
        std::uint64_t pass_bytes;
    };
    const row rows[] = {
        // Two blocks, then 1000 bytes of the third land before the disk is full.
        {"full in the first pass", 3, err_ok, 2 * 65536 + 1000},
        {"full in the second pass", 6, err_failed, size},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir dir(kdtest::memory_base());
        pfs::recording_syscalls rec;
        rec.fail(pfs::call::fallocate, EOPNOTSUPP, 0, -1);
        rec.short_write(1000, r.full_at - 1, 1);
        rec.fail(pfs::call::pwrite, ENOSPC, r.full_at, 1);
        kdfile_writer w;
        {
            pfs::scoped_syscalls use(rec);
            ASSERT_EQ(w.open((dir / "fill"), scheme_gost, open_preallocated, size).code, err_ok);
            EXPECT_EQ(run_to_end(w), r.code);
        }
        EXPECT_EQ(w.state(), poller_done);
        EXPECT_EQ(w.bytes_per_pass(), r.pass_bytes);
        EXPECT_EQ(w.total_bytes(), 2 * r.pass_bytes);
        if (r.code == err_ok) {
            EXPECT_TRUE(w.reached_disk_full());
            EXPECT_EQ(w.bytes_done(), w.total_bytes());
            // The second pass rewrites exactly what the first one left.
            std::uint64_t rewritten = 0;
            bool after_full = false;
            for (const auto& c : rec.records(pfs::call::pwrite)) {
                if (c.result == -ENOSPC)
                    after_full = true;
                else if (after_full && c.result > 0)
                    rewritten += static_cast<std::uint64_t>(c.result);
            }
            EXPECT_EQ(rewritten, r.pass_bytes);
        } else {
            EXPECT_FALSE(w.reached_disk_full());
            EXPECT_LT(w.bytes_done(), w.total_bytes());
        }
    }
}

TEST(Writer, EveryPassIsSyncedBeforeTheNextOneStarts) {
    for (const bool device : {false, true}) {
        SCOPED_TRACE(device ? "device" : "file");
        temp_dir dir(kdtest::memory_base());
        kdtest::write_file(dir / "f", kdtest::marker_bytes(150 * 1024, "order"));
        map_resolver names;
        names.names["/volume"] = dir / "f";
        scoped_resolver use_names(names);
        pfs::recording_syscalls rec;
        kdfile_writer fw;
        kddrive_writer dw;
        kdwriter_base& w = device ? static_cast<kdwriter_base&>(dw) : fw;
        {
            pfs::scoped_syscalls use(rec);
            ASSERT_EQ(
                (device ? dw.open("/volume", scheme_schneier) : fw.open((dir / "f"), scheme_schneier, open_existing, 0))
                    .code,
                err_ok);
            EXPECT_EQ(run_to_end(w, false), err_ok);
        }
        expect_synced_passes(io_events(rec), 7);
    }
}

TEST(Writer, AStepAskedToFlushIsSyncedAndOthersWaitForThePassEnd) {
    for (const bool flush : {false, true}) {
        SCOPED_TRACE(flush ? "flush asked" : "no flush asked");
        temp_dir dir(kdtest::memory_base());
        kdtest::write_file(dir / "f", kdtest::marker_bytes(200 * 1024, "step"));
        pfs::recording_syscalls rec;
        kdfile_writer w;
        {
            pfs::scoped_syscalls use(rec);
            ASSERT_EQ(w.open((dir / "f"), scheme_dod_e, open_existing, 0).code, err_ok);
            EXPECT_EQ(run_to_end(w, flush), err_ok);
        }
        const auto ev = io_events(rec);
        int writes = 0, syncs = 0;
        for (std::size_t i = 0; i < ev.size(); ++i) {
            if (ev[i].what == 'S') {
                ++syncs;
                continue;
            }
            ++writes;
            if (flush) {
                ASSERT_LT(i + 1, ev.size());
                EXPECT_EQ(ev[i + 1].what, 'S') << "write at " << ev[i].offset << " was not synced";
            }
        }
        EXPECT_EQ(writes, 3 * 4);  // 200 KiB in four blocks, three passes
        // One at every pass end; with flushing steps one after every write,
        // the pass end's flush serving the last block (never two in a row).
        EXPECT_EQ(syncs, flush ? writes : 3);
    }
}

TEST(Writer, WriteBehindQueuesEachBatchAtTheNextStepAndWaitsForItAtTheNextBatch) {
    // 640 KiB in ten blocks, one pass; every second step asks for write-behind.
    temp_dir dir(kdtest::memory_base());
    kdtest::write_file(dir / "f", kdtest::marker_bytes(640 * 1024, "behind"));
    pfs::recording_syscalls rec;
    kdfile_writer w;
    {
        pfs::scoped_syscalls use(rec);
        ASSERT_EQ(w.open((dir / "f"), scheme_zero, open_existing, 0).code, err_ok);
        int i = 0;
        while (w.step_with(++i % 2 == 0 ? step_flush::write_behind : step_flush::none)) {
        }
        EXPECT_EQ(w.result().code, err_ok);
    }
    // Each batch of two blocks is queued when the next step begins (before
    // its write), and waited for when the following batch is done; the pass
    // end's fdatasync takes whatever is left.
    std::vector<std::string> seen;
    for (const auto& r : rec.records()) {
        if (r.what == pfs::call::pwrite)
            seen.push_back("w" + std::to_string(r.offset / 65536));
        else if (r.what == pfs::call::sync_range)
            seen.push_back("r" + std::to_string(r.offset / 65536) + "+" + std::to_string(r.length / 65536));
        else if (r.what == pfs::call::fdatasync)
            seen.push_back("S");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"w0", "w1", "r0+2", "w2", "w3", "r0+2", "r2+2", "w4", "w5", "r2+2",
                                              "r4+2", "w6", "w7", "r4+2", "r6+2", "w8", "w9", "S"}));
}

TEST(Writer, WriteBehindFallsBackToFlushesAndReportsAFailedWriteBack) {
    struct row {
        const char* what;
        int err;
        wipe_error result;
        int os_error;
        std::size_t syncs;  // fdatasync calls
    } rows[] = {
        {"not offered: full flushes instead", EINVAL, err_ok, 0, 3 + 1},
        {"the medium failed", EIO, err_failed, EIO, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir dir(kdtest::memory_base());
        kdtest::write_file(dir / "f", kdtest::marker_bytes(640 * 1024, "behind"));
        pfs::recording_syscalls rec;
        rec.fail(pfs::call::sync_range, r.err, 0, -1);
        kdfile_writer w;
        {
            pfs::scoped_syscalls use(rec);
            ASSERT_EQ(w.open((dir / "f"), scheme_zero, open_existing, 0).code, err_ok);
            int i = 0;
            while (w.step_with(++i % 2 == 0 ? step_flush::write_behind : step_flush::none)) {
            }
        }
        EXPECT_EQ(w.result().code, r.result);
        EXPECT_EQ(w.result().os_error, r.os_error);
        EXPECT_EQ(rec.count(pfs::call::fdatasync), r.syncs);
    }
}

TEST(Writer, VerifyReadsTheMediumAfterSyncAndCacheDrop) {
    temp_dir dir(kdtest::memory_base());
    kdtest::write_file(dir / "f", kdtest::marker_bytes(200 * 1024, "verify"));
    pfs::recording_syscalls rec;
    kdfile_writer w;
    {
        pfs::scoped_syscalls use(rec);
        ASSERT_EQ(w.open((dir / "f"), scheme_dod_d, open_existing, 0).code, err_ok);
        EXPECT_EQ(run_to_end(w), err_ok);
    }
    EXPECT_EQ(w.total_bytes(), 4u * 200 * 1024);
    EXPECT_EQ(w.bytes_done(), 4u * 200 * 1024);
    // The last write, then sync, then the cache drop, then the reads.
    const auto recs = rec.records();
    std::size_t last_write = 0, first_read = recs.size(), sync_after = 0, drop_after = 0;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        if (recs[i].what == pfs::call::pwrite) last_write = i;
        if (recs[i].what == pfs::call::pread && first_read == recs.size()) first_read = i;
    }
    ASSERT_LT(first_read, recs.size());
    for (std::size_t i = last_write; i < first_read; ++i) {
        if (recs[i].what == pfs::call::fdatasync) sync_after = i;
        if (recs[i].what == pfs::call::fadvise && sync_after) drop_after = i;
    }
    EXPECT_GT(sync_after, last_write);
    EXPECT_GT(drop_after, sync_after);
    EXPECT_LT(last_write, first_read);
}

TEST(Writer, VerifyMismatchGives64AndKeepsTheFile) {
    temp_dir dir;
    const std::size_t size = 200 * 1024;
    kdtest::write_file(dir / "f", kdtest::marker_bytes(size, "keep"));
    kdfile_writer w;
    ASSERT_EQ(w.open((dir / "f"), scheme_dod_d, open_existing, 0).code, err_ok);
    while (w.current_pass() < 3 && w.step(false)) {
    }
    ASSERT_EQ(w.current_pass(), 3);
    // A second descriptor changes one byte of pass 2's data.
    const int fd = ::open((dir / "f").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto data = kdtest::read_file(dir / "f");
    const std::uint8_t changed = static_cast<std::uint8_t>(data[150000] ^ 0x01);
    ASSERT_EQ(::pwrite(fd, &changed, 1, 150000), 1);
    ::fsync(fd);
    ::close(fd);
    EXPECT_EQ(run_to_end(w), err_verify_failed);
    EXPECT_EQ(w.state(), poller_done);
    // Neither close nor finish removes a file that failed.
    EXPECT_EQ(w.close().code, err_ok);
    EXPECT_EQ(w.result().code, err_verify_failed);
    EXPECT_EQ(kdtest::read_file(dir / "f").size(), size);
}

TEST(Writer, VerifyOfAnEmptyFilePasses) {
    temp_dir dir;
    kdtest::write_file(dir / "empty", {});
    kdfile_writer w;
    ASSERT_EQ(w.open((dir / "empty"), scheme_dod_d, open_existing, 0).code, err_ok);
    EXPECT_EQ(run_to_end(w), err_ok);
    EXPECT_EQ(w.bytes_done(), 0u);
}

TEST(Writer, OverwritesInPlaceAndTruncatesOnlyAtTheEnd) {
    temp_dir dir;  // a disk file system, for physical extents
    const std::size_t size = 300 * 1024 + 5;
    kdtest::write_file(dir / "f", kdtest::marker_bytes(size, "inplace"), true);
    std::vector<kdtest::extent> before;
    if (!kdtest::physical_extents(dir / "f", before) || before.empty())
        GTEST_SKIP() << "the temporary folder's file system does not report extents (FIEMAP)";

    flag_recorder rec;
    kdfile_writer w;
    {
        pfs::scoped_syscalls use(rec);
        ASSERT_EQ(w.open((dir / "f"), scheme_dod_e, open_existing, 0).code, err_ok);
        int pass = 0;
        while (w.step(false)) {
            if (w.current_pass() != pass) {
                std::vector<kdtest::extent> now;
                ASSERT_TRUE(kdtest::physical_extents(dir / "f", now));
                EXPECT_EQ(now, before) << "after pass " << pass;
                pass = w.current_pass();
            }
        }
        ASSERT_EQ(w.result().code, err_ok);
        std::vector<kdtest::extent> now;
        ASSERT_TRUE(kdtest::physical_extents(dir / "f", now));
        EXPECT_EQ(now, before) << "after the last pass";
        EXPECT_EQ(w.finish(-1).code, err_ok);
    }
    for (const int flags : rec.open_flags) EXPECT_EQ(flags & O_TRUNC, 0);
    // One truncation, to 0, after the last sync.
    const auto recs = rec.records();
    std::size_t last_sync = 0, truncs = 0, trunc_at = 0;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        if (recs[i].what == pfs::call::fdatasync) last_sync = i;
        if (recs[i].what == pfs::call::ftruncate) {
            ++truncs;
            trunc_at = i;
            EXPECT_EQ(recs[i].length, 0);
        }
    }
    EXPECT_EQ(truncs, 1u);
    EXPECT_GT(trunc_at, last_sync);
    // A negative rename count keeps the emptied file under its own name.
    EXPECT_TRUE(kdtest::exists_nofollow(dir / "f"));
    EXPECT_TRUE(kdtest::read_file(dir / "f").empty());
    EXPECT_EQ(w.state(), poller_idle);
}

TEST(Writer, FileWriterCloseTruncatesRenamesAndRemoves) {
    temp_dir dir;
    kdtest::write_file(dir / "a.txt", kdtest::marker_bytes(5000, "gone"));
    kdtest::write_file(dir / "other", kdtest::marker_bytes(10, "stay"));
    kdfile_writer w;
    ASSERT_EQ(w.open((dir / "a.txt"), scheme_gost, open_existing, 0).code, err_ok);
    ASSERT_EQ(run_to_end(w), err_ok);
    EXPECT_EQ(w.close().code, err_ok);
    EXPECT_EQ(w.result().code, err_ok);
    EXPECT_EQ(kdtest::list_names(dir.path()), std::vector<std::string>{"other"});
    EXPECT_EQ(kdtest::read_file(dir / "other"), kdtest::marker_bytes(10, "stay"));
}

TEST(Writer, AFileThatCannotBeClosedIsKeptAndTheCloseSaysWhy) {
    temp_dir dir;
    kdtest::write_file(dir / "a.txt", kdtest::marker_bytes(5000, "kept"));
    kdfile_writer w;
    ASSERT_EQ(w.open((dir / "a.txt"), scheme_zero, open_existing, 0).code, err_ok);
    ASSERT_EQ(run_to_end(w), err_ok);
    pfs::recording_syscalls rec;
    rec.fail(pfs::call::close, EIO);
    {
        pfs::scoped_syscalls use(rec);
        const wipe_result closed = w.close();
        EXPECT_EQ(closed.code, err_failed);
        EXPECT_EQ(closed.os_error, EIO);
    }
    EXPECT_EQ(w.state(), poller_idle);
    // Neither renamed nor removed: the wipe did not end as it should.
    EXPECT_EQ(kdtest::list_names(dir.path()), std::vector<std::string>{"a.txt"});
}

TEST(Writer, RandomNamesAreLowerCaseLetters) {
    kdfile_writer w;
    const std::string n = w.random_name(40);
    ASSERT_EQ(n.size(), 40u);
    for (const char c : n) EXPECT_TRUE(c >= 'a' && c <= 'z');
    EXPECT_NE(n, w.random_name(40));
    EXPECT_TRUE(w.random_name(0).empty());
}

TEST(RenameAndRemove, RemovesFilesFoldersAndLinksOnly) {
    temp_dir dir;
    kdtest::write_file(dir / "a.txt", kdtest::marker_bytes(10, "a"));
    ASSERT_EQ(::mkdir((dir / "empty").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir / "full").c_str(), 0700), 0);
    kdtest::write_file(dir / "full/child", kdtest::marker_bytes(10, "c"));
    ASSERT_EQ(::mkdir((dir / "target").c_str(), 0700), 0);
    kdtest::write_file(dir / "target/kept", kdtest::marker_bytes(10, "k"));
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);

    kdfile_writer w;
    struct row {
        std::string path;
        int count;
        bool is_file;
        wipe_error code;
    };
    const row rows[] = {
        {dir / "a.txt", 3, true, err_ok},
        {dir / "a.txt", 3, true, err_path_not_found},  // gone: missing file
        {dir / "a.txt", 3, false, err_ok},             // missing folder
        {dir.path() + "/empty/", 2, false, err_ok},
        {dir / "full", 3, false, err_dir_not_empty},  // the system's reason, not a permission
        {dir / "link", 3, false, err_ok},             // the link, never its target
    };
    for (const auto& r : rows) EXPECT_EQ(w.rename_and_remove(r.path, r.count, r.is_file).code, r.code) << r.path;

    auto names = kdtest::list_names(dir.path());
    std::sort(names.begin(), names.end());
    // A folder that cannot be removed keeps its own name.
    EXPECT_EQ(names, (std::vector<std::string>{"full", "target"}));
    EXPECT_TRUE(kdtest::exists_nofollow(dir / "full/child"));
    EXPECT_TRUE(kdtest::exists_nofollow(dir / "target/kept"));
}

TEST(RenameAndRemove, AFailedRenameKeepsTheItemAndItsReason) {
    // A taken name gets another try; a file system without renames that
    // refuse to replace is left out of the renaming; any other failure
    // leaves the item as it is, with the system's reason.
    struct row {
        const char* what;
        int err;
        int times;
        wipe_error code;
        bool removed;
        std::size_t renames;  // calls of renameat2, the failed ones included
    } rows[] = {
        {"name taken", EEXIST, 1, err_ok, true, 3},  // the failed try counts as one of the three
        {"no renames here", EINVAL, 1, err_ok, true, 1},
        {"input/output error", EIO, 1, err_failed, false, 1},
        {"read-only file system", EROFS, 1, err_failed, false, 1},
        {"not permitted", EPERM, 1, err_access_denied, false, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        kdtest::write_file(dir / "f", kdtest::marker_bytes(10, "f"));
        pfs::recording_syscalls rec;
        rec.fail(pfs::call::renameat2, r.err, 0, r.times);
        kdfile_writer w;
        wipe_result removal;
        {
            pfs::scoped_syscalls use(rec);
            removal = w.rename_and_remove(dir / "f", 3, true);
        }
        EXPECT_EQ(removal.code, r.code);
        EXPECT_EQ(removal.os_error, r.code == err_ok ? 0 : r.err);
        EXPECT_EQ(rec.count(pfs::call::renameat2), r.renames);
        EXPECT_EQ(kdtest::list_names(dir.path()).empty(), r.removed);
        if (!r.removed) {
            EXPECT_TRUE(kdtest::exists_nofollow(dir / "f")) << "under its own name";
        }
    }
}

TEST(RenameAndRemove, TheRootIsNeverReportedRemoved) {
    kdfile_writer w;
    EXPECT_NE(w.rename_and_remove("/", 3, false).code, err_ok);
    EXPECT_NE(w.rename_and_remove("//", 0, true).code, err_ok);
    EXPECT_TRUE(kdtest::exists_nofollow("/"));
}

TEST(RenameAndRemove, ARandomNameNeverReplacesAFile) {
    temp_dir dir;
    kdtest::write_file(dir / "a.txt", kdtest::marker_bytes(10, "a"));
    // The first random name the writer will draw already exists.
    kdfile_writer w;
    w.generator().seed(77);
    corvo::lcg_generator ref;
    ref.seed(77);
    std::string first;
    for (int i = 0; i < 8; ++i) first.push_back(static_cast<char>('a' + ref.next31() % 26));
    kdtest::write_file(dir / first, kdtest::marker_bytes(10, "victim"));

    EXPECT_EQ(w.rename_and_remove((dir / "a.txt"), 1, true).code, err_ok);
    EXPECT_EQ(kdtest::list_names(dir.path()), std::vector<std::string>{first});
    EXPECT_EQ(kdtest::read_file(dir / first), kdtest::marker_bytes(10, "victim"));
}

TEST(DriveWriter, VolumeTextsNameOneDevice) {
    temp_dir dir(kdtest::memory_base());
    kdtest::write_file(dir / "image", kdtest::marker_bytes(70000, "image"));
    map_resolver names;
    names.names["/media/usb"] = dir / "image";
    scoped_resolver use(names);

    for (const char* text : {"/media/usb", "/media/usb/", "  /media/usb/ \t", "\n/media/usb"})
        EXPECT_EQ(kddrive_writer::volume_device_path(text), dir / "image");
    EXPECT_EQ(kddrive_writer::volume_size(" /media/usb/ ").bytes, 70000u);
    for (const char* text : {"", "  ", "/media/usb/folder", "/media"}) {
        EXPECT_TRUE(kddrive_writer::volume_device_path(text).empty());
        EXPECT_EQ(kddrive_writer::volume_size(text).bytes, 0u);
        kddrive_writer w;
        EXPECT_EQ(w.open(text, scheme_zero).code, err_invalid_param);
        EXPECT_EQ(w.state(), poller_idle);
    }

    kddrive_writer w;
    ASSERT_EQ(w.open("/media/usb/", scheme_zero).code, err_ok);
    EXPECT_EQ(w.kind(), poller_drive_writer);
    EXPECT_EQ(w.bytes_per_pass(), 70000u);
    EXPECT_EQ(run_to_end(w), err_ok);
    EXPECT_EQ(w.close().code, err_ok);
    // A volume is overwritten, never truncated or removed.
    EXPECT_EQ(kdtest::read_file(dir / "image"), std::vector<std::uint8_t>(70000, 0));
}

TEST(DriveWriter, SystemResolverKnowsNoFolderInsideAVolume) {
    temp_dir dir;
    EXPECT_TRUE(kddrive_writer::volume_device_path(dir.path()).empty());
    kddrive_writer w;
    EXPECT_EQ(w.open(dir.path(), scheme_zero).code, err_invalid_param);
}

TEST(FileWriter, ASparseFileIsOverwrittenOnlyWhereItHoldsData) {
    // Ranges of data (in 64 KiB blocks) in a file of 32 blocks; the rest are holes.
    struct row {
        const char* what;
        std::vector<std::pair<int, int>> data;  // first block, block count
    } rows[] = {
        {"data, then a hole to the end", {{0, 2}}},
        {"a hole, then data to the end", {{30, 2}}},
        {"islands", {{0, 1}, {5, 3}, {20, 1}, {31, 1}}},
        {"no data at all", {}},
    };
    const std::uint64_t block = 64 * 1024;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        const std::string file = dir / "sparse";
        {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            const std::vector<std::uint8_t> bytes(block, 0x5a);
            for (const auto& [first, count] : r.data)
                for (int b = first; b < first + count; ++b)
                    ASSERT_EQ(::pwrite(fd, bytes.data(), block, static_cast<off_t>(b * block)),
                              static_cast<ssize_t>(block));
            ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(32 * block)), 0);
            ::close(fd);
        }
        std::vector<bool> has_data(32);
        std::uint64_t data_bytes = 0;
        for (const auto& [first, count] : r.data)
            for (int b = first; b < first + count; ++b) {
                has_data[static_cast<std::size_t>(b)] = true;
                data_bytes += block;
            }
        pfs::recording_syscalls calls;
        kdfile_writer w;
        {
            pfs::scoped_syscalls use(calls);
            ASSERT_EQ(w.open(file, scheme_dod_e, open_existing, 0).code, err_ok);
            EXPECT_EQ(w.bytes_per_pass(), data_bytes);
            EXPECT_EQ(run_to_end(w), err_ok);
        }
        EXPECT_EQ(w.bytes_done(), 3 * data_bytes);
        // Each of the three passes writes every block of data once, and no hole.
        std::map<std::int64_t, int> written;
        for (const auto& c : calls.records(pfs::call::pwrite)) {
            ASSERT_EQ(c.length, static_cast<std::int64_t>(block));
            ASSERT_EQ(c.offset % static_cast<std::int64_t>(block), 0);
            ++written[c.offset];
        }
        for (std::size_t b = 0; b < 32; ++b)
            EXPECT_EQ(written[static_cast<std::int64_t>(b * block)], has_data[b] ? 3 : 0) << "block " << b;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), 32 * block);
        EXPECT_LE(static_cast<std::uint64_t>(st.st_blocks) * 512, data_bytes + 64 * 1024) << "no hole was filled";
        EXPECT_EQ(w.close().code, err_ok);
        EXPECT_FALSE(kdtest::exists_nofollow(file));
    }
}

}  // namespace
}  // namespace kdura
