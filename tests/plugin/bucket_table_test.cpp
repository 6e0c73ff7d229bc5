// Takes, queries, refills and visits of the two buckets, with the built-in
// settings and with settings applied to the table before activation.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plugin_test_support.h"

using ::testing::ElementsAreArray;

namespace {

// Calls the two exported operations, take and query, plus the visit, against a plug-in run on
// faked services and a clock that moves just when a test ticks it. Tests build on start_plugin()
// or start_plugin_with(), which leave both buckets active but empty, and then on tick(), which
// adds one refill per bucket. Counts are read back through the query, while locking, logging and
// timers are read from the fake's journal. As queries lock and so write to that journal
// themselves, a test takes its mark or its copy of the journal before it queries.
struct call_case {
    const char* what;
    std::function<int()> call;
};

// Bad arguments: a type other than 0 or 1, or a negative count.
const std::vector<call_case> BAD_ARGUMENT_CALLS = {
    {"take(2, 1)", [] { return _get_token_bucket(2, 1); }},
    {"take(-1, 1)", [] { return _get_token_bucket(-1, 1); }},
    {"take(INT_MIN, 1)", [] { return _get_token_bucket(INT_MIN, 1); }},
    {"take(INT_MAX, 1)", [] { return _get_token_bucket(INT_MAX, 1); }},
    {"take(0, -1)", [] { return _get_token_bucket(0, -1); }},
    {"take(1, INT_MIN)", [] { return _get_token_bucket(1, INT_MIN); }},
    {"take(2, -1)", [] { return _get_token_bucket(2, -1); }},
    {"query(2)", [] { return _get_curr_token_num(2); }},
    {"query(-1)", [] { return _get_curr_token_num(-1); }},
    {"query(INT_MIN)", [] { return _get_curr_token_num(INT_MIN); }},
};

// Arguments within range, so whatever these answer depends on the state of the buckets alone. They
// include a take of nothing and one of INT_MAX, which are valid requests even where they cannot
// bring a token.
const std::vector<call_case> VALID_CALLS = {
    {"take(0, 1)", [] { return _get_token_bucket(0, 1); }},
    {"take(0, 0)", [] { return _get_token_bucket(0, 0); }},
    {"take(1, 1)", [] { return _get_token_bucket(1, 1); }},
    {"take(1, INT_MAX)", [] { return _get_token_bucket(1, INT_MAX); }},
    {"query(0)", [] { return _get_curr_token_num(0); }},
    {"query(1)", [] { return _get_curr_token_num(1); }},
};

// Neither exported operation may log, and a refused call touches no lock.
void expect_journal_unchanged(size_t before, const char* what) {
    // Compares the length alone; the last four entries go into the message to show which call
    // slipped in.
    EXPECT_EQ(fake_journal().size(), before) << what << ": " << fake_journal_tail(4);
}

class bucket_table : public plugin_test {};

// Arguments are judged before readiness: take(2, 1) is answered as invalid even though no bucket
// is active yet. The mark of 0 also shows that the valid calls, turned away as not ready, got no
// further than that check and took no lock.
TEST_F(bucket_table, before_start_up_valid_calls_are_not_ready_and_bad_ones_invalid) {
    for (const call_case& c : VALID_CALLS) {
        EXPECT_EQ(c.call(), TB_ERR_NOT_READY) << c.what;
    }
    for (const call_case& c : BAD_ARGUMENT_CALLS) {
        EXPECT_EQ(c.call(), TB_ERR_INVALID_PARAM) << c.what;
    }
    expect_journal_unchanged(0, "before start-up");
}

// One tick puts 100 and 25600 tokens in the buckets, so a bad call that took something would show
// in the counts at the end.
TEST_F(bucket_table, after_activation_bad_arguments_stay_invalid_and_touch_nothing) {
    start_plugin();
    tick();
    // Start-up and the tick write journal entries of their own, so the mark has to come after
    // both.
    const size_t before = fake_journal().size();
    for (const call_case& c : BAD_ARGUMENT_CALLS) {
        EXPECT_EQ(c.call(), TB_ERR_INVALID_PARAM) << c.what;
        expect_journal_unchanged(before, c.what);
    }
    // Stays behind the loop: a valid query locks its bucket, and would lengthen the journal the
    // loop compares.
    EXPECT_EQ(_get_curr_token_num(0), 100);
    EXPECT_EQ(_get_curr_token_num(1), 25600);
}

// Active but not yet refilled is a state of its own: the answer is 0, no longer TB_ERR_NOT_READY.
// For a take it means too few tokens, for a query it is the count, and take(0, 0) gets the 0 it
// asked for.
TEST_F(bucket_table, between_activation_and_the_first_tick_both_buckets_are_empty) {
    start_plugin();
    for (const call_case& c : VALID_CALLS) {
        EXPECT_EQ(c.call(), 0) << c.what;
    }
}

TEST_F(bucket_table, default_settings_refill_both_buckets_up_to_their_capacity) {
    start_plugin();
    const std::vector<int> bucket0 = {100, 200, 200, 200, 200, 200, 200, 200};
    // Five refills of 25600 make 128000; the sixth would make 153600 and is cut to 131027, where
    // the count then stays.
    const std::vector<int> bucket1 = {25600, 51200, 76800, 102400, 128000, 131027, 131027, 131027};
    std::vector<int> seen0;
    std::vector<int> seen1;
    for (size_t i = 0; i < bucket0.size(); ++i) {
        tick();
        seen0.push_back(_get_curr_token_num(0));
        seen1.push_back(_get_curr_token_num(1));
    }
    EXPECT_THAT(seen0, ElementsAreArray(bucket0));
    EXPECT_THAT(seen1, ElementsAreArray(bucket1));
    const token_bucket_settings settings = token_bucket_current_settings();
    EXPECT_EQ(settings.bucket[0].max_token, 200);
    EXPECT_EQ(settings.bucket[0].token_per_second, 100);
    EXPECT_EQ(settings.bucket[1].max_token, 131027);
    EXPECT_EQ(settings.bucket[1].token_per_second, 25600);
}

struct take_case {
    int type;
    int ticks;  // refill ticks before the take
    int take;
    // Either the whole of `take` or 0, never a part. For a take of 0 the two look alike, so `left`
    // has to tell the rest.
    int answer;
    int left;
};

void PrintTo(const take_case& c, std::ostream* os) {
    *os << "bucket " << c.type << " after " << c.ticks << " ticks, take " << c.take;
}

// The three numbers make up the test's name, so no two cases may share all of them. A negative
// take would put a minus sign in the name, which GoogleTest does not accept.
std::string take_case_name(const ::testing::TestParamInfo<take_case>& info) {
    const take_case& c = info.param;
    return "bucket" + std::to_string(c.type) + "_after_" + std::to_string(c.ticks) + "_ticks_take_" +
           std::to_string(c.take);
}

// plugin_test already brings GoogleTest's Test base along, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class bucket_take : public plugin_test, public ::testing::WithParamInterface<take_case> {};

TEST_P(bucket_take, is_all_or_nothing_and_leaves_the_other_bucket_alone) {
    const take_case c = GetParam();
    start_plugin();
    tick(c.ticks);
    const int other = 1 - c.type;
    // Read before the take, so the check needs no figures for the other bucket in the table.
    const int other_before = _get_curr_token_num(other);

    EXPECT_EQ(_get_token_bucket(c.type, c.take), c.answer);
    EXPECT_EQ(_get_curr_token_num(c.type), c.left);
    EXPECT_EQ(_get_curr_token_num(other), other_before);
}

// Bucket 1 gets six ticks where its capacity matters, since it fills up only at the sixth; bucket
// 0 is full after two.
INSTANTIATE_TEST_SUITE_P(
    cases, bucket_take,
    ::testing::Values(take_case{0, 1, 100, 100, 0},        // exactly the count
                      take_case{0, 1, 101, 0, 100},        // one more
                      take_case{0, 1, 1, 1, 99},
                      take_case{0, 1, 0, 0, 100},          // nothing asked, nothing taken
                      take_case{0, 2, 201, 0, 200},        // more than the capacity
                      take_case{0, 2, INT_MAX, 0, 200},
                      take_case{0, 0, 1, 0, 0},            // before the first tick
                      take_case{1, 1, 25600, 25600, 0},
                      take_case{1, 1, 25601, 0, 25600},
                      take_case{1, 6, 131027, 131027, 0},
                      take_case{1, 6, 131028, 0, 131027}),
    take_case_name);

// 201 is one more than the capacity of 200. The count of 200 at the end shows that the five
// refused takes cost nothing.
TEST_F(bucket_table, a_take_beyond_the_capacity_never_succeeds) {
    start_plugin();
    for (int i = 0; i < 5; ++i) {
        tick();
        EXPECT_EQ(_get_token_bucket(0, 201), 0) << "tick " << i + 1;
    }
    EXPECT_EQ(_get_curr_token_num(0), 200);
}

// Traced: two ticks give 200, the take of 150 leaves 50, and the next ticks give 150 and then 200
// instead of 250. Two takes of 30 leave 140, and the last tick is cut from 240 to 200.
TEST_F(bucket_table, refills_after_takes_add_the_refill_amount_and_stop_at_the_capacity) {
    start_plugin();
    tick(2);
    ASSERT_EQ(_get_token_bucket(0, 150), 150);
    tick();
    EXPECT_EQ(_get_curr_token_num(0), 150);
    tick();
    EXPECT_EQ(_get_curr_token_num(0), 200);
    ASSERT_EQ(_get_token_bucket(0, 30), 30);
    ASSERT_EQ(_get_token_bucket(0, 30), 30);
    EXPECT_EQ(_get_curr_token_num(0), 140);
    tick();
    EXPECT_EQ(_get_curr_token_num(0), 200);
}

// One pair of settings, given to both buckets alike, with the count expected after each tick.
// `after_ticks` must not be empty, as the test reads its first and last entries, and `what`
// doubles as the test's name, so it is limited to letters, digits and underscores.
struct settings_case {
    const char* what;
    int32_t token_per_second;
    int32_t max_token;
    std::vector<int> after_ticks;
};

void PrintTo(const settings_case& c, std::ostream* os) { *os << c.what; }

class bucket_settings : public plugin_test, public ::testing::WithParamInterface<settings_case> {};

TEST_P(bucket_settings, each_tick_adds_the_refill_and_cuts_back_to_the_capacity) {
    const settings_case c = GetParam();
    start_plugin_with(c.token_per_second, c.max_token, c.token_per_second, c.max_token);
    std::vector<int> seen0;
    std::vector<int> seen1;
    for (size_t i = 0; i < c.after_ticks.size(); ++i) {
        tick();
        seen0.push_back(_get_curr_token_num(0));
        seen1.push_back(_get_curr_token_num(1));
        for (int type = 0; type < 2; ++type) {
            const int count = _get_curr_token_num(type);
            EXPECT_GE(count, 0);
            EXPECT_LE(count, c.max_token);
        }
    }
    EXPECT_THAT(seen0, ElementsAreArray(c.after_ticks));
    EXPECT_THAT(seen1, ElementsAreArray(c.after_ticks));

    // Emptied, bucket 0 starts again from the first count, while bucket 1
    // goes on from its own.
    const int full = _get_curr_token_num(0);
    // Asking for exactly the count is granted and leaves 0, whatever the settings.
    ASSERT_EQ(_get_token_bucket(0, full), full);
    tick();
    EXPECT_EQ(_get_curr_token_num(0), c.after_ticks.front());
    // Added up in 64 bits, since INT32_MAX + INT32_MAX does not fit in 32. With a refill of 7 and
    // a capacity of 20, bucket 1 goes from 20 to 27 and is cut to 20, while the emptied bucket 0
    // shows 7.
    const int64_t next1 = std::min<int64_t>(int64_t{c.after_ticks.back()} + c.token_per_second,
                                            c.max_token);
    EXPECT_EQ(_get_curr_token_num(1), next1);
}

// In sum_past_int32_max the second refill makes 2 * 1073741824 = 2147483648, just one more than
// INT32_MAX.
INSTANTIATE_TEST_SUITE_P(
    cases, bucket_settings,
    ::testing::Values(
        settings_case{"sum_reaching_the_capacity_exactly", 100, 300, {100, 200, 300, 300}},
        settings_case{"capacity_below_the_refill", 100, 50, {50, 50, 50}},
        settings_case{"smallest_settings", 1, 1, {1, 1, 1}},
        settings_case{"capacity_not_a_multiple", 7, 20, {7, 14, 20, 20}},
        // Sums past the largest 32-bit value are cut to the capacity, never
        // wrapped to a negative count.
        settings_case{"sum_past_int32_max", 1073741824, INT32_MAX,
                      {1073741824, INT32_MAX, INT32_MAX}},
        settings_case{"largest_settings", INT32_MAX, INT32_MAX, {INT32_MAX, INT32_MAX}},
        settings_case{"refill_near_int32_max", INT32_MAX - 5, INT32_MAX - 3,
                      {INT32_MAX - 5, INT32_MAX - 3, INT32_MAX - 3}}),
    [](const ::testing::TestParamInfo<settings_case>& info) { return info.param.what; });

TEST_F(bucket_table, settings_are_never_changed_by_ticks_or_takes) {
    // The order is refill and capacity of bucket 0, then of bucket 1. Four different numbers, so
    // that a mix-up of fields or buckets shows.
    start_plugin_with(5, 9, 11, 13);
    tick(3);
    _get_token_bucket(0, 4);
    _get_token_bucket(1, 13);
    tick();
    const token_bucket_settings settings = token_bucket_current_settings();
    EXPECT_EQ(settings.bucket[0].token_per_second, 5);
    EXPECT_EQ(settings.bucket[0].max_token, 9);
    EXPECT_EQ(settings.bucket[1].token_per_second, 11);
    EXPECT_EQ(settings.bucket[1].max_token, 13);
    // Bucket 0 was full at 9, the take left 5, and the tick's 10 is cut to 9. Bucket 1 was emptied
    // from 13 and holds one refill of 11.
    EXPECT_EQ(_get_curr_token_num(0), 9);
    EXPECT_EQ(_get_curr_token_num(1), 11);
}

// ---- visits

// One bucket as a visit handed it over, with the journal's last entry at
// that moment.
struct visited_bucket {
    int type;
    // A copy of the figures, so they can be read after the visit has ended; empty if the visit
    // passed null.
    std::optional<token_bucket_figures> figures;
    std::string last_call;
    const void* last_handle;
    int mutexes_held;
};

// The callback captures nothing and can still reach the list because it is static. It therefore
// outlives the call and is cleared first, and the caller gets a copy.
std::vector<visited_bucket> visit_recording_the_journal() {
    static std::vector<visited_bucket> seen;
    seen.clear();
    token_bucket_visit([](int type, const token_bucket_figures* figures) {
        const std::vector<fake_call> journal = fake_journal();
        visited_bucket bucket{type, std::nullopt, "", nullptr, 0};
        if (figures) bucket.figures = *figures;
        // Before start-up the journal is empty, and back() on an empty vector is undefined.
        if (!journal.empty()) {
            bucket.last_call = journal.back().name;
            bucket.last_handle = journal.back().handle;
            bucket.mutexes_held = journal.back().mutexes_held;
        }
        seen.push_back(bucket);
    });
    return seen;
}

TEST_F(bucket_table, a_visit_before_activation_hands_both_buckets_over_without_figures_and_touches_nothing) {
    const std::vector<visited_bucket> seen = visit_recording_the_journal();
    // Asserted, not just expected, because the loop indexes the list.
    ASSERT_EQ(seen.size(), 2u);
    for (int type = 0; type < 2; ++type) {
        EXPECT_EQ(seen[type].type, type);
        EXPECT_FALSE(seen[type].figures.has_value()) << "bucket " << type;
    }
    expect_journal_unchanged(0, "a visit before start-up");
}

TEST_F(bucket_table, a_visit_hands_each_bucket_its_figures_under_its_own_lock_one_at_a_time) {
    start_plugin_with(5, 9, 11, 13);
    tick();
    ASSERT_EQ(_get_token_bucket(0, 2), 2);
    const th_mutex_t mutexes[2] = {bucket_mutex(0), bucket_mutex(1)};
    // After the take above, whose lock and unlock would otherwise count as the visit's.
    const size_t mark = fake_journal().size();

    const std::vector<visited_bucket> seen = visit_recording_the_journal();

    ASSERT_EQ(seen.size(), 2u);
    // Capacity, count, refill: bucket 0 got 5 and gave 2, which leaves 3; bucket 1 holds its first
    // refill of 11.
    const token_bucket_figures expected[2] = {{9, 3, 5}, {13, 11, 11}};
    for (int type = 0; type < 2; ++type) {
        const visited_bucket& bucket = seen[type];
        EXPECT_EQ(bucket.type, type);
        ASSERT_TRUE(bucket.figures.has_value()) << "bucket " << type;
        EXPECT_EQ(bucket.figures->max_token, expected[type].max_token) << "bucket " << type;
        EXPECT_EQ(bucket.figures->token, expected[type].token) << "bucket " << type;
        EXPECT_EQ(bucket.figures->token_per_second, expected[type].token_per_second) << "bucket " << type;
        // Handed over while its own lock, and only that one, is held.
        EXPECT_EQ(bucket.last_call, "th_mutex_lock") << "bucket " << type;
        EXPECT_EQ(bucket.last_handle, mutexes[type]) << "bucket " << type;
        EXPECT_EQ(bucket.mutexes_held, 1) << "bucket " << type;
    }
    std::vector<std::string> calls;
    const std::vector<fake_call> journal = fake_journal();
    for (size_t i = mark; i < journal.size(); ++i) {
        calls.push_back(journal[i].name + (journal[i].handle == mutexes[0] ? " 0" : " 1"));
    }
    // Lock 0 is released before lock 1 is taken, so a visit never holds both.
    EXPECT_THAT(calls, ElementsAreArray({"th_mutex_lock 0", "th_mutex_unlock 0", "th_mutex_lock 1",
                                         "th_mutex_unlock 1"}));
    EXPECT_EQ(_get_curr_token_num(0), 3) << "a visit changes no count";
    EXPECT_EQ(_get_curr_token_num(1), 11);
}

// Arming 1 is the start-up's, arming n + 1 the one at the end of tick n. With the default refill
// of 100, a failure at arming 3 thus leaves two refills, 200 tokens.
struct rearm_case {
    int failing_arm;  // which arming of the refill answers null
    int count_after;  // bucket 0's count for good
};

void PrintTo(const rearm_case& c, std::ostream* os) {
    *os << "arming " << c.failing_arm << " fails, bucket 0 stays at " << c.count_after;
}

class refill_arming : public plugin_test, public ::testing::WithParamInterface<rearm_case> {};

TEST_P(refill_arming, a_tick_that_cannot_be_armed_ends_the_refill_silently) {
    const rearm_case c = GetParam();
    const void* refill = fake_address(&token_bucket_refill);
    // Set before the start-up, which makes the first arming. Naming the callback keeps the fault
    // off the heartbeat, which is armed through the same service.
    fake_fail("cl_timer_start", {.call = c.failing_arm, .callback = refill});
    start_plugin();
    // Runs the ticks that were still armed, with one timer firing in each; for arming 1 there are
    // none.
    for (int i = 1; i < c.failing_arm; ++i) ASSERT_EQ(fake_advance_time(TICK_MS), 1);
    const size_t logs = fake_logs().size();
    EXPECT_EQ(fake_pending_timers(refill), 0u);
    // Short of the first heartbeat: nothing else is due.
    EXPECT_EQ(fake_advance_time(10 * TICK_MS), 0);
    EXPECT_EQ(_get_curr_token_num(0), c.count_after);
    // With a count of 0 this is a take of nothing, answered with 0 as well.
    EXPECT_EQ(_get_token_bucket(0, c.count_after), c.count_after) << "takes are still served";
    EXPECT_EQ(fake_logs().size(), logs) << "nothing is logged";
}

INSTANTIATE_TEST_SUITE_P(cases, refill_arming,
                         ::testing::Values(rearm_case{1, 0}, rearm_case{2, 100}, rearm_case{3, 200}),
                         [](const ::testing::TestParamInfo<rearm_case>& info) {
                             return "arm_" + std::to_string(info.param.failing_arm) + "_fails";
                         });

TEST_F(bucket_table, every_operation_locks_only_its_own_bucket_and_the_tick_one_at_a_time) {
    start_plugin();
    const th_mutex_t mutex0 = bucket_mutex(0);
    const th_mutex_t mutex1 = bucket_mutex(1);
    ASSERT_NE(mutex0, nullptr);
    ASSERT_NE(mutex1, nullptr);
    // Without two different handles the labels " 0" and " 1" below would mean nothing.
    ASSERT_NE(mutex0, mutex1);

    // Lists the journal from a mark on and adds the bucket's number to lock and unlock entries;
    // other calls keep their bare name, so an unexpected one breaks the comparison.
    auto names_and_handles_since = [&](size_t from) {
        std::vector<std::string> seen;
        const auto journal = fake_journal();
        for (size_t i = from; i < journal.size(); ++i) {
            const fake_call& call = journal[i];
            std::string entry = call.name;
            if (call.name == "th_mutex_lock" || call.name == "th_mutex_unlock")
                entry += call.handle == mutex0 ? " 0" : " 1";
            seen.push_back(entry);
        }
        return seen;
    };

    size_t mark = fake_journal().size();
    _get_token_bucket(1, 1);
    _get_curr_token_num(0);
    _get_curr_token_num(1);
    // Even a take of nothing locks its bucket, unlike a call refused for its arguments.
    _get_token_bucket(0, 0);
    EXPECT_THAT(names_and_handles_since(mark),
                ElementsAreArray({"th_mutex_lock 1", "th_mutex_unlock 1", "th_mutex_lock 0",
                                  "th_mutex_unlock 0", "th_mutex_lock 1", "th_mutex_unlock 1",
                                  "th_mutex_lock 0", "th_mutex_unlock 0"}));

    mark = fake_journal().size();
    tick();
    // The next tick is armed last, after both buckets are refilled and with neither lock held.
    EXPECT_THAT(names_and_handles_since(mark),
                ElementsAreArray({"fake:timer_fired", "th_mutex_lock 0", "th_mutex_unlock 0",
                                  "th_mutex_lock 1", "th_mutex_unlock 1", "cl_timer_start"}));
    // The tick's own arming, as the list above ends with it. Its delay of 1000 ms is what makes a
    // refill per tick a refill per second.
    const fake_call rearm = fake_calls("cl_timer_start").back();
    EXPECT_EQ(rearm.delay_ms, 1000u);
    EXPECT_EQ(rearm.callback, fake_address(&token_bucket_refill));
    EXPECT_EQ(rearm.callback_arg, nullptr);
    EXPECT_TRUE(rearm.on_worker);
}

}  // namespace
