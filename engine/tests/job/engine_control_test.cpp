// The control interface: set-up, state rules, options that may change until
// the wipe starts, throttle, progress and the location of the paths.
#include "test_util.h"

#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::string_literals;

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

namespace {

// Only the type is set; scheme, rename count and the rest keep the job_options defaults, so a test
// that reads passes or byte counts from a job made here relies on those defaults.
job_options files_job() {
    job_options o;
    o.type = job_wipe_files;
    return o;
}

}  // namespace

// No job is set yet: -1 in time_left and current_rate stands for no figure, the throttle starts at
// 100, and start_analysis, confirm_start and abort are each refused as a wrong state.
TEST(EngineControl, ConstructedEngineIsIdle) {
    kdengine e;
    EXPECT_EQ(e.state(), state_idle);
    EXPECT_EQ(e.job_type(), job_none);
    EXPECT_EQ(e.throttle(), 100);
    job_status s;
    EXPECT_EQ(e.progress(s), state_idle);
    EXPECT_EQ(s.time_left, -1);
    EXPECT_EQ(s.current_rate, -1);
    EXPECT_EQ(s.passes, 1);  // the default scheme
    EXPECT_EQ(e.start_analysis(), err_invalid_state);
    EXPECT_EQ(e.confirm_start(), err_invalid_state);
    EXPECT_EQ(e.abort(), err_invalid_state);
}

// Each row gets a fresh engine, so a refused set_job must leave it idle and only the good row
// reaches ready; a text of separators, spaces and tabs counts as empty, like the empty text.
TEST(EngineControl, SetJobRefusesBadInput) {
    struct row {
        const char* what;
        corvo::wstring text;
        job_type type;
        corvo::wstring separator;
        wipe_error expected;
    } rows[] = {
        {"only separators and blanks", u"|  |\t|", job_wipe_files, u"|", err_invalid_param},
        {"no job type", u"/a", job_none, u"|", err_invalid_param},
        {"empty separator", u"/a", job_wipe_files, u"", err_invalid_param},
        {"empty text", u"", job_wipe_files, u"|", err_invalid_param},
        {"good", u"/a|/b", job_wipe_files, u"|", err_ok},
    };
    for (const auto& r : rows) {
        kdengine e;
        job_options o;
        o.type = r.type;
        EXPECT_EQ(e.set_job(r.text, o, r.separator), r.expected) << r.what;
        EXPECT_EQ(e.state(), r.expected == err_ok ? state_ready : state_idle) << r.what;
    }
}

TEST(EngineControl, SetJobKeepsNamesSortsAndDropsDuplicates) {
    kdengine e;
    // The s suffix keeps the embedded NULs inside the string, where a plain literal would end the
    // text at the first one; the separator is a single NUL.
    ASSERT_EQ(e.set_job(u"/t/b \0/t//a\0/t/b \0\0 \0/t/B"s, files_job(), corvo::wstring(1, u'\0')), err_ok);
    // Traced: the entries are "/t/b ", "/t//a", "/t/b ", an empty one, a blank one and "/t/B". The
    // empty and blank entries go, the doubled slash collapses, the trailing space stays part of
    // the name, the repeated "/t/b " is dropped, and byte order puts "B" (0x42) before "a" (0x61).
    EXPECT_EQ(kdengine_test_peer(e).path_bytes(), (std::vector<std::string>{"/t/B", "/t/a", "/t/b "}));
    // The location is the common root of the kept paths, ending in the slash they share.
    EXPECT_EQ(e.location(), u"/t/");
    EXPECT_EQ(e.job_type(), job_wipe_files);
    // A ready engine refuses a second set_job; reset clears the paths and returns it to idle,
    // after which a new job is taken.
    EXPECT_EQ(e.set_job(u"/x", files_job(), u"|"), err_invalid_state);
    e.reset();
    EXPECT_EQ(e.state(), state_idle);
    EXPECT_TRUE(kdengine_test_peer(e).path_bytes().empty());
    EXPECT_EQ(e.set_job(u"/x", files_job(), u"|"), err_ok);
}

TEST(EngineControl, CommonRoot) {
    struct row {
        corvo::wstring_list paths;
        corvo::wstring root;
    } rows[] = {
        {{}, u""},
        {{u"/a/b.txt"}, u"/a/b.txt"},
        {{u"/a/b.txt", u"/a/c.txt"}, u"/a/"},
        {{u"/a/bc", u"/a/bd/e"}, u"/a/"},
        {{u"/x", u"/y"}, u"/"},
        {{u"x", u"y"}, u""},
        {{u"/data/A", u"/data/a"}, u"/data/"},
    };
    // The root ends at the last slash every path shares: "/a/bc" and "/a/bd/e" give "/a/", not
    // "/a/b"; one path is its own root; relative paths with no shared slash give nothing; names
    // that differ only in case still differ.
    for (const auto& r : rows) EXPECT_EQ(kdengine::common_root(r.paths), r.root);
}

