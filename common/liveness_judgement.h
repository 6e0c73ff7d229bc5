// Whether a module of the liveness registry still beats: the one judgement
// of every program that watches the registry (the dev host, tbctl alive and
// the tests), so that no two of them ever disagree about a record.
#ifndef COMMON_LIVENESS_JUDGEMENT_H
#define COMMON_LIVENESS_JUDGEMENT_H

#include <cstdint>

#include "liveness_file.h"

// Test-only: the setting of our event loop stand-in (cl_ev) that makes its
// timers that many times faster (see cl_ev.h). A heartbeat then comes that
// many times as often, so it is judged against the budget divided by the
// same number. The agent's own event loop knows no such setting.
constexpr const char* LIVENESS_TIME_SCALE_SETTING = "CL_EV_TIMER_SCALE";

// The test-only time scale from LIVENESS_TIME_SCALE_SETTING; 1 when unset or
// not a whole number of at least 1.
int64_t liveness_time_scale();

struct liveness_verdict {
    int64_t budget_ms;  // timeout_s in ms divided by the time scale, rounded down
    int64_t silent_ms;  // since the last update; below 0 when it is stamped after now
    bool silent;        // silent_ms is past budget_ms
};

// The verdict on `record` at `now_ms` (on liveness_now_ms's clock) under the
// time scale `scale`; a scale below 1 counts as 1. Silent only when more
// than the budget has passed: a module is alive exactly at its budget, and
// alive when its last update is stamped later than `now_ms`.
liveness_verdict liveness_judge(const liveness_record& record, int64_t now_ms, int64_t scale);

#endif
