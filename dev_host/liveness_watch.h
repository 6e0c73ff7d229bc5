// The dev host's view of the agent's liveness registry: a line per module
// with its last beat, and a watchdog that warns once when a module stops
// being alive: silent longer than its budget, gone with its process, of a
// process that cannot be asked about, or stamped in the future.
//
// Each module is judged as tbctl alive judges it (liveness_judge). With the
// event loop's test-only CL_EV_TIMER_SCALE set, the heartbeat runs that many
// times faster and the budget is judged divided by the scale; the times
// shown are on the scaled clock, real elapsed time multiplied by the scale,
// so that they read against the registered number of seconds. How far a
// record lies in the future is real time, as the clock's allowance is.
#ifndef DEV_HOST_LIVENESS_WATCH_H
#define DEV_HOST_LIVENESS_WATCH_H

#include <cstdint>
#include <string>

#include "os_process.h"

// Prints, each line beginning with `prefix`, one "liveness: ..." line per
// module of the registry file at `path` (or why there is none), and a
// "watchdog: ..." line for each module that has just stopped being alive,
// or has changed from one way of not being alive to another, or has just
// beaten again since it was reported. `ask` tells whether a record's
// process runs.
void liveness_watch_report(const std::string& prefix, const std::string& path, int64_t now_ms,
                           int64_t scale, process_query ask = process_state_since);

#endif
