// tbctl watch's figures over time, on samples with hand-made times: which
// samples each span holds at its edges, and what it makes of them: how
// often the bucket stood at zero, and how often it was short of a take.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "watch_window.h"

namespace {

using std::chrono::milliseconds;

watch_clock::time_point at_ms(int64_t ms) { return watch_clock::time_point{} + milliseconds(ms); }

struct sample_ms {
    int64_t at;
    int tokens;
};

// The figures the spans must give, at zero (a take of 1).
struct expected_figures {
    int samples_short;
    int tokens_min_short;
    int tokens_max_short;
    double zero_share_short;
    int samples_long;
    double zero_share_long;
};

struct window_case {
    std::string name;
    std::vector<sample_ms> samples;
    int64_t now;
    expected_figures expected;
};

std::ostream& operator<<(std::ostream& out, const window_case& c) { return out << c.name; }

class watch_window_figures_of : public testing::TestWithParam<window_case> {};

TEST_P(watch_window_figures_of, the_samples_of_each_span) {
    const window_case& c = GetParam();
    watch_window window;
    for (const sample_ms& s : c.samples) watch_window_add(&window, at_ms(s.at), s.tokens);
    const watch_figures got = watch_window_figures(window, at_ms(c.now), 1);
    EXPECT_EQ(got.samples_short, c.expected.samples_short);
    EXPECT_EQ(got.samples_long, c.expected.samples_long);
    EXPECT_DOUBLE_EQ(got.zero_share_long, c.expected.zero_share_long);
    // Short of a take of 1 is at zero.
    EXPECT_DOUBLE_EQ(got.short_share_long, c.expected.zero_share_long);
    if (c.expected.samples_short > 0) {
        EXPECT_EQ(got.tokens_min_short, c.expected.tokens_min_short);
        EXPECT_EQ(got.tokens_max_short, c.expected.tokens_max_short);
        EXPECT_DOUBLE_EQ(got.zero_share_short, c.expected.zero_share_short);
        EXPECT_DOUBLE_EQ(got.short_share_short, c.expected.zero_share_short);
    }
}

// {samples_short, min, max, zero_share_short, samples_long, zero_share_long}
INSTANTIATE_TEST_SUITE_P(
    cases, watch_window_figures_of,
    testing::Values(
        window_case{"no_sample", {}, 5000, {0, 0, 0, 0, 0, 0}},
        window_case{"one_sample_now", {{5000, 17}}, 5000, {1, 17, 17, 0, 1, 0}},
        // A bucket that rises to its capacity after each refill and is drawn
        // down before the next: one sample alone would show either.
        window_case{"a_second_of_refill_and_drain",
                    {{0, 200}, {250, 160}, {500, 120}, {750, 120}},
                    750,
                    {4, 120, 200, 0, 4, 0}},
        window_case{"at_zero_half_the_second", {{0, 0}, {250, 3}, {500, 0}, {750, 5}}, 750, {4, 0, 5, 0.5, 4, 0.5}},
        // Exactly a second old is out of the short span; a millisecond less is in.
        window_case{"the_short_span_edge", {{1000, 9}, {1001, 0}, {2000, 4}}, 2000, {2, 0, 4, 0.5, 3, 1.0 / 3}},
        window_case{"the_long_span_edge", {{0, 0}, {1, 0}, {30'000, 8}}, 60'000, {0, 0, 0, 0, 2, 0.5}},
        // Once the samples stop (an agent that has gone), the spans empty
        // with time.
        window_case{"no_sample_in_the_last_second", {{0, 0}, {500, 6}}, 1500, {0, 0, 0, 0, 2, 0.5}},
        window_case{"every_sample_older_than_a_minute", {{0, 0}, {500, 6}}, 60'500, {0, 0, 0, 0, 0, 0}},
        window_case{"all_at_zero", {{100, 0}, {200, 0}, {300, 0}}, 300, {3, 0, 0, 1, 3, 1}}),
    [](const testing::TestParamInfo<window_case>& info) { return info.param.name; });

// A take of 3000 from a bucket that never runs dry: it is refused whenever
// the bucket holds fewer, which the share at zero never shows.
struct take_case {
    std::string name;
    int take;
    double short_share_short;
    double short_share_long;
};

std::ostream& operator<<(std::ostream& out, const take_case& c) { return out << c.name; }

class watch_window_short_of : public testing::TestWithParam<take_case> {};

TEST_P(watch_window_short_of, a_take_is_the_share_of_samples_holding_fewer_tokens) {
    const take_case& c = GetParam();
    watch_window window;
    // A minute ago and more, then the last second: 2999 and 3000 are the edge.
    for (const sample_ms& s : std::vector<sample_ms>{{0, 10}, {30'000, 2999}, {59'500, 3000}, {59'750, 2999},
                                                     {60'000, 4000}, {60'250, 100}}) {
        watch_window_add(&window, at_ms(s.at), s.tokens);
    }
    const watch_figures got = watch_window_figures(window, at_ms(60'250), c.take);
    EXPECT_EQ(got.samples_short, 4);
    EXPECT_EQ(got.samples_long, 5);
    EXPECT_DOUBLE_EQ(got.zero_share_short, 0);
    EXPECT_DOUBLE_EQ(got.zero_share_long, 0);
    EXPECT_DOUBLE_EQ(got.short_share_short, c.short_share_short);
    EXPECT_DOUBLE_EQ(got.short_share_long, c.short_share_long);
}

INSTANTIATE_TEST_SUITE_P(cases, watch_window_short_of,
                         testing::Values(take_case{"take_1", 1, 0, 0}, take_case{"take_100", 100, 0, 0},
                                         take_case{"take_101", 101, 0.25, 0.2},
                                         take_case{"take_3000", 3000, 0.5, 0.6},
                                         take_case{"take_3001", 3001, 0.75, 0.8},
                                         take_case{"take_4001", 4001, 1, 1}),
                         [](const testing::TestParamInfo<take_case>& info) { return info.param.name; });

TEST(watch_window, forgets_what_no_later_span_can_hold) {
    watch_window window;
    for (int64_t ms = 0; ms < 180'000; ms += 250) watch_window_add(&window, at_ms(ms), 1);
    // A minute of samples, four a second: no more is kept however long it runs.
    EXPECT_EQ(window.samples.size(), 240U);
    EXPECT_EQ(window.samples.front().at, at_ms(120'000));
}

TEST(watch_window, a_minute_after_a_pause_holds_only_what_came_since) {
    watch_window window;
    for (int64_t ms = 0; ms < 10'000; ms += 100) watch_window_add(&window, at_ms(ms), 0);
    watch_window_add(&window, at_ms(100'000), 7);
    EXPECT_EQ(window.samples.size(), 1U);
    const watch_figures figures = watch_window_figures(window, at_ms(100'000), 1);
    EXPECT_EQ(figures.samples_long, 1);
    EXPECT_DOUBLE_EQ(figures.zero_share_long, 0);
}

}  // namespace
