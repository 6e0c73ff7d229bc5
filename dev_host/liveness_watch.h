// The dev host's view of the agent's liveness registry: a line per module
// with its last beat, and a watchdog that warns once when a module has been
// silent longer than its budget.
//
// Each module is judged as tbctl alive judges it (liveness_judge). With the
// event loop's test-only CL_EV_TIMER_SCALE set, the heartbeat runs that many
// times faster and the budget is judged divided by the scale; the times
// shown are on the scaled clock, real elapsed time multiplied by the scale,
// so that they read against the registered number of seconds.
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
