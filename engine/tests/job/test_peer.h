#pragma once
// The tests' one look inside the engine: its job record, the worker's own
// operations (driven on the test thread while no worker runs) and the seams
// of the worker's sleep and of every publication.
#include <engine/kdengine.h>

#include "engine_body.h"

#include <functional>
#include <string>
#include <vector>

namespace kdura {

class kdengine_test_peer {
public:
    explicit kdengine_test_peer(kdengine& e) : b_(*e.body_) {}

    // The worker's interruptible sleep (throttle, pause, the wait for the
    // start, the pause before a folder is removed). Set it while no worker runs.
    void set_sleeper(std::function<void(std::uint32_t ms)> s) { b_.sleeper = std::move(s); }
    // Called on the worker after every publication, with the published
    // record, outside the engine's lock. Set it while no worker runs.
    void set_publish_observer(std::function<void(const job_status&)> o) { b_.publish_observer = std::move(o); }

    job& job_record() { return *b_.record; }
    // The job paths in file-system bytes, in the engine's order.
    std::vector<std::string> path_bytes() const {
        std::vector<std::string> out;
        for (const auto& p : b_.paths) out.push_back(p.bytes);
        return out;
    }

    void publish_status() { b_.publish_status(); }
    wipe_result drive_poller(kdpoller& poller) { return b_.drive_poller(poller); }
    void append_log(const corvo::wstring& line, bool blank_after) { b_.append_log(line, blank_after); }
    void log_warning(const corvo::wstring& text, const corvo::wstring& path) { b_.log_warning(text, path); }
    void log_error(const wipe_result& failure, const corvo::wstring& path, const corvo::wstring& detail) {
        b_.log_error(failure, path, detail);
    }
    void log_totals(const job_status& status, bool modified) { b_.log_totals(status, modified); }

private:
    kdengine::body& b_;
};

}  // namespace kdura
