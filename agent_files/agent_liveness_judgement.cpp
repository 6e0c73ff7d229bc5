#include "agent_liveness_judgement.h"

#include "agent_timer_scale.h"

int64_t liveness_time_scale() { return timer_scale_setting(); }

liveness_verdict liveness_judge(const liveness_record& record, int64_t now_ms, int64_t scale,
                                process_state process) {
    if (scale < 1) scale = 1;
    liveness_verdict verdict{};
    verdict.budget_ms = static_cast<int64_t>(record.timeout_s) * 1000 / scale;
    verdict.silent_ms = now_ms - record.last_update_ms;
    if (verdict.silent_ms < -LIVENESS_CLOCK_STEP_ALLOWANCE_MS) verdict.state = liveness_state::bad_time;
    else if (process == process_state::ended) verdict.state = liveness_state::gone;
    else if (verdict.silent_ms > verdict.budget_ms) verdict.state = liveness_state::silent;
    else if (process == process_state::unknown) verdict.state = liveness_state::unknown;
    else verdict.state = liveness_state::alive;
    return verdict;
}
