// tbctl watch's figures over time, on samples with hand-made times: which
// samples each span holds at its edges, and what it makes of them.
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

struct window_case {
    std::string name;
    std::vector<sample_ms> samples;
    int64_t now;
    watch_figures expected;
};

std::ostream& operator<<(std::ostream& out, const window_case& c) { return out << c.name; }

class watch_window_figures_of : public testing::TestWithParam<window_case> {};

TEST_P(watch_window_figures_of, the_samples_of_each_span) {
    const window_case& c = GetParam();
    watch_window window;
    for (const sample_ms& s : c.samples) watch_window_add(&window, at_ms(s.at), s.tokens);
    const watch_figures got = watch_window_figures(window, at_ms(c.now));
    EXPECT_EQ(got.samples_short, c.expected.samples_short);
    EXPECT_EQ(got.samples_long, c.expected.samples_long);
    EXPECT_DOUBLE_EQ(got.zero_share_long, c.expected.zero_share_long);
    if (c.expected.samples_short > 0) {
        EXPECT_EQ(got.tokens_min_short, c.expected.tokens_min_short);
        EXPECT_EQ(got.tokens_max_short, c.expected.tokens_max_short);
        EXPECT_DOUBLE_EQ(got.zero_share_short, c.expected.zero_share_short);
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
        window_case{"refusing_half_the_second", {{0, 0}, {250, 3}, {500, 0}, {750, 5}}, 750, {4, 0, 5, 0.5, 4, 0.5}},
        // Exactly a second old is out of the short span; a millisecond less is in.
        window_case{"the_short_span_edge", {{1000, 9}, {1001, 0}, {2000, 4}}, 2000, {2, 0, 4, 0.5, 3, 1.0 / 3}},
        window_case{"the_long_span_edge", {{0, 0}, {1, 0}, {30'000, 8}}, 60'000, {0, 0, 0, 0, 2, 0.5}},
        // Once the samples stop (an agent that has gone), the spans empty
        // with time.
        window_case{"no_sample_in_the_last_second", {{0, 0}, {500, 6}}, 1500, {0, 0, 0, 0, 2, 0.5}},
        window_case{"every_sample_older_than_a_minute", {{0, 0}, {500, 6}}, 60'500, {0, 0, 0, 0, 0, 0}},
        window_case{"all_at_zero", {{100, 0}, {200, 0}, {300, 0}}, 300, {3, 0, 0, 1, 3, 1}}),
    [](const testing::TestParamInfo<window_case>& info) { return info.param.name; });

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
    const watch_figures figures = watch_window_figures(window, at_ms(100'000));
    EXPECT_EQ(figures.samples_long, 1);
    EXPECT_DOUBLE_EQ(figures.zero_share_long, 0);
}

}  // namespace
