// The one judgement of a registry record that the dev host, tbctl alive and
// the tests all make: its edges at the budget, under the test-only time
// scale, and for a record stamped after the reader's now.
#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "liveness_judgement.h"
#include "process_environment.h"

namespace {

struct silence_case {
    const char* label;
    int timeout_s;
    int64_t silent_for_ms;  // now less the record's last update
    int64_t scale;
    int64_t budget_ms;
    bool silent;
};

void PrintTo(const silence_case& c, std::ostream* out) { *out << c.label; }

class liveness_silence : public ::testing::TestWithParam<silence_case> {};

TEST_P(liveness_silence, is_judged_against_the_budget_divided_by_the_scale) {
    const silence_case& c = GetParam();
    const int64_t last = 1766440000000;
    const liveness_record record{"m", c.timeout_s, last, 1};
    const liveness_verdict verdict = liveness_judge(record, last + c.silent_for_ms, c.scale);
    EXPECT_EQ(verdict.silent, c.silent);
    EXPECT_EQ(verdict.budget_ms, c.budget_ms);
    EXPECT_EQ(verdict.silent_ms, c.silent_for_ms);
}

const silence_case SILENCES[] = {
    {"just_beaten", 180, 0, 1, 180000, false},
    {"exactly_at_the_budget", 180, 180000, 1, 180000, false},
    {"one_ms_past_the_budget", 180, 180001, 1, 180000, true},
    {"stamped_in_the_future", 180, -5000, 1, 180000, false},
    {"stamped_in_the_future_past_a_scaled_budget", 180, -200000, 1000, 180, false},
    {"scaled_exactly_at_the_budget", 180, 180, 1000, 180, false},
    {"scaled_one_ms_past_the_budget", 180, 181, 1000, 180, true},
    {"scaled_past_though_within_the_registered_budget", 180, 100000, 1000, 180, true},
    {"a_scaled_budget_rounds_down", 180, 25714, 7, 25714, false},
    {"one_ms_past_a_rounded_down_budget", 180, 25715, 7, 25714, true},
    {"a_scale_beyond_the_budget_leaves_no_ms", 1, 1, 2000, 0, true},
    {"with_no_ms_of_budget_a_fresh_beat_is_alive", 1, 0, 2000, 0, false},
    {"the_largest_budget_at_its_end", 2147483647, 2147483647000, 1, 2147483647000, false},
    {"scale_zero_counts_as_one", 180, 100000, 0, 180000, false},
    {"negative_scale_counts_as_one", 180, 180001, -3, 180000, true},
};

INSTANTIATE_TEST_SUITE_P(cases, liveness_silence, ::testing::ValuesIn(SILENCES),
                         [](const auto& info) { return std::string(info.param.label); });

struct scale_case {
    const char* label;
    const char* value;  // null: unset
    int64_t scale;
};

void PrintTo(const scale_case& c, std::ostream* out) { *out << c.label; }

class liveness_scale : public ::testing::TestWithParam<scale_case> {};

TEST_P(liveness_scale, comes_from_the_event_loops_setting) {
    set_environment(LIVENESS_TIME_SCALE_SETTING, GetParam().value ? GetParam().value : "");
    EXPECT_EQ(liveness_time_scale(), GetParam().scale);
}

const scale_case SCALES[] = {
    {"unset", nullptr, 1}, {"thousand", "1000", 1000}, {"one", "1", 1},
    {"zero", "0", 1},      {"negative", "-10", 1},     {"words", "fast", 1},
    {"trailing", "10x", 1},
};

INSTANTIATE_TEST_SUITE_P(cases, liveness_scale, ::testing::ValuesIn(SCALES),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
