#pragma once
// The wipe engine as the job panel sees it: one object reused for every job.
// Its public operations set up a job, start the analysis, confirm the start,
// pause, resume, throttle and abort, and read the state, the status snapshot
// and the job log. The work runs on the worker thread (run()).
#include <engine/job.h>
#include <engine/kdthread.h>
#include <engine/vocabulary.h>

#include <kdbase/wstring.h>

#include <boost/thread/shared_mutex.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace yrt {
class rate_monitor;
}

namespace kdura {

class kdpoller;

class kdengine : public kdthread {
public:
    kdengine();
    ~kdengine() override;

    void reset() override;
    wipe_error abort() override;

    // Paths separated by separator (the panel passes NUL-separated paths and
    // a NUL separator). 2 when a job is set, 4 for no type, no path or no
    // separator.
    wipe_error set_job(const corvo::wstring& paths, const job_options& options,
                       const corvo::wstring& separator);
    wipe_error start_analysis();
    wipe_error confirm_start();

    job_state state();
    // The snapshot with the derived fields (passes, total work, rates, time left).
    job_state progress(job_status& out);
    // The pending log lines; with take they are handed over and emptied.
    void take_log(corvo::wstring_list& out, bool take);
    std::int32_t throttle();
    void set_throttle(std::int32_t percent);
    bool set_scheme(wipe_scheme scheme);
    bool set_empty_trash(bool on);
    // Fixed while a job is set, so read without the lock.
    kdura::job_type job_type() const { return options_.type; }
    corvo::wstring location() const { return location_; }
    const corvo::wstring_list& paths() const { return paths_; }

    // The longest common leading text of the paths cut back after its last
    // separator; one path is its own location.
    static corvo::wstring common_root(const corvo::wstring_list& paths);

    // Test seam: the interruptible sleep of the worker (throttle, pause, the
    // wait for the start, the pause before a folder is removed). Set it only
    // while no worker runs.
    using sleeper = std::function<void(std::uint32_t ms)>;
    void set_sleeper_for_testing(sleeper s);
    // Test seam: called on the worker after every publication, with the
    // published record, outside the engine's lock.
    using observer = std::function<void(const job_status&)>;
    void set_publish_observer_for_testing(observer o);

    // ---- the worker's operations (public so that tests can drive them) ----
    bool checkpoint();
    void publish_status();
    wipe_error drive_poller(kdpoller& poller);
    kdura::job_state final_state(bool count_successes);
    bool analyze_paths(const corvo::wstring_list& job_paths);
    void remove_paths();

    // ---- the job log ----
    void append_log(const corvo::wstring& line, bool blank_after);
    void log_warning(const corvo::wstring& text, const corvo::wstring& path);
    void log_error(wipe_error code, const corvo::wstring& path, const corvo::wstring& detail);
    void log_analysis_summary(const job_status& status);
    void log_totals(const job_status& status, bool modified);

    job& job_record() { return *job_; }

protected:
    void run() override;

private:
    void reset_job();
    void sleep_ms(std::uint32_t ms);
    wipe_error wipe_file(std::size_t index, wipe_scheme scheme, bool remove);
    wipe_error clean_volume(const corvo::wstring& path, wipe_scheme scheme);
    wipe_error remove_item(std::size_t index);
    void wipe_items(wipe_scheme scheme, bool empty_trash);
    void finish_job();

    job_options options_;
    corvo::wstring_list paths_;
    corvo::wstring location_;
    std::unique_ptr<yrt::rate_monitor> rates_;
    corvo::wstring_list log_lines_;
    std::int32_t throttle_ = 100;
    job_status snapshot_;
    bool live_empty_trash_ = false;
    bool wait_for_start_ = false;
    bool shutting_down_ = false;
    wipe_scheme live_scheme_ = scheme_default;
    boost::shared_mutex lock_;
    std::unique_ptr<job> job_;
    // Worker-only timing.
    struct watches;
    std::unique_ptr<watches> watches_;
    sleeper sleeper_;
    observer observer_;
};

}  // namespace kdura
