// The dev host's view of the agent's liveness registry: a line per module
// with its last beat, and a watchdog that warns once when a module has been
// silent longer than its budget.
//
// With the event loop's test-only CL_EV_TIMER_SCALE set, the heartbeat runs
// that many times faster, so the times shown and judged are on that clock:
// real elapsed time multiplied by the scale (the budget is the registered
// number of seconds, as always).
#ifndef DEV_HOST_LIVENESS_WATCH_H
#define DEV_HOST_LIVENESS_WATCH_H

#include <cstdint>
#include <string>

// Prints, each line beginning with `prefix`, one "liveness: ..." line per
// module of the registry file at `path` (or why there is none), and a
// "watchdog: ..." line for each module that has just turned silent or has
// just beaten again since it was reported silent.
void liveness_watch_report(const std::string& prefix, const std::string& path, int64_t now_ms,
                           int64_t scale);

#endif
