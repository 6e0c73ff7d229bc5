// The tick's phase that refuses the most: where a second's refill falls
// against the trace's bursts decides what they find in the bucket, and the
// plug-in's tick keeps whatever phase its start gave it. Each phase tried
// is one replay, so the phases tried are bounded: every millisecond for a
// short trace; for a longer one every 100 ms, then every 10 ms within 50 ms
// of the worst of those, then every millisecond within 5 ms of the worst so
// far (30 phases).
#ifndef TBCTL_REPLAY_PHASE_H
#define TBCTL_REPLAY_PHASE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "replay_run.h"

// Takes up to which every millisecond's phase is tried (a thousand replays).
constexpr int64_t PHASE_EVERY_MS_TAKES = 20000;

// The takes refused in each bucket with the tick `phase_ms` past the second.
using phase_refusals = std::function<bool(int phase_ms, int64_t (&refused)[REPLAY_BUCKETS], std::string* problem)>;

struct phase_tried {
    int phase_ms = 0;
    int64_t refused[REPLAY_BUCKETS] = {};
};

struct phase_choice {
    int phase_ms = 0;
    bool given = false;      // fixed by --phase, not searched
    bool every_ms = false;   // every millisecond was tried
    std::vector<phase_tried> tried;  // in the order tried
};

// The phase at which both buckets together refuse the most takes (the
// earliest of equals), among those the rule above tries for `takes` takes.
bool replay_worst_phase(int64_t takes, const phase_refusals& refusals, phase_choice* choice, std::string* problem);

// How the phase was chosen, for a person: "437 ms past each second, the one
// that refuses the most of 30 tried (...)".
std::string phase_choice_text(const phase_choice& choice);

#endif
