// Whether a module of the liveness registry still beats: the one judgement
// of every program that watches the registry (the dev host, tbctl alive and
// the tests), so that no two of them ever disagree about a record.
#ifndef AGENT_FILES_AGENT_LIVENESS_JUDGEMENT_H
#define AGENT_FILES_AGENT_LIVENESS_JUDGEMENT_H

#include <cstdint>

#include "agent_liveness_record.h"
#include "os_process.h"

// The test-only time scale (see agent_timer_scale.h), by which a heartbeat
// comes that many times as often.
int64_t liveness_time_scale();

// How far a last update may lie after the reader's now and still count as
// a beat. Writer and reader share this machine's wall clock, so a record
// can only be ahead when the clock was set back after the beat: the steps
// of a clock synchronised at start-up or after a pause stay within this;
// a record further ahead tells nothing of when the module last beat. It is
// real time, whatever the test-only scale.
constexpr int64_t LIVENESS_CLOCK_STEP_ALLOWANCE_MS = 5000;

enum class liveness_state {
    alive,     // its process runs and it beat within its budget
    silent,    // no beat for longer than its budget
    gone,      // the process that registered it has ended
    unknown,   // within its budget, but whether its process runs cannot be told
    bad_time,  // its last update lies further in the future than the allowance
};

struct liveness_verdict {
    int64_t budget_ms;  // timeout_s in ms divided by the time scale, rounded down
    int64_t silent_ms;  // since the last update; below 0 when it is stamped after now
    liveness_state state;
};

// The verdict on `record` at `now_ms` (on wall_clock_ms's clock) under the
// time scale `scale`, given what became of the record's process (`process`,
// as process_state_of tells it); a scale below 1 counts as 1. A record
// stamped too far ahead is bad whatever else holds; then a record of an
// ended process is gone, however recent its beat; then one silent past its
// budget (a module is alive exactly at its budget) is silent. Only a record
// whose process is known to run is alive.
liveness_verdict liveness_judge(const liveness_record& record, int64_t now_ms, int64_t scale,
                                process_state process);

#endif
