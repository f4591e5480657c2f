// The engine's control interface, called from the controlling thread.
#include <engine/kdengine.h>

#include "engine_body.h"

#include <corvo/charset.h>
#include <corvo/clock.h>
#include <corvo/path.h>
#include <corvo/strings.h>

#include <boost/thread/locks.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace kdura {

namespace {

// reset_job passes this to rates.set_window, so each new job starts its rate estimate with the
// same window.
constexpr std::int32_t rate_window_ms = 7500;

bool only_blanks(const corvo::wstring& s) {
    // True when every character code is below 33, which covers the space and the control
    // characters. An empty string is also true.
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 33; });
}

// Rates above 2 GiB/s must not wrap to negative numbers.
std::int32_t clamp32(std::int64_t v) {
    // Example: a rate of 3,000,000,000 returns 2,147,483,647 rather than wrapping.
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

}  // namespace

kdengine::body::body(kdengine& engine) : owner(engine), record(std::make_unique<job>()) {}

// Returns the body to a state with no job: a fresh job record, an empty log and restarted
// stopwatches and rates. last_serial is left alone, so serials keep rising across jobs.
void kdengine::body::reset_job() {
    live_scheme = scheme_default;
    live_empty_trash = false;
    paths.clear();
    location.clear();
    serial = 0;
    log_lines.clear();
    snapshot.clear();
    options = job_options{};
    wait_for_start = false;
    record = std::make_unique<job>();
    publish_watch = yrt::stopwatch{};
    step_watch = yrt::stopwatch{};
    rates.reset();
    rates.set_window(rate_window_ms);
}

void kdengine::body::sleep_ms(std::uint32_t ms) {
    // When a sleeper function is installed, it receives the wait in place of the thread sleeping.
    if (sleeper)
        sleeper(ms);
    else
        boost::this_thread::sleep_for(boost::chrono::milliseconds(ms));
}

kdengine::kdengine() : body_(std::make_unique<body>(*this)) {
    body_->reset_job();
    // The throttle starts at 100, the top of the 0 to 100 range that set_throttle keeps.
    body_->throttle = 100;
}

kdengine::~kdengine() {
    {
        boost::unique_lock<boost::shared_mutex> guard(body_->lock);
        // The flag is set under the exclusive lock before kdthread::reset runs.
        body_->shutting_down = true;
    }
    kdthread::reset();
}

void kdengine::run() {
    body_->run();
}

void kdengine::reset() {
    kdthread::reset();
    body_->reset_job();
}

corvo::wstring kdengine::common_root(const corvo::wstring_list& paths) {
    if (paths.empty()) return {};
    if (paths.size() == 1) return paths.front();
    // Cuts the longest shared prefix back to its last '/', which is kept. Example: "/a/bc/x" and
    // "/a/bd/y" share "/a/b", which gives "/a/". A single path comes back whole; a prefix without
    // a slash gives empty text.
    std::size_t n = paths.front().size();
    for (const auto& p : paths) {
        std::size_t i = 0;
        while (i < n && i < p.size() && p[i] == paths.front()[i]) ++i;
        n = i;
    }
    const corvo::wstring shared = paths.front().substr(0, n);
    const auto slash = shared.find_last_of(u'/');
    return slash == corvo::wstring::npos ? corvo::wstring{} : shared.substr(0, slash + 1);
}

wipe_error kdengine::set_job(const corvo::wstring& text, const job_options& options, const corvo::wstring& separator) {
    body& b = *body_;
    {
        boost::shared_lock<boost::shared_mutex> guard(b.lock);
        // A new job is accepted only when no job type is set and the snapshot is idle.
        if (b.options.type != job_none || b.snapshot.state != state_idle) return err_invalid_state;
    }
    if (separator.empty() || options.type == job_none) return err_invalid_param;
    corvo::wstring_list pieces;
    corvo::split_string(pieces, text, false, separator);
    corvo::wstring_list list;
    // Names are kept as given: a name may begin or end with a blank.
    for (const auto& piece : pieces)
        if (!piece.empty() && !only_blanks(piece)) list.push_back(corvo::native_path(piece));
    if (list.empty()) return err_invalid_param;
    corvo::sort_strings(list);
    // Sorting puts equal paths side by side, so std::unique removes duplicates after native_path
    // conversion; "/a" given twice is kept once.
    list.erase(std::unique(list.begin(), list.end()), list.end());

    // The one conversion of the paths: from here on the engine works on
    // file-system bytes, and the log shows the client's own text.
    std::vector<job_path> paths;
    paths.reserve(list.size());
    for (auto& p : list) {
        job_path jp;
        try {
            jp.bytes = corvo::file_name_to_bytes(p);
        } catch (const std::invalid_argument&) {
            // No file has this name: the analysis reports it as not found.
        }
        jp.text = std::move(p);
        paths.push_back(std::move(jp));
    }
    corvo::wstring_list texts;
    for (const auto& p : paths) texts.push_back(p.text);

    b.options = options;
    b.paths = std::move(paths);
    b.location = common_root(texts);
    b.live_scheme = options.scheme;
    b.live_empty_trash = options.empty_recycle_bin;
    // Each accepted job takes the next serial, which the snapshot carries.
    b.serial = ++b.last_serial;
    {
        boost::unique_lock<boost::shared_mutex> guard(b.lock);
        b.snapshot.clear();
        b.snapshot.type = options.type;
        b.snapshot.state = state_ready;
        b.snapshot.serial = b.serial;
        b.wait_for_start = false;
    }
    return err_ok;
}

