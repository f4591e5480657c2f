#pragma once
// The engine's body, private to its source files (and to the test peer): the
// data behind the control interface and the worker's own operations.
//
// Locking: `lock` guards the log lines, the throttle, the snapshot, the live
// options and the flags below it. It is held for short reads and writes only,
// never across file-system work, a writer step or a sleep. The job options,
// paths, location and serial change only while no worker exists (set_job,
// reset), so the worker reads them without the lock; the job record, the
// stopwatches and the rate monitor each belong to one thread (the first two
// to the worker, the monitor to the caller of progress()).
#include <engine/kdengine.h>

#include "job.h"

#include <yrt/rate_monitor.h>
#include <yrt/stopwatch.h>

#include <boost/thread/shared_mutex.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kdura {

class kdpoller;
class kdcleaner;

// The job log's separator line: 45 '-'.
const corvo::wstring& log_separator();
// Local date and time text of milliseconds since 1970.
corvo::wstring log_time_text(std::uint64_t ms);

// One job path: the client's text, and its file-system bytes (empty when the
// text cannot name a file, such as a text with a NUL).
struct job_path {
    corvo::wstring text;
    std::string bytes;
};

struct kdengine::body {
    explicit body(kdengine& engine);

    kdengine& owner;

    // ---- fixed while a job is set ----
    job_options options;
    std::vector<job_path> paths;  // sorted by their UTF-16 units
    corvo::wstring location;
    std::uint64_t serial = 0;  // of the job set; 0 without one
    std::uint64_t last_serial = 0;

    // ---- guarded by lock ----
    corvo::wstring_list log_lines;
    std::int32_t throttle = 100;
    job_status snapshot;
    bool live_empty_trash = false;
    bool wait_for_start = false;
    bool shutting_down = false;
    wipe_scheme live_scheme = scheme_default;
    boost::shared_mutex lock;

    // ---- the caller of progress() ----
    yrt::rate_monitor rates;

    // ---- the worker ----
    std::unique_ptr<job> record;
    yrt::stopwatch publish_watch;  // time since the last publication
    yrt::stopwatch step_watch;     // time spent inside writer steps

    // ---- test seams, set only while no worker runs ----
    std::function<void(std::uint32_t ms)> sleeper;            // the worker's interruptible sleep
    std::function<void(const job_status&)> publish_observer;  // after every publication, outside the lock

    void reset_job();
    void sleep_ms(std::uint32_t ms);

    // ---- the worker's operations ----
    void run();
    void finish_job();
    // Interruption point, publication every 100 ms, pause; true when it published.
    bool checkpoint();
    void publish_status();
    wipe_error drive_poller(kdpoller& poller);
    job_state final_state(bool count_successes);
    bool analyze_paths();
    void wipe_items(wipe_scheme scheme, bool empty_trash);
    wipe_error wipe_file(std::size_t index, wipe_scheme scheme, bool remove, int& os_error);
    wipe_error clean_volume(const std::string& path, wipe_scheme scheme, int& os_error);
    // The fill folders of earlier cleans that the cleaner found, in the log.
    void report_leftovers(const kdcleaner& cleaner);
    wipe_error remove_item(std::size_t index, int& os_error);
    void remove_paths();

    // ---- the job log (each under the exclusive lock) ----
    void append_log(const corvo::wstring& line, bool blank_after);
    void log_warning(const corvo::wstring& text, const corvo::wstring& path);
    // With a system error number, its own text follows the code's text.
    void log_error(wipe_error code, const corvo::wstring& path, const corvo::wstring& detail, int os_error = 0);
    void log_analysis_summary(const job_status& status);
    void log_totals(const job_status& status, bool modified);
};

}  // namespace kdura
