// Replays of small hand-made traces against the plug-in's own bucket table,
// each count worked out by hand: ticks at every whole second (phase 0)
// unless said, buckets empty until the first tick, which comes one second
// after the run began.
#include <gtest/gtest.h>

#include "replay_phase.h"
#include "replay_test_support.h"
#include "token_bucket.h"

namespace {

struct expected_bucket {
    int64_t asked, granted, refused, tokens_refused, zero, negative;
};

struct hand_case {
    const char* name;
    replay_settings settings;
    int phase_ms;
    replay_start start;
    std::vector<hand_take> takes;
    expected_bucket bucket[2];
};

std::vector<hand_case> hand_cases() {
    return {
        // Capacity 5, refill 5: the take before the first tick finds the
        // bucket empty; after it, five takes of 1 empty it, the sixth is refused.
        {"a burst at the capacity", settings_of(5, 5, 10, 10), 0, replay_start::empty,
         {{0.5, 0, 1}, {1.5, 0, 1}, {1.5, 0, 1}, {1.5, 0, 1}, {1.5, 0, 1}, {1.5, 0, 1}, {1.6, 0, 1}},
         {{7, 5, 2, 2, 0, 0}, {0, 0, 0, 0, 0, 0}}},
        // Two ticks leave 5 (the cap); six takes of 1: the last is refused.
        {"one take more than the capacity", settings_of(5, 5, 10, 10), 0, replay_start::empty,
         {{0.0, 0, 0}, {2.5, 0, 1}, {2.5, 0, 1}, {2.5, 0, 1}, {2.5, 0, 1}, {2.5, 0, 1}, {2.5, 0, 1}},
         {{6, 5, 1, 1, 1, 0}, {0, 0, 0, 0, 0, 0}}},
        // Refill 3: 0.999 finds 0 (refused 3); 1.000 comes after the tick at
        // 1 (granted 3); 1.999 finds 0 (refused 1); 2.000 finds 3 (granted).
        {"takes just before and just after a tick", settings_of(10, 3, 10, 10), 0, replay_start::empty,
         {{0.999, 0, 3}, {1.0, 0, 3}, {1.999, 0, 1}, {2.0, 0, 1}},
         {{4, 2, 2, 4, 0, 0}, {0, 0, 0, 0, 0, 0}}},
        // The same takes with ticks at .5: the run began at 0.5, the first
        // tick at 1.5; 0.999 and 1.000 find 0; 1.999 and 2.000 share its 3.
        {"the same takes with the tick half a second later", settings_of(10, 3, 10, 10), 500, replay_start::empty,
         {{0.999, 0, 3}, {1.0, 0, 3}, {1.999, 0, 1}, {2.0, 0, 1}},
         {{4, 2, 2, 6, 0, 0}, {0, 0, 0, 0, 0, 0}}},
        // Capacity 5: a take of 6 never succeeds, a take of 5 does.
        {"takes larger than the capacity", settings_of(5, 10, 10, 10), 0, replay_start::empty,
         {{1.5, 0, 6}, {2.5, 0, 6}, {3.5, 0, 6}, {4.5, 0, 5}},
         {{4, 1, 3, 18, 0, 0}, {0, 0, 0, 0, 0, 0}}},
        // Bucket 0 (2, 1) and bucket 1 (100, 50) side by side: at 1.1 bucket
        // 0 holds 1 and bucket 1 holds 50 (60 refused, 50 granted); at 2.1
        // bucket 0 holds 1 (2 refused), bucket 1 holds 50 (granted).
        {"both buckets at once", settings_of(2, 1, 100, 50), 0, replay_start::empty,
         {{0.5, 1, 10}, {1.1, 0, 1}, {1.1, 1, 60}, {1.1, 1, 50}, {2.1, 0, 2}, {2.1, 1, 50}},
         {{2, 1, 1, 2, 0, 0}, {4, 2, 2, 70, 0, 0}}},
        // A take of 0 and a negative one touch nothing; the take of 1 after
        // them finds the tick's 1 still there.
        {"takes of zero and negative counts", settings_of(5, 1, 10, 10), 0, replay_start::empty,
         {{0.5, 0, 0}, {1.5, 0, -5}, {1.5, 1, 0}, {1.5, 0, 1}, {1.5, 0, 1}},
         {{2, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 1, 0}}},
        // Full at 5 from the start: five takes of 1, then the sixth refused;
        // the tick at 1 adds 1: one granted, one refused.
        {"a trace begun in the middle of a run", settings_of(5, 1, 10, 10), 0, replay_start::full,
         {{0.1, 0, 1}, {0.1, 0, 1}, {0.1, 0, 1}, {0.1, 0, 1}, {0.1, 0, 1}, {0.2, 0, 1}, {1.1, 0, 1}, {1.2, 0, 1}},
         {{8, 6, 2, 2, 0, 0}, {0, 0, 0, 0, 0, 0}}},
        // Refill 10 above capacity 3: every tick leaves 3.
        {"a refill above the capacity", settings_of(3, 10, 10, 10), 0, replay_start::empty,
         {{0.2, 0, 0}, {5.5, 0, 3}, {5.5, 0, 1}, {6.5, 0, 2}, {6.5, 0, 2}},
         {{4, 2, 2, 3, 1, 0}, {0, 0, 0, 0, 0, 0}}},
        // The run begins at the first take, with the latest tick time
        // before it: at 1.5 the bucket is empty, the first tick comes at 2.
        {"a trace whose first take comes late in its clock", settings_of(5, 5, 10, 10), 0, replay_start::empty,
         {{1.5, 0, 1}, {2.5, 0, 1}},
         {{2, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 0}}},
        // A long quiet stretch: the bucket is full at 4 after it, whatever
        // the number of ticks between.
        {"a day without takes", settings_of(4, 1, 10, 10), 0, replay_start::empty,
         {{0.5, 0, 1}, {86400.5, 0, 4}, {86400.6, 0, 1}},
         {{3, 1, 2, 2, 0, 0}, {0, 0, 0, 0, 0, 0}}},
    };
}

void expect_bucket(const bucket_tally& tally, const expected_bucket& expected, const std::string& where) {
    EXPECT_EQ(tally.asked, expected.asked) << where;
    EXPECT_EQ(tally.granted, expected.granted) << where;
    EXPECT_EQ(tally.refused, expected.refused) << where;
    EXPECT_EQ(tally.tokens_refused, expected.tokens_refused) << where;
    EXPECT_EQ(tally.zero_takes, expected.zero) << where;
    EXPECT_EQ(tally.negative_takes, expected.negative) << where;
    EXPECT_EQ(tally.odd_answers, 0) << where << ": the table answered " << tally.odd_answer << " at line "
                                    << tally.odd_line;
}

TEST(replay, hand_made_traces_give_the_counts_worked_out_by_hand) {
    for (const hand_case& c : hand_cases()) {
        const replay_result result = replay_records(records_of(c.takes), c.settings, c.phase_ms, c.start);
        for (int bucket = 0; bucket < 2; ++bucket) {
            expect_bucket(result.bucket[bucket], c.bucket[bucket], std::string(c.name) + ", bucket " + std::to_string(bucket));
        }
    }
}

// The table is the process's one: whatever a replay left, the next starts
// from its own settings and counts.
TEST(replay, each_replay_starts_from_its_own_settings_and_counts_whatever_the_last_left) {
    const std::vector<take_record> takes = records_of({{0.5, 0, 1}, {1.5, 0, 3}, {1.5, 0, 3}});
    const replay_result first = replay_records(takes, settings_of(5, 5, 1, 1));
    replay_records(records_of({{0.0, 0, 0}, {9.0, 1, 1}}), settings_of(100, 100, 7, 7), 0, replay_start::full);
    EXPECT_EQ(replay_table_settings().bucket[1], (replay_bucket_setting{7, 7}));
    const replay_result again = replay_records(takes, settings_of(5, 5, 1, 1));
    EXPECT_EQ(again.bucket[0].granted, first.bucket[0].granted);
    EXPECT_EQ(again.bucket[0].refused, first.bucket[0].refused);
    EXPECT_EQ(first.bucket[0].refused, 2);
    EXPECT_EQ(replay_table_settings().bucket[0], (replay_bucket_setting{5, 5}));
}

TEST(replay, the_longest_run_of_refusals_the_first_refusal_and_the_refused_seconds) {
    // Capacity 1, refill 1. Lines 1-3 refused before the first tick; 4
    // granted, 5 refused; at 2.5 one granted; at 3.5 two refused.
    const replay_result result = replay_records(
        records_of({{0.5, 0, 1}, {0.6, 0, 1}, {0.7, 0, 1}, {1.5, 0, 1}, {1.6, 0, 1}, {2.5, 0, 1}, {3.5, 0, 1}, {3.5, 0, 1}}),
        settings_of(1, 1, 1, 1));
    const bucket_tally& tally = result.bucket[0];
    EXPECT_EQ(tally.refused, 5);
    EXPECT_EQ(tally.longest.takes, 3);
    EXPECT_EQ(tally.longest.start_line, 1);
    EXPECT_EQ(tally.longest.start_ns, 500 * NS_PER_MS);
    EXPECT_EQ(tally.longest.end_ns, 700 * NS_PER_MS);
    EXPECT_EQ(tally.first_refusal_line, 1);
    // Seconds 0, 1 and 3 refused something; second 2 did not.
    EXPECT_EQ(tally.refused_seconds, 3);
    EXPECT_EQ(result.seconds, 4);
    EXPECT_EQ(result.ticks, 3);
}

TEST(replay, each_second_gives_its_takes_and_the_counts_at_its_tick_and_between) {
    // Capacity 10, refill 4: ticks at 1, 2, 3.
    std::vector<replay_second> seconds;
    replay_records(records_of({{0.2, 0, 1}, {1.5, 0, 3}, {1.6, 0, 3}, {3.1, 0, 5}, {3.2, 1, 2}}),
                   settings_of(10, 4, 10, 2), 0, replay_start::empty, &seconds);
    ASSERT_EQ(seconds.size(), 4u);
    // second: asked, granted, refused, at tick, min, max (bucket 0)
    const int64_t expected[4][6] = {{1, 0, 1, 0, 0, 0}, {2, 1, 1, 4, 1, 4}, {0, 0, 0, 5, 5, 5}, {1, 1, 0, 9, 4, 9}};
    for (size_t i = 0; i < seconds.size(); ++i) {
        const second_figures& f = seconds[i].bucket[0];
        EXPECT_EQ(seconds[i].index, static_cast<int64_t>(i));
        EXPECT_EQ(seconds[i].start_ns, static_cast<int64_t>(i) * NS_PER_S);
        const int64_t got[6] = {f.asked, f.granted, f.refused, f.tokens_at_tick, f.tokens_min, f.tokens_max};
        for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], expected[i][k]) << "second " << i << ", figure " << k;
    }
    // Bucket 1: 2 at each tick up to 6 at 3; 2 taken at 3.2.
    EXPECT_EQ(seconds[3].bucket[1].tokens_at_tick, 6);
    EXPECT_EQ(seconds[3].bucket[1].tokens_min, 4);
    EXPECT_EQ(seconds[3].bucket[1].granted, 1);
}

