// The search for settings against a brute-force search over every setting
// of small traces, both run on the plug-in's own table: same-size takes,
// where more tokens never refuse more and bisection is exact, and takes of
// mixed sizes, where that order breaks and every smaller setting is tried.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "replay_suggest.h"
#include "replay_test_support.h"

namespace {

int64_t refused_at(const std::vector<take_record>& takes, int bucket, int32_t refill, int32_t capacity, int phase_ms,
                   replay_start start) {
    replay_settings settings = settings_of(1, 1, 1, 1);
    settings.bucket[bucket] = {capacity, refill};
    return replay_records(takes, settings, phase_ms, start).bucket[bucket].refused;
}

struct small_trace {
    std::vector<take_record> takes;
    int64_t seconds = 0;
    suggest_bucket_facts facts[2];
};

small_trace facts_of(std::vector<take_record> takes, int phase_ms, replay_start start) {
    small_trace trace;
    trace.takes = std::move(takes);
    const replay_result result = replay_records(trace.takes, settings_of(1, 1, 1, 1), phase_ms, start);
    trace.seconds = result.seconds;
    for (int b = 0; b < 2; ++b) {
        const bucket_tally& t = result.bucket[b];
        trace.facts[b] = {t.asked, t.tokens_asked, t.smallest_take != t.largest_take};
    }
    return trace;
}

// The least refill, then for it the least capacity, that serves: every
// setting tried up to where the cap can no longer bind.
setting_pair brute_force(const small_trace& trace, int bucket, int64_t allowed, const std::vector<int>& phases,
                         replay_start start, bool* found) {
    *found = false;
    const int64_t refills = std::max<int64_t>(trace.facts[bucket].tokens_asked, 1);
    for (int32_t refill = 1; refill <= refills; ++refill) {
        const int64_t capacities = start == replay_start::full ? std::max<int64_t>(trace.facts[bucket].tokens_asked, 1)
                                                                 : refill * (trace.seconds + 1);
        for (int32_t capacity = 1; capacity <= capacities; ++capacity) {
            int64_t worst = 0;
            for (int phase : phases) worst = std::max(worst, refused_at(trace.takes, bucket, refill, capacity, phase, start));
            if (worst <= allowed) {
                *found = true;
                return {refill, capacity, worst};
            }
        }
    }
    return {};
}

replay_suggestion suggest(const small_trace& trace, int64_t share_e9, const std::vector<int>& phases,
                          replay_start start, bool verify = false) {
    suggest_request request;
    request.share_e9 = share_e9;
    request.start = start;
    request.takes = static_cast<int64_t>(trace.takes.size());
    request.seconds = trace.seconds;
    request.facts[0] = trace.facts[0];
    request.facts[1] = trace.facts[1];
    request.current = settings_of(1, 1, 1, 1);
    request.phases = phases;
    request.verify_phases = verify;
    const settings_refusals refusals = [&trace, start](const replay_settings& settings, int phase_ms,
                                                       int64_t (&refused)[REPLAY_BUCKETS], std::string*) {
        const replay_result result = replay_records(trace.takes, settings, phase_ms, start);
        for (int b = 0; b < REPLAY_BUCKETS; ++b) refused[b] = result.bucket[b].refused;
        return true;
    };
    const settings_phase_search phase_search = [&](const replay_settings& settings, phase_choice* choice,
                                                   std::string* problem) {
        return replay_worst_phase(
            request.takes,
            [&](int phase_ms, int64_t (&refused)[REPLAY_BUCKETS], std::string* why) {
                return refusals(settings, phase_ms, refused, why);
            },
            choice, problem);
    };
    replay_suggestion suggestion;
    std::string problem;
    EXPECT_TRUE(replay_suggest(request, refusals, phase_search, &suggestion, &problem)) << problem;
    return suggestion;
}

// Random small traces: bucket 0's takes all of one size, bucket 1's of 1 to 4.
std::vector<take_record> random_trace(std::mt19937& random) {
    std::vector<hand_take> takes;
    const int count = std::uniform_int_distribution<int>(3, 12)(random);
    const int size = std::uniform_int_distribution<int>(1, 3)(random);
    double time = std::uniform_real_distribution<double>(0.0, 0.9)(random);
    for (int i = 0; i < count; ++i) {
        const int bucket = std::uniform_int_distribution<int>(0, 1)(random);
        takes.push_back({time, bucket, bucket == 0 ? size : std::uniform_int_distribution<int>(1, 4)(random)});
        time += std::uniform_real_distribution<double>(0.0, 1.2)(random);
    }
    return records_of(takes);
}

void expect_brute_force(const small_trace& trace, const replay_suggestion& suggestion, int64_t share_e9,
                        const std::vector<int>& phases, replay_start start, const std::string& where) {
    for (int b = 0; b < 2; ++b) {
        const bucket_suggestion& s = suggestion.bucket[b];
        if (trace.facts[b].asked == 0) {
            EXPECT_FALSE(s.has_takes) << where;
            continue;
        }
        const int64_t allowed = allowed_refusals(trace.facts[b].asked, share_e9);
        bool found = false;
        const setting_pair brute = brute_force(trace, b, allowed, phases, start, &found);
        EXPECT_EQ(s.met, found) << where << ", bucket " << b;
        if (!found || !s.met) continue;
        EXPECT_EQ(s.best.refill, brute.refill) << where << ", bucket " << b;
        EXPECT_EQ(s.best.capacity, brute.capacity) << where << ", bucket " << b;
        EXPECT_NE(s.search, suggest_search::bisected_mixed) << where;
        for (const setting_pair& pair : s.pairs) {
            int64_t worst = 0;
            for (int phase : phases) worst = std::max(worst, refused_at(trace.takes, b, pair.refill, pair.capacity, phase, start));
            EXPECT_LE(worst, allowed) << where << ": pair " << pair.refill << "/" << pair.capacity;
        }
    }
}

TEST(replay_suggest, agrees_with_a_brute_force_search_on_small_traces) {
    std::mt19937 random(20261225);
    const int64_t shares[] = {0, 250000000, 500000000};
    for (int round = 0; round < 60; ++round) {
        const replay_start start = round % 3 == 2 ? replay_start::full : replay_start::empty;
        const int phase = (round * 137) % 1000;
        const small_trace trace = facts_of(random_trace(random), phase, start);
        const int64_t share = shares[round % 3];
        const std::vector<int> phases = {phase};
        expect_brute_force(trace, suggest(trace, share, phases, start), share, phases, start,
                           "round " + std::to_string(round));
    }
}

// At the phase that refuses the most: the answer serves at every phase, and
// no smaller setting does.
TEST(replay_suggest, at_the_worst_phase_agrees_with_a_brute_force_search_over_every_phase) {
    std::mt19937 random(7);
    std::vector<int> every_phase;
    for (int phase = 0; phase < 1000; phase += 50) every_phase.push_back(phase);
    for (int round = 0; round < 4; ++round) {
        std::vector<take_record> takes = random_trace(random);
        // Whole twentieths of a second, so that the phases tried by the
        // brute force are all there are.
        for (take_record& take : takes) take.time_ns = take.time_ns / (50 * NS_PER_MS) * (50 * NS_PER_MS) + 1;
        const small_trace trace = facts_of(takes, 0, replay_start::empty);
        const phase_choice worst = worst_phase_of(takes, settings_of(1, 1, 1, 1));
        const replay_suggestion suggestion = suggest(trace, 250000000, {worst.phase_ms}, replay_start::empty, true);
        EXPECT_TRUE(suggestion.phases_settled);
        expect_brute_force(trace, suggestion, 250000000, every_phase, replay_start::empty, "round " + std::to_string(round));
    }
}

// Where the order holds: same-size takes never see more refused with more
// refill or more capacity.
TEST(replay_suggest, more_tokens_never_refuse_more_when_the_takes_are_of_one_size) {
    std::mt19937 random(99);
    for (int round = 0; round < 40; ++round) {
        const std::vector<take_record> takes = random_trace(random);
        for (int32_t refill = 1; refill <= 6; ++refill) {
            for (int32_t capacity = 1; capacity <= 8; ++capacity) {
                const int64_t here = refused_at(takes, 0, refill, capacity, 0, replay_start::empty);
                EXPECT_LE(refused_at(takes, 0, refill + 1, capacity, 0, replay_start::empty), here);
                EXPECT_LE(refused_at(takes, 0, refill, capacity + 1, 0, replay_start::empty), here);
            }
        }
    }
}

// Where it breaks: a take of 5 before five takes of 1, in one second.
// Refill 4 refuses the 5 and one 1; refill 5 grants the 5 and refuses all
// five 1s. Bisecting between 0 and 10 would settle on 8.
TEST(replay_suggest, takes_of_mixed_sizes_where_more_tokens_refuse_more_are_searched_setting_by_setting) {
    const std::vector<take_record> takes =
        records_of({{0.2, 0, 0}, {1.5, 0, 5}, {1.5, 0, 1}, {1.5, 0, 1}, {1.5, 0, 1}, {1.5, 0, 1}, {1.5, 0, 1}});
    EXPECT_EQ(refused_at(takes, 0, 4, 100, 0, replay_start::empty), 2);
    EXPECT_EQ(refused_at(takes, 0, 5, 100, 0, replay_start::empty), 5);
    const small_trace trace = facts_of(takes, 0, replay_start::empty);
    ASSERT_TRUE(trace.facts[0].mixed_sizes);
    const int64_t a_third = 333333334;  // 2 of 6 takes
    const replay_suggestion suggestion = suggest(trace, a_third, {0}, replay_start::empty);
    const bucket_suggestion& s = suggestion.bucket[0];
    ASSERT_TRUE(s.met);
    EXPECT_EQ(s.search, suggest_search::every_setting);
    EXPECT_EQ(s.best.refill, 4);
    EXPECT_EQ(s.best.capacity, 4);
    EXPECT_EQ(s.best.refused, 2);
    expect_brute_force(trace, suggestion, a_third, {0}, replay_start::empty, "the mixed trace");
}

TEST(replay_suggest, takes_before_the_first_tick_leave_no_setting_that_refuses_nothing) {
    const small_trace trace = facts_of(records_of({{0.5, 0, 1}, {1.5, 0, 1}, {2.5, 1, 3}}), 0, replay_start::empty);
    const replay_suggestion suggestion = suggest(trace, 0, {0}, replay_start::empty);
    EXPECT_FALSE(suggestion.bucket[0].met);
    EXPECT_EQ(suggestion.bucket[0].least_refused, 1);
    EXPECT_TRUE(suggestion.bucket[1].met);
    // Bucket 1's take of 3 at 2.5 after ticks at 1 and 2.
    EXPECT_EQ(suggestion.bucket[1].best.refill, 2);
    EXPECT_EQ(suggestion.bucket[1].best.capacity, 3);
}

TEST(replay_suggest, shares_read_as_fractions_or_percentages) {
    struct share_case {
        const char* text;
        bool ok;
        int64_t share_e9;
    };
    const share_case cases[] = {{"0", true, 0},        {"1", true, 1000000000}, {"0.01", true, 10000000},
                                {"1%", true, 10000000}, {"0.5%", true, 5000000}, {"100%", true, 1000000000},
                                {"1.5", false, 0},      {"-0.1", false, 0},      {"x", false, 0},
                                {"%", false, 0},        {"101%", false, 0}};
    for (const share_case& c : cases) {
        int64_t share = -1;
        EXPECT_EQ(share_from_text(c.text, &share), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(share, c.share_e9) << c.text;
        }
    }
    EXPECT_EQ(allowed_refusals(617, 10000000), 6);
    EXPECT_EQ(allowed_refusals(100, 10000000), 1);
}

}  // namespace