wipe_error kdengine::start_analysis() {
    if (is_running()) return err_invalid_state;
    {
        boost::unique_lock<boost::shared_mutex> guard(body_->lock);
        if (body_->snapshot.state != state_ready) return err_invalid_state;
        body_->snapshot.state = state_analysing;
        // wait_for_start stays set from here until confirm_start clears it.
        body_->wait_for_start = true;
    }
    return started_or_ready(start());
}

wipe_error kdengine::confirm_start() {
    // With a worker running, the only accepted move is from waiting to wiping. With none running,
    // confirm_start starts from ready as start_analysis does, but without waiting for
    // confirmation.
    if (is_running()) {
        boost::unique_lock<boost::shared_mutex> guard(body_->lock);
        if (body_->snapshot.state != state_waiting) return err_invalid_state;
        body_->snapshot.state = state_wiping;
        body_->wait_for_start = false;
        return err_ok;
    }
    {
        boost::unique_lock<boost::shared_mutex> guard(body_->lock);
        if (body_->snapshot.state != state_ready) return err_invalid_state;
        body_->snapshot.state = state_analysing;
        body_->wait_for_start = false;
    }
    return started_or_ready(start());
}

wipe_error kdengine::started_or_ready(wipe_error started) {
    // Without a worker nothing would ever leave the analysing state: the job
    // is ready again, to be started once more or reset.
    if (started != err_ok) {
        boost::unique_lock<boost::shared_mutex> guard(body_->lock);
        body_->snapshot.state = state_ready;
    }
    return started;
}

wipe_error kdengine::abort() {
    {
        boost::unique_lock<boost::shared_mutex> guard(body_->lock);
        job_state& s = body_->snapshot.state;
        // A final state stays: the worker has published its last word. The
        // waiting state also goes through 6, so that the final state appears
        // only once the totals and the verdict are in the log.
        if (!is_final_state(s) && (s == state_waiting || is_running())) s = state_aborting;
    }
    return kdthread::abort();
}

job_state kdengine::state() {
    boost::shared_lock<boost::shared_mutex> guard(body_->lock);
    return body_->snapshot.state;
}

job_state kdengine::progress(job_status& out) {
    body& b = *body_;
    {
        boost::shared_lock<boost::shared_mutex> guard(b.lock);
        out = b.snapshot;
        out.passes = scheme_pass_count(b.live_scheme);
    }
    // Example: an approximate size of 1 GiB with a 3-pass scheme gives 3 GiB of work.
    out.total_work = out.approximate_size * static_cast<std::uint64_t>(out.passes);
    // total_work is lowered to bytes_done when the work done overshoots it, or when a finished job
    // did less. The done fraction then never exceeds 1, and a finished job always shows as
    // complete.
    if (out.bytes_done > out.total_work || (out.state == state_finished && out.total_work > out.bytes_done))
        out.total_work = out.bytes_done;
    // -1 means not available; the rates and time left are filled in only while wiping.
    out.time_left = -1;
    out.current_rate = -1;
    out.average_rate = -1;
    if (out.state == state_wiping) {
        const auto now = static_cast<std::int64_t>(corvo::monotonic_ms());
        // The estimator restarts whenever total_work changes, for example after set_scheme alters
        // the pass count.
        if (!b.rates.is_started() || b.rates.total() != out.total_work) b.rates.start(out.total_work, now);
        b.rates.set_paused(is_paused(), now);
        b.rates.sample(out.bytes_done, now);
        out.time_left = clamp32(b.rates.eta(true));
        out.current_rate = clamp32(b.rates.rate());
        out.average_rate = clamp32(b.rates.average_rate());
        // A current rate of zero while progress is nonzero is shown as the average rate.
        if (out.current_rate == 0 && out.progress) out.current_rate = out.average_rate;
    }
    return out.state;
}

void kdengine::take_log(corvo::wstring_list& out, bool take) {
    if (take) {
        boost::unique_lock<boost::shared_mutex> guard(body_->lock);
        // After the swap, clear empties the log, dropping whatever out held before; take false
        // copies the lines and leaves the log as it was.
        out.swap(body_->log_lines);
        body_->log_lines.clear();
    } else {
        boost::shared_lock<boost::shared_mutex> guard(body_->lock);
        out = body_->log_lines;
    }
}

std::int32_t kdengine::throttle() {
    boost::shared_lock<boost::shared_mutex> guard(body_->lock);
    return body_->throttle;
}

void kdengine::set_throttle(std::int32_t percent) {
    boost::unique_lock<boost::shared_mutex> guard(body_->lock);
    body_->throttle = std::clamp(percent, 0, 100);
}

bool kdengine::set_scheme(wipe_scheme scheme) {
    boost::unique_lock<boost::shared_mutex> guard(body_->lock);
    const job_state s = body_->snapshot.state;
    // Only states from idle through waiting, in enum order, accept the change. Both options and
    // live_scheme change, and progress reads live_scheme for the pass count.
    if (s < state_idle || s > state_waiting) return false;
    body_->options.scheme = scheme;
    body_->live_scheme = scheme;
    return true;
}

bool kdengine::set_empty_trash(bool on) {
    boost::unique_lock<boost::shared_mutex> guard(body_->lock);
    const job_state s = body_->snapshot.state;
    if (s < state_idle || s > state_waiting) return false;
    body_->options.empty_recycle_bin = on;
    body_->live_empty_trash = on;
    return true;
}

kdura::job_type kdengine::job_type() const {
    return body_->options.type;
}

corvo::wstring kdengine::location() const {
    return body_->location;
}

}  // namespace kdura
