// tbctl watch: a run-status sample of the buckets and the module's liveness
// about every interval, until Ctrl-C, a count of samples, or a reader that
// has gone; drawn in place on a terminal, one JSON line per sample
// elsewhere. An agent that does not answer is shown as gone and asked again
// at each interval; only its answers count in the figures, and only those
// of one agent process: when another answers, they begin afresh.
#ifndef TBCTL_WATCH_LOOP_H
#define TBCTL_WATCH_LOOP_H

#include <cstdint>
#include <functional>
#include <string>

#include "agent_reply.h"
#include "bucket_status.h"
#include "command_output.h"
#include "liveness_check.h"
#include "watch_view.h"
#include "watch_window.h"
#include "wire_client.h"

constexpr int WATCH_DEFAULT_INTERVAL_MS = 250;
constexpr int WATCH_MIN_INTERVAL_MS = 50;
constexpr int WATCH_MAX_INTERVAL_MS = 60'000;

struct watch_settings {
    report_context context;  // the endpoint, each exchange's timeout; json: lines even on a terminal
    int interval_ms = WATCH_DEFAULT_INTERVAL_MS;
    int64_t samples = 0;  // stop after that many; 0 for no end
    int take[BUCKET_TYPES] = {1, 1};  // by bucket type: "short" is fewer tokens than this
};

// What one run-status exchange gave.
struct watch_exchange {
    control_outcome outcome = control_outcome::no_agent;
    reply_answer answer;
    std::string detail;
};

// Why a wait for the next sample ended.
enum class watch_wake { due, stop, resized };

// The world the loop runs in, so that a test can drive it sample by sample.
struct watch_io {
    std::function<watch_exchange()> ask;
    std::function<liveness_outcome(int64_t wall_ms)> read_liveness;
    std::function<watch_clock::time_point()> steady_now;
    std::function<int64_t()> wall_ms;  // since the Unix epoch
    // Returns at `until`, or earlier once a stop is asked for or the
    // screen's size has changed.
    std::function<watch_wake(watch_clock::time_point until)> wait_until;
    std::function<bool()> stop_requested;
    // False when the output cannot take it (its reader has gone).
    std::function<bool(const std::string& text)> write;
    // A number in [0, 1), drawn afresh for each sample: where in its
    // interval the sample falls.
    std::function<double()> random_unit;
    std::function<watch_screen_size()> screen_size;  // on a screen
    bool screen = false;  // redraw in place, with escape codes
};

// Which process answers as the agent: the one that registered the module
// (its pid and start time in the liveness registry, which tell a new
// process under a reused pid); pid 0 while that is not known.
struct watch_agent_process {
    int64_t pid = 0;
    int64_t started = 0;
    bool known() const { return pid > 0; }
    bool operator==(const watch_agent_process&) const = default;
};
watch_agent_process watch_agent_process_of(const watch_module& module);

// Samples until a stop, the count of samples or a failed write (status 0),
// or a server of another user at the endpoint (status 3, its message in err).
command_output watch_run(const watch_settings& settings, const watch_io& io);

// watch_run on this process's terminal or pipe, its clocks, Ctrl-C and the
// liveness registry of `agent_root`, each sample one status_exchange; prints
// what it ends with and returns the exit status. A stop while an answer is
// pending ends the process at once, with status 0.
int watch_run_here(const watch_settings& settings, const std::string& agent_root);

#endif