TEST(EngineControl, ThrottleIsClamped) {
    kdengine e;
    // Values above 100 become 100 and negatives become 0; 0, 37 and 100 are kept as given.
    for (auto [in, out] : {std::pair{150, 100}, {-5, 0}, {37, 37}, {0, 0}, {100, 100}}) {
        e.set_throttle(in);
        EXPECT_EQ(e.throttle(), out);
    }
    e.set_throttle(20);
    e.reset();
    EXPECT_EQ(e.throttle(), 20) << "a new job keeps the throttle";
}

// The scheme and the trash option are accepted while idle, ready and waiting, and refused once the
// wipe runs; the change made while waiting is the one the wipe uses, as the single pass and the
// log line show.
TEST(EngineControl, SchemeAndTrashChangeOnlyUntilTheWipeStarts) {
    temp_dir t;
    write_text(t / "f", std::string(1000, 'k'));
    kdengine e;
    EXPECT_TRUE(e.set_scheme(scheme_zero));  // state 0
    ASSERT_EQ(e.set_job(W(t / "f"), files_job(), u"|"), err_ok);
    EXPECT_TRUE(e.set_scheme(scheme_gost));  // state 1
    ASSERT_EQ(e.start_analysis(), err_ok);
    ASSERT_TRUE(wait_state(e, state_waiting));
    EXPECT_TRUE(e.set_scheme(scheme_zero));  // state 3: the wipe will use it
    EXPECT_TRUE(e.set_empty_trash(true));
    job_status s;
    e.progress(s);
    EXPECT_EQ(s.passes, 1);

    gate g;
    // The gate holds the worker at its first published status in the wiping state until release,
    // so the refusals below are checked while the wipe is known to be running.
    g.attach(e, [](const job_status& st) { return st.state == state_wiping; });
    ASSERT_EQ(e.confirm_start(), err_ok);
    EXPECT_EQ(e.state(), state_wiping);
    ASSERT_TRUE(g.wait_reached());
    EXPECT_FALSE(e.set_scheme(scheme_gutmann));
    EXPECT_FALSE(e.set_empty_trash(false));
    g.release();
    ASSERT_TRUE(wait_final(e));
    corvo::wstring_list lines;
    e.take_log(lines, true);
    EXPECT_TRUE(has_line(lines, u"Overwrite Scheme: Zero Overwrite (1 pass)"));
    e.progress(s);
    EXPECT_EQ(s.passes, 1);
}

// The gate holds the worker inside the analysis, so a confirm and a second start are tried while
// it runs; once it waits, confirm is taken only once.
TEST(EngineControl, StateRulesOfStartAndConfirm) {
    temp_dir t;
    write_text(t / "f", "x");
    kdengine e;
    ASSERT_EQ(e.set_job(W(t / "f"), files_job(), u"|"), err_ok);
    gate g;
    g.attach(e, [](const job_status& st) { return st.state == state_analysing; });
    ASSERT_EQ(e.start_analysis(), err_ok);
    ASSERT_TRUE(g.wait_reached());
    EXPECT_EQ(e.state(), state_analysing);
    EXPECT_EQ(e.confirm_start(), err_invalid_state) << "not while analysing";
    EXPECT_EQ(e.start_analysis(), err_invalid_state);
    g.release();
    ASSERT_TRUE(wait_state(e, state_waiting));
    EXPECT_EQ(e.confirm_start(), err_ok);
    EXPECT_EQ(e.confirm_start(), err_invalid_state);
    ASSERT_TRUE(wait_final(e));
    EXPECT_EQ(e.state(), state_finished);
    EXPECT_EQ(e.abort(), err_ok);  // a late abort changes no final state
    EXPECT_EQ(e.state(), state_finished);
    EXPECT_EQ(e.start_analysis(), err_invalid_state);
}

TEST(EngineControl, AbortOfAJobThatIsOnlySetChangesNothing) {
    kdengine e;
    ASSERT_EQ(e.set_job(u"/nowhere", files_job(), u"|"), err_ok);
    // No analysis and no worker were started: abort is refused and the job stays ready.
    EXPECT_EQ(e.abort(), err_invalid_state);
    EXPECT_EQ(e.state(), state_ready);
}

