// One replay: the takes of a trace run through the plug-in's own bucket
// table (token_bucket/bucket_table.cpp, built into tbctl), with the
// plug-in's own refill tick called by a simulated clock, once a simulated
// second. The table is the process's one table, so replays run one after
// another; each starts by setting the table's settings and counts through
// the table's own functions.
//
// The clock: the run begins, as the plug-in's buckets become active, at the
// latest tick time at or before the first take; ticks fall `phase` past
// each whole second of the trace's clock (for UTC times, of UTC), the first
// one a second after the run began, and a tick comes before the takes of
// its own instant.
#ifndef TBCTL_REPLAY_RUN_H
#define TBCTL_REPLAY_RUN_H

#include <cstdint>
#include <functional>
#include <string>

#include "trace_reader.h"

constexpr int REPLAY_BUCKETS = 2;

struct replay_bucket_setting {
    int32_t capacity = 0;
    int32_t refill = 0;
    bool operator==(const replay_bucket_setting&) const = default;
};

struct replay_settings {
    replay_bucket_setting bucket[REPLAY_BUCKETS];
};

enum class replay_start {
    empty,  // as the plug-in's buckets start: 0 tokens until the first tick
    full,   // at their capacity, for a trace taken in the middle of a run
};

struct replay_config {
    replay_settings settings;
    int64_t phase_ns = 0;  // from 0 to a second
    replay_start start = replay_start::empty;
    bool detail = false;   // every figure of each second; without it only its refusals
};

// Consecutive refused takes of one bucket.
struct refusal_run {
    int64_t takes = 0;
    int64_t start_ns = 0;
    int64_t start_line = 0;
    int64_t end_ns = 0;
};

// What one bucket did over the whole replay. Takes of 0 tokens and of a
// negative count are apart: the plug-in answers them 0 and -102 without
// touching the bucket.
struct bucket_tally {
    int64_t asked = 0;  // takes of 1 token or more
    int64_t granted = 0;
    int64_t refused = 0;
    int64_t tokens_asked = 0;
    int64_t tokens_granted = 0;
    int64_t tokens_refused = 0;
    int32_t smallest_take = 0;  // of the takes asked
    int32_t largest_take = 0;
    int64_t zero_takes = 0;
    int64_t negative_takes = 0;
    // Answers the plug-in's table should never give (a take answered with
    // another count, an error for a valid take): a fault, counted.
    int64_t odd_answers = 0;
    int32_t odd_answer = 0;
    int64_t odd_line = 0;
    bool any_refused = false;
    int64_t first_refusal_ns = 0;
    int64_t first_refusal_line = 0;
    refusal_run longest;
    refusal_run current;
    int64_t refused_seconds = 0;  // simulated seconds in which it refused a take
};

// One bucket over one simulated second.
struct second_figures {
    int64_t asked = 0;
    int64_t granted = 0;
    int64_t refused = 0;
    int32_t tokens_at_tick = 0;  // the count once the tick that opened the second was done
    int32_t tokens_min = 0;
    int32_t tokens_max = 0;
};

// One simulated second: from a tick to the next (second 0 from the run's
// beginning to the first tick).
struct replay_second {
    int64_t index = 0;
    int64_t start_ns = 0;
    second_figures bucket[REPLAY_BUCKETS];
};

using second_consumer = std::function<void(const replay_second& second)>;

struct replay_result {
    bucket_tally bucket[REPLAY_BUCKETS];
    int64_t begin_ns = 0;  // when the run began
    int64_t seconds = 0;   // simulated seconds, up to the last take's
    int64_t ticks = 0;     // refill ticks run
    bool ticks_stopped = false;  // the plug-in armed no next tick
};

// Runs the takes that `feed` hands on (all of one trace, in order) under
// `config`; each second goes to `seconds` as it ends, when given (without
// `config.detail` with only its refusals, and a second without takes after
// one whose tick changed nothing may be passed over). False, with why in
// *problem, when `feed` fails.
using take_feed = std::function<bool(const take_batch_consumer& consume, std::string* problem)>;
bool replay_run(const replay_config& config, const take_feed& feed, const second_consumer* seconds,
                replay_result* result, std::string* problem);

// The settings and count of each bucket as the table holds them now, for tests.
replay_settings replay_table_settings();
int32_t replay_table_count(int bucket);

#endif
