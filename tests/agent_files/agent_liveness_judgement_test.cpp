// The one judgement of a registry record that the dev host, tbctl alive and
// the tests all make: its edges at the budget, under the test-only time
// scale, for a record whose process has ended or cannot be asked about, and
// for a record stamped after the reader's now.
#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "agent_liveness_file.h"
#include "agent_liveness_judgement.h"
#include "agent_timer_scale.h"
#include "child_process.h"
#include "os_process.h"
#include "process_environment.h"

namespace {

struct judgement_case {
    const char* label;
    int timeout_s;
    int64_t silent_for_ms;  // now less the record's last update
    int64_t scale;
    process_state process;  // what became of the record's process
    int64_t budget_ms;
    liveness_state state;
};

void PrintTo(const judgement_case& c, std::ostream* out) { *out << c.label; }

class liveness_judgement : public ::testing::TestWithParam<judgement_case> {};

TEST_P(liveness_judgement, weighs_the_beat_against_the_scaled_budget_and_the_process) {
    const judgement_case& c = GetParam();
    const int64_t last = 1766440000000;
    const liveness_record record{"m", c.timeout_s, last, 1};
    const liveness_verdict verdict = liveness_judge(record, last + c.silent_for_ms, c.scale, c.process);
    EXPECT_EQ(verdict.state, c.state);
    EXPECT_EQ(verdict.budget_ms, c.budget_ms);
    EXPECT_EQ(verdict.silent_ms, c.silent_for_ms);
}

constexpr process_state RUNS = process_state::running;
constexpr process_state ENDED = process_state::ended;
constexpr process_state UNKNOWN = process_state::unknown;
constexpr liveness_state ALIVE = liveness_state::alive;
constexpr liveness_state SILENT = liveness_state::silent;
constexpr liveness_state GONE = liveness_state::gone;
constexpr liveness_state UNTOLD = liveness_state::unknown;
constexpr liveness_state BAD_TIME = liveness_state::bad_time;

const judgement_case JUDGEMENTS[] = {
    {"just_beaten", 180, 0, 1, RUNS, 180000, ALIVE},
    {"exactly_at_the_budget", 180, 180000, 1, RUNS, 180000, ALIVE},
    {"one_ms_past_the_budget", 180, 180001, 1, RUNS, 180000, SILENT},
    {"scaled_exactly_at_the_budget", 180, 180, 1000, RUNS, 180, ALIVE},
    {"scaled_one_ms_past_the_budget", 180, 181, 1000, RUNS, 180, SILENT},
    {"scaled_past_though_within_the_registered_budget", 180, 100000, 1000, RUNS, 180, SILENT},
    {"a_scaled_budget_rounds_down", 180, 25714, 7, RUNS, 25714, ALIVE},
    {"one_ms_past_a_rounded_down_budget", 180, 25715, 7, RUNS, 25714, SILENT},
    {"a_scale_beyond_the_budget_leaves_no_ms", 1, 1, 2000, RUNS, 0, SILENT},
    {"with_no_ms_of_budget_a_fresh_beat_is_alive", 1, 0, 2000, RUNS, 0, ALIVE},
    {"the_largest_budget_at_its_end", 2147483647, 2147483647000, 1, RUNS, 2147483647000, ALIVE},
    {"scale_zero_counts_as_one", 180, 100000, 0, RUNS, 180000, ALIVE},
    {"negative_scale_counts_as_one", 180, 180001, -3, RUNS, 180000, SILENT},

    // A beat of a process that has ended says nothing of the module now.
    {"a_fresh_beat_of_an_ended_process", 180, 0, 1, ENDED, 180000, GONE},
    {"a_beat_at_the_budget_of_an_ended_process", 180, 180000, 1, ENDED, 180000, GONE},
    {"silent_and_ended_is_gone", 180, 999999, 1, ENDED, 180000, GONE},
    {"within_the_budget_of_a_process_not_told_of", 180, 26000, 1, UNKNOWN, 180000, UNTOLD},
    {"silent_of_a_process_not_told_of_is_silent", 180, 180001, 1, UNKNOWN, 180000, SILENT},

    // Ahead of now: within the clock's allowance a beat, beyond it a bad record.
    {"stamped_a_little_ahead", 180, -1, 1, RUNS, 180000, ALIVE},
    {"stamped_ahead_by_the_allowance", 180, -LIVENESS_CLOCK_STEP_ALLOWANCE_MS, 1, RUNS, 180000, ALIVE},
    {"stamped_one_ms_beyond_the_allowance", 180, -LIVENESS_CLOCK_STEP_ALLOWANCE_MS - 1, 1, RUNS, 180000,
     BAD_TIME},
    {"the_allowance_is_real_time_under_a_scale", 180, -LIVENESS_CLOCK_STEP_ALLOWANCE_MS, 1000, RUNS, 180,
     ALIVE},
    {"beyond_the_allowance_under_a_scale", 180, -LIVENESS_CLOCK_STEP_ALLOWANCE_MS - 1, 1000, RUNS, 180,
     BAD_TIME},
    {"stamped_at_the_end_of_time", 180, 1766440000000 - INT64_MAX, 1, RUNS, 180000, BAD_TIME},
    {"a_bad_time_is_bad_whatever_the_process", 180, -3600000, 1, ENDED, 180000, BAD_TIME},
};

INSTANTIATE_TEST_SUITE_P(cases, liveness_judgement, ::testing::ValuesIn(JUDGEMENTS),
                         [](const auto& info) { return std::string(info.param.label); });

// The question asked of the system itself, about processes whose fate is known.
TEST(process_state_of, tells_this_process_runs_and_a_waited_for_child_has_ended) {
    EXPECT_EQ(process_state_of(own_process_id()), process_state::running);
    const int64_t child = ended_child_id();
    ASSERT_GT(child, 0) << "no child process could be made";
    EXPECT_EQ(process_state_of(child), process_state::ended);
}

// A process is known by its id and its start time: the same id with another
// start time is a later process, and the one asked about has ended.
TEST(process_state_since, tells_the_process_from_a_later_one_under_its_id) {
    int64_t started = 0;
    ASSERT_TRUE(process_start_time(own_process_id(), &started));
    int64_t again = 0;
    ASSERT_TRUE(process_start_time(own_process_id(), &again));
    EXPECT_EQ(again, started) << "a process's start time does not change";
    EXPECT_EQ(process_state_since(own_process_id(), started), process_state::running);
    EXPECT_EQ(process_state_since(own_process_id(), started + 1), process_state::ended)
        << "another process given this id";
    EXPECT_EQ(process_state_since(own_process_id(), started - 1), process_state::ended);
    // A record without a start time cannot tell this process from a later one.
    EXPECT_EQ(process_state_since(own_process_id(), LIVENESS_NO_START_TIME), process_state::unknown);

    const int64_t child = ended_child_id();
    ASSERT_GT(child, 0) << "no child process could be made";
    EXPECT_EQ(process_state_since(child, started), process_state::ended);
    EXPECT_EQ(process_state_since(child, LIVENESS_NO_START_TIME), process_state::ended);
    for (const int64_t pid : {int64_t{0}, int64_t{-1}, INT64_MAX}) {
        EXPECT_EQ(process_state_since(pid, started), process_state::unknown) << pid;
        int64_t none = 0;
        EXPECT_FALSE(process_start_time(pid, &none)) << pid;
    }
}

TEST(process_state_of, has_no_answer_for_an_id_that_names_no_process) {
    for (const int64_t pid : {int64_t{0}, int64_t{-1}, INT64_MAX}) {
        EXPECT_EQ(process_state_of(pid), process_state::unknown) << pid;
    }
}

struct scale_case {
    const char* label;
    const char* value;  // null: unset
    int64_t scale;
};

void PrintTo(const scale_case& c, std::ostream* out) { *out << c.label; }

class liveness_scale : public ::testing::TestWithParam<scale_case> {};

TEST_P(liveness_scale, comes_from_the_event_loops_setting) {
    set_environment(TIMER_SCALE_SETTING, GetParam().value ? GetParam().value : "");
    EXPECT_EQ(liveness_time_scale(), GetParam().scale);
}

const scale_case SCALES[] = {
    {"unset", nullptr, 1}, {"thousand", "1000", 1000}, {"one", "1", 1},
    {"zero", "0", 1},      {"negative", "-10", 1},     {"words", "fast", 1},
    {"trailing", "10x", 1},
    // The event loop's own reading of the setting: a leading zero still
    // makes a number, a sign or a blank does not, and 32 bits is the most.
    {"leading_zero", "010", 10}, {"plus", "+10", 1}, {"blank", " 10", 1},
    {"largest", "4294967295", 4294967295}, {"past_32_bits", "4294967296", 1},
};

INSTANTIATE_TEST_SUITE_P(cases, liveness_scale, ::testing::ValuesIn(SCALES),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