TEST(EngineControl, ProgressTotalWork) {
    temp_dir t;
    write_text(t / "f", std::string(1000, 'a'));
    // Finished: total work equals bytes done.
    {
        kdengine e;
        job_options o = files_job();
        // Three passes over 1000 bytes: 3000 bytes written.
        o.scheme = scheme_dod_e;
        run_files_job(e, {t / "f"}, o);
        job_status s;
        EXPECT_EQ(e.progress(s), state_finished);
        EXPECT_EQ(s.bytes_done, 3000u);
        EXPECT_EQ(s.total_work, 3000u);
        EXPECT_EQ(s.passes, 3);
        EXPECT_EQ(s.removed, 1);
        EXPECT_EQ(s.wiped, 1);
        EXPECT_GT(s.end_time, 0u);
        EXPECT_GE(s.end_time, s.start_time);
    }
    // Finished with warnings and bytes below the estimate: the estimate stays.
    write_text(t / "f", std::string(1000, 'a'));
    write_text(t / "g", std::string(500, 'g'));
    {
        kdengine e;
        ASSERT_EQ(e.set_job(W(t / "f") + u"|" + W(t / "g"), files_job(), u"|"), err_ok);
        ASSERT_EQ(e.start_analysis(), err_ok);
        ASSERT_TRUE(wait_state(e, state_waiting));
        // Swapped after the analysis: the wipe refuses the new file.
        replace_file(t / "f", std::string(1000, 'n'));
        ASSERT_EQ(e.confirm_start(), err_ok);
        ASSERT_TRUE(wait_final(e));
        job_status s;
        EXPECT_EQ(e.progress(s), state_finished_warnings);
        // Only g's 500 bytes are written in one default pass, yet total_work keeps the analysis
        // estimate of 1000 + 500 = 1500.
        EXPECT_EQ(s.bytes_done, 500u);
        EXPECT_EQ(s.total_work, 1500u);
        EXPECT_EQ(read_text(t / "f"), std::string(1000, 'n'));
        EXPECT_FALSE(exists_nofollow(t / "g"));
    }
}

TEST(EngineControl, RatesAreClampedToThirtyTwoBits) {
    struct row {
        std::uint64_t bytes_per_second;
        std::int32_t rate;
    } rows[] = {
        {1000000, 1000000},
        {2147483647ull, 2147483647},
        {4ull << 30, 2147483647},  // 4 GiB/s would wrap to a negative 32-bit number
        {64ull << 30, 2147483647},
    };
    for (const auto& r : rows) {
        atomic_clock clock;
        corvo::scoped_clock use(clock);
        kdengine e;
        ASSERT_EQ(e.set_job(u"/x", files_job(), u"|"), err_ok);
        kdengine_test_peer peer(e);
        job& j = peer.job_record();  // no worker: the test plays it
        j.live.state = state_wiping;
        // A size of 2^50 bytes keeps the job far from done, so time_left has a figure to compute.
        j.live.approximate_size = 1ull << 50;
        peer.publish_status();
        job_status s;
        e.progress(s);
        // After a first publication and a progress read at zero bytes, 8000 ms pass and eight
        // seconds' worth of bytes are published, so both rates should equal bytes_per_second; 4
        // GiB/s is 4294967296, above 2147483647, and must be held at that limit.
        clock.advance(8000);
        j.live.bytes_done = r.bytes_per_second * 8;
        peer.publish_status();
        EXPECT_EQ(e.progress(s), state_wiping);
        EXPECT_EQ(s.current_rate, r.rate) << r.bytes_per_second;
        EXPECT_EQ(s.average_rate, r.rate) << r.bytes_per_second;
        EXPECT_GE(s.time_left, 0);
    }
}

TEST(EngineControl, AbortingStaysUntilTheWorkerReachesItsFinalState) {
    kdengine e;
    ASSERT_EQ(e.set_job(u"/x", files_job(), u"|"), err_ok);
    kdengine_test_peer peer(e);
    job& j = peer.job_record();  // no worker: the test plays it
    j.live.state = state_waiting;
    peer.publish_status();
    // No worker here, so the abort is refused, but the waiting job is marked
    // aborting.
    EXPECT_EQ(e.abort(), err_invalid_state);
    EXPECT_EQ(e.state(), state_aborting);
    // Ordinary states published after the abort do not replace aborting, while the bytes they
    // carry still reach the status; only the final state published below does.
    for (job_state ordinary : {state_wiping, state_removing, state_waiting}) {
        j.live.state = ordinary;
        j.live.bytes_done += 10;
        peer.publish_status();
        job_status s;
        EXPECT_EQ(e.progress(s), state_aborting) << to_number(ordinary);
        EXPECT_EQ(s.bytes_done, j.live.bytes_done) << "the rest of the record is published";
    }
    j.live.state = state_aborted;
    peer.publish_status();
    EXPECT_EQ(e.state(), state_aborted);
}

TEST(EngineControl, AWorkerThatCannotBeMadeLeavesTheJobReadyAndSaysSo) {
    // A child that may make no further thread: as root it first becomes an
    // ordinary user, since root is not held to the limit.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // In the child only _exit is used, so the copy of the test process never runs the exit
    // handlers it inherited; the exit code tells the parent which step failed.
    if (child == 0) {
        // The group is changed first, while the process still has the right to change it; after
        // setuid that right is gone.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        const rlimit none{0, 0};
        // With RLIMIT_NPROC at zero the process may create no further thread, so the engine's
        // worker cannot start.
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(11);
        kdengine e;
        if (e.set_job(u"/x", files_job(), u"|") != err_ok) ::_exit(12);
        // Both ways of starting: neither may leave a job that waits for a
        // worker that never came.
        if (e.start_analysis() != err_failed) ::_exit(13);
        if (e.state() != state_ready) ::_exit(14);
        if (e.confirm_start() != err_failed) ::_exit(15);
        if (e.state() != state_ready) ::_exit(16);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10-12: the child could not be set up; 13-16: see the steps above";
}
