// Whether the plug-in's start-up went through, as the host can tell it from
// outside: the plug-in's init returns at once and its worker runs the
// start-up stages on its own, telling nobody of a failure but its log.
//
// The start-up has gone through when the liveness registry holds the
// plug-in's module, registered by this process: that is its last stage
// before its event loop. It has failed when the module's log gained, since
// the watch began, the record of a stage that ends the worker: the IPC
// registration, the bucket locks, the keepalive resource or the liveness
// registration. Neither yet: it is still starting.
#ifndef DEV_HOST_PLUGIN_START_H
#define DEV_HOST_PLUGIN_START_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "module_log.h"

struct plugin_start_watch {
    std::string registry_path;
    int64_t pid = 0;  // the process the plug-in runs in
    log_tail log;
};

// Begins watching, before the plug-in's init is called: the log's records
// from before then are not this start's.
void plugin_start_begin(plugin_start_watch* watch, const std::string& registry_path,
                        const std::string& log_path, int64_t pid);

enum class plugin_start_state { starting, started, failed };

// Looks again. On failed, the failing stage's record in *reason.
plugin_start_state plugin_start_check(plugin_start_watch* watch, std::string* reason);

// How long a start-up may take before a host counts it as failed without a
// word (on a loaded machine or at Wine's first start it takes a few seconds
// at most; a failure the plug-in logs ends the wait at the next look), and
// how often a host looks.
constexpr std::chrono::seconds PLUGIN_START_BOUND{60};
constexpr std::chrono::milliseconds PLUGIN_START_POLL{50};

// Looks again every `poll` until the start-up has gone through or `stop`
// is set (true), or it has failed or not gone through within `bound`
// (false, with the reason in *reason, naming the log or the registry).
bool plugin_start_wait(plugin_start_watch* watch, std::chrono::milliseconds bound,
                       std::chrono::milliseconds poll, const std::atomic<bool>& stop, std::string* reason);

// Lets go of the log, which the watch holds open to follow its rotation.
void plugin_start_end(plugin_start_watch* watch);

#endif
