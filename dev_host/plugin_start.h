// Whether the plug-in's start-up went through, as the host can tell it from
// outside: the plug-in's init returns at once and its worker runs the
// start-up stages on its own, telling nobody of a failure but its log.
//
// The start-up has gone through when the liveness registry holds the
// plug-in's module, registered by this very process (its id and start
// time): that is its last stage before its event loop. It has failed when
// the plug-in's own worker logged, since the watch began, the record of a
// stage that ends the worker (the IPC registration, the bucket locks, the
// keepalive resource or the liveness registration), or when the worker
// returned at all, which it does only at such a stage. The log is shared
// with every other process on the agent root, so only records of the
// worker's own thread count. Neither yet: it is still starting.
#ifndef DEV_HOST_PLUGIN_START_H
#define DEV_HOST_PLUGIN_START_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "agent_log_follower.h"

struct plugin_start_watch {
    std::string registry_path;
    int64_t pid = 0;      // the process the plug-in runs in
    int64_t started = 0;  // and its start time (os_process.h)
    log_tail log;
};

// The plug-in's worker thread, as the thread library that made it tells.
struct plugin_worker {
    bool known = false;   // it has started
    std::string thread;   // the thread id that its log records carry
    bool ended = false;   // its routine has returned
    uint32_t result = 0;  // and with this
};
using plugin_worker_query = std::function<plugin_worker()>;

// Begins watching, before the plug-in's init is called: the log's records
// from before then are not this start's.
void plugin_start_begin(plugin_start_watch* watch, const std::string& registry_path,
                        const std::string& log_path, int64_t pid, int64_t started);
// The same for the plug-in of this very process.
void plugin_start_begin_here(plugin_start_watch* watch, const std::string& registry_path,
                             const std::string& log_path);

enum class plugin_start_state { starting, started, failed };

// Looks again, asking `worker` of the worker once the log is read. On
// failed, the failing stage's record, or what is known instead, in *reason.
plugin_start_state plugin_start_check(plugin_start_watch* watch, const plugin_worker_query& worker,
                                      std::string* reason);

// How long a start-up may take before a host counts it as failed without a
// word (on a loaded machine or at Wine's first start it takes a few seconds
// at most; a failure the plug-in logs ends the wait at the next look), and
// how often a host looks.
constexpr std::chrono::seconds PLUGIN_START_BOUND{60};
constexpr std::chrono::milliseconds PLUGIN_START_POLL{50};

// Looks again every `poll`, asking the event library of this process's
// own worker, until the start-up has gone through or `stop`
// is set (true), or it has failed or not gone through within `bound`
// (false, with the reason in *reason, naming the log or the registry).
bool plugin_start_wait(plugin_start_watch* watch, std::chrono::milliseconds bound,
                       std::chrono::milliseconds poll, const std::atomic<bool>& stop, std::string* reason);

// Lets go of the log, which the watch holds open to follow its rotation.
void plugin_start_end(plugin_start_watch* watch);

#endif