TEST(replay, negative_and_zero_takes_are_answered_as_the_plug_in_answers_them) {
    const replay_result result =
        replay_records(records_of({{1.5, 0, -1}, {1.5, 1, -2147483647 - 1}, {1.5, 1, 0}}), settings_of(5, 5, 5, 5));
    EXPECT_EQ(result.bucket[0].negative_takes, 1);
    EXPECT_EQ(result.bucket[1].negative_takes, 1);
    EXPECT_EQ(result.bucket[1].zero_takes, 1);
    for (const bucket_tally& tally : result.bucket) {
        EXPECT_EQ(tally.asked, 0);
        EXPECT_EQ(tally.odd_answers, 0);
    }
    // A negative count answers TB_ERR_INVALID_PARAM; the replay counts an
    // answer other than that as odd, so the count above shows it was.
    EXPECT_EQ(_get_token_bucket(0, -1), TB_ERR_INVALID_PARAM);
}

// Capacity 5, refill 5: a burst of 10 takes at .300 of seconds 0, 1 and 2,
// the first take at 0. With the tick 1 to 300 ms past the second, the run
// began the second before and its first tick comes before the first burst,
// which gets 5: 15 refused. At 0, and from 301 on, the first burst comes
// before any tick: 20 refused. A short trace has every millisecond tried,
// so the worst is found exactly, the earliest of equals: 0.
TEST(replay_phase, the_worst_phase_of_a_short_trace_is_found_to_the_millisecond_the_earliest_of_equals) {
    std::vector<hand_take> takes = {{0.0, 0, 0}};
    for (int second = 0; second < 3; ++second) {
        for (int k = 0; k < 10; ++k) takes.push_back({second + 0.3, 0, 1});
    }
    const std::vector<take_record> records = records_of(takes);
    EXPECT_EQ(replay_records(records, settings_of(5, 5, 1, 1), 1).bucket[0].refused, 15);
    EXPECT_EQ(replay_records(records, settings_of(5, 5, 1, 1), 300).bucket[0].refused, 15);
    EXPECT_EQ(replay_records(records, settings_of(5, 5, 1, 1), 0).bucket[0].refused, 20);
    EXPECT_EQ(replay_records(records, settings_of(5, 5, 1, 1), 301).bucket[0].refused, 20);
    const phase_choice choice = worst_phase_of(records, settings_of(5, 5, 1, 1));
    EXPECT_TRUE(choice.every_ms);
    EXPECT_EQ(choice.tried.size(), 1000u);
    EXPECT_EQ(choice.phase_ms, 0);
}

// A long trace: 100 ms apart, then 10 ms and 1 ms around the worst; the
// refusals here peak at 437 ms and fall off on either side.
TEST(replay_phase, a_long_trace_tries_thirty_phases_closing_in_on_the_worst) {
    phase_choice choice;
    std::string problem;
    ASSERT_TRUE(replay_worst_phase(
        PHASE_EVERY_MS_TAKES + 1,
        [](int phase_ms, int64_t (&refused)[REPLAY_BUCKETS], std::string*) {
            refused[0] = 1000 - std::abs(phase_ms - 437);
            refused[1] = 7;
            return true;
        },
        &choice, &problem));
    EXPECT_FALSE(choice.every_ms);
    EXPECT_EQ(choice.tried.size(), 30u);
    EXPECT_EQ(choice.phase_ms, 437);
    EXPECT_NE(phase_choice_text(choice).find("437 ms past each second, the phase that refuses the most of the 30 tried"),
              std::string::npos)
        << phase_choice_text(choice);
}

}  // namespace
