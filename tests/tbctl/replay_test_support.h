// Small traces written in a test: takes as (seconds, bucket, tokens), run
// through replay_run as the command runs them.
#ifndef TESTS_TBCTL_REPLAY_TEST_SUPPORT_H
#define TESTS_TBCTL_REPLAY_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "replay_phase.h"
#include "replay_run.h"

struct hand_take {
    double seconds;
    int bucket;
    int tokens;
};

// The takes as records, numbered from line 1; times to the microsecond.
std::vector<take_record> records_of(const std::vector<hand_take>& takes);

replay_settings settings_of(int capacity0, int refill0, int capacity1, int refill1);

// One replay of `takes`; `seconds` gets each second when given.
replay_result replay_records(const std::vector<take_record>& takes, const replay_settings& settings,
                             int phase_ms = 0, replay_start start = replay_start::empty,
                             std::vector<replay_second>* seconds = nullptr);

// The phase search (replay_phase.h) over replays of `takes`.
phase_choice worst_phase_of(const std::vector<take_record>& takes, const replay_settings& settings);

#endif
