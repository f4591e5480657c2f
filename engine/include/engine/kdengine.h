#pragma once
// The wipe engine as a client (the job panel) sees it: one object, reused for
// every job. It sets up a job, starts the analysis, confirms the start,
// pauses, resumes, throttles and aborts it, changes the scheme and the trash
// option until the wipe starts, and reads the state, the status snapshot and
// the job log. Every operation returns at once; the work runs on the
// engine's own worker thread. Results are job-vocabulary codes
// (vocabulary.h); nothing is thrown across this interface.
//
// Threads. One controlling thread (the GUI thread) makes every call below.
// None of them waits for the worker except reset() and the destructor, which
// abort it and join it. progress() also updates the engine's rate monitor, so
// it has that one caller; state(), progress() and take_log() only read what
// the worker published and are cheap enough for a 100 ms poll.
//
// A typical job: reset() (idle) -> set_job() (ready) -> start_analysis()
// (analysing) -> the worker waits (waiting) -> confirm_start() (wiping) -> the
// worker wipes, removes (removing) and ends finished, finished with warnings,
// failed or aborted -> the client reads the final state and the log ->
// reset() for the next job. confirm_start() when ready runs the job without
// the wait; abort() may come at any time.
#include <engine/kdthread.h>
#include <engine/vocabulary.h>

#include <kdbase/wstring.h>

#include <cstdint>
#include <memory>

namespace kdura {

class kdengine final : public kdthread {
public:
    kdengine();
    // Aborts and joins a running worker; its job writes no totals.
    ~kdengine() override;

    // ---- setting up a job ----

    // Aborts and joins a worker, then forgets the job: idle, empty log,
    // default options. The throttle stays.
    void reset() override;
    // Paths separated by separator (the panel passes NUL-separated paths and
    // a NUL separator); a piece of blanks only is no path. err_invalid_state
    // when a job is set, err_invalid_param for no type, no path or no
    // separator; err_ok and state ready otherwise, with a new job serial
    // number in the snapshot.
    wipe_error set_job(const corvo::wstring& paths, const job_options& options, const corvo::wstring& separator);
    // Ready -> analysing: the worker analyses, then waits for confirm_start.
    // err_failed, with the job still ready, when no worker thread could be
    // made (as for confirm_start).
    wipe_error start_analysis();
    // Waiting -> wiping (the waiting worker goes on), or ready -> analysing
    // without a wait.
    wipe_error confirm_start();

    // ---- controlling the job ----

    // Waiting becomes aborted, a running worker aborting until it stops at
    // its next interruption point and ends aborted. err_invalid_state without
    // a worker.
    wipe_error abort() override;
    // pause(), resume(), is_paused(), is_running(), is_aborted(): kdthread's.

    // Percent of full speed, 0 to 100 (clamped); the worker takes a new
    // value at its next publication.
    void set_throttle(std::int32_t percent);
    std::int32_t throttle();
    // From idle to waiting only (the wipe reads both once, when it starts);
    // false otherwise.
    bool set_scheme(wipe_scheme scheme);
    bool set_empty_trash(bool on);

    // ---- reading the job ----

    job_state state();
    // The published snapshot, with the derived fields filled (passes, total
    // work, time left and rates while wiping). Returns its state.
    job_state progress(job_status& out);
    // The job-log lines not yet taken; with take they are handed over and
    // emptied, without take they are copied.
    void take_log(corvo::wstring_list& out, bool take);
    // Fixed while a job is set (0: none).
    kdura::job_type job_type() const;
    // The common root of the job paths, for the log's "LOCATION: ".
    corvo::wstring location() const;

    // The longest common leading text of the paths cut back after its last
    // separator; one path is its own location.
    static corvo::wstring common_root(const corvo::wstring_list& paths);

private:
    friend class kdengine_test_peer;  // tests look inside through it
    struct body;

    void run() override;
    // The result of starting the worker; a failed start leaves the job ready.
    wipe_error started_or_ready(wipe_error started);

    std::unique_ptr<body> body_;
};

}  // namespace kdura
