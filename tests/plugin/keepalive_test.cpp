// The liveness stage: the keepalive resource, the registration with the
// liveness registry, the first update before the event loop and one per
// heartbeat; each failure with its message and what it leaves.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "keepalive.h"
#include "plugin_test_support.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Runs the plug-in against the fake host and reads the fake's journal to check which calls the
// liveness stage made, in what order and on which thread. Failures are scripted before the plug-in
// starts, because its worker goes through the stages at once on its own thread. Journal indexes
// are shared by the different call names, so order is tested by comparing them. Later heartbeats
// come only from moving the fake clock, after which the same counts are read again.
constexpr uint32_t HEARTBEAT_MS = 30000;
// The worker's last error when a failed stage ends it.
constexpr DWORD LAST_ERROR = 0x2a11;

// The refill uses cl_timer_start as well, so only the callback's address tells a heartbeat record
// from a refill record.
const void* heartbeat() { return fake_address(&module_time_update_timer); }

// Failed armings are included, with a result of 0, so the size counts attempts rather than timers
// that will fire.
std::vector<fake_call> heartbeat_armings() {
    std::vector<fake_call> armings;
    for (const fake_call& call : fake_calls("cl_timer_start"))
        if (call.callback == heartbeat()) armings.push_back(call);
    return armings;
}

// Counts timer deliveries. The update made before the loop comes from no timer, so a healthy run
// shows one delivery fewer than updates.
size_t heartbeats_fired() {
    size_t fired = 0;
    for (const fake_call& call : fake_calls("fake:timer_fired"))
        if (call.callback == heartbeat()) ++fired;
    return fired;
}

// The level-0 records from the mutex stage on: the settings stage before it
// logs the missing file of these tests.
std::vector<std::string> failure_records() {
    // With no mutex creation in the journal the cut falls back to index 0, so early failures are
    // still reported.
    const std::vector<fake_call> mutexes = fake_calls("th_mutex_init");
    const size_t from = mutexes.empty() ? 0 : mutexes[0].index;
    std::vector<std::string> records;
    for (const fake_call& log : fake_logs())
        if (log.level == 0 && log.index > from) records.push_back(log.message);
    return records;
}

// Gives the first occurrence. A call that never happened gets SIZE_MAX and so can never pass as
// earlier than another.
size_t position_of(const std::string& name) {
    for (const fake_call& call : fake_journal())
        if (call.name == name) return call.index;
    return SIZE_MAX;
}

class keepalive : public plugin_test {};

// Checks the order as one chain of journal indexes, then follows three heartbeats on the fake
// clock.
TEST_F(keepalive, a_complete_start_up_beats_once_before_the_loop_and_then_once_per_heartbeat) {
    start_plugin();

    const std::vector<fake_call> registrations = fake_calls("reg_module");
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].module_name, "token_bucket");
    // 180 s is six heartbeats of 30 s.
    EXPECT_EQ(registrations[0].timeout_s, 180);
    ASSERT_EQ(fake_count("load_keepalive_resource"), 1u);
    ASSERT_EQ(fake_count("update_module_time"), 1u) << "one update before the loop";
    const std::vector<fake_call> armings = heartbeat_armings();
    ASSERT_EQ(armings.size(), 1u);
    EXPECT_EQ(armings[0].delay_ms, HEARTBEAT_MS);
    EXPECT_EQ(armings[0].callback_arg, nullptr);

    // After activation (the first refill armed), before the loop, on the worker.
    const size_t first_tick = fake_calls("cl_timer_start")[0].index;
    const size_t load = position_of("load_keepalive_resource");
    const size_t reg = position_of("reg_module");
    const size_t update = position_of("update_module_time");
    const size_t loop = position_of("cl_event_loop");
    EXPECT_LT(first_tick, load);
    EXPECT_LT(load, reg);
    EXPECT_LT(reg, update);
    EXPECT_LT(update, armings[0].index) << "the update comes before the arming";
    EXPECT_LT(armings[0].index, loop);
    for (const char* name : {"load_keepalive_resource", "reg_module", "update_module_time"}) {
        EXPECT_TRUE(fake_calls(name)[0].on_worker) << name;
    }
    EXPECT_TRUE(armings[0].on_worker);
    EXPECT_THAT(failure_records(), IsEmpty());

    // Each heartbeat falls due 30 s after the arming that scheduled it.
    for (size_t beat = 2; beat <= 4; ++beat) {
        // Stops 1 ms short of the heartbeat. Refill ticks fall due in this span, so any count is
        // accepted, and only the negative answer for a loop that does not run fails.
        ASSERT_GE(fake_advance_time(HEARTBEAT_MS - 1), 0);
        EXPECT_EQ(fake_count("update_module_time"), beat - 1);
        // The last millisecond makes the heartbeat due. For beat 2, updates go from 1 to 2, there
        // are two armings, and one heartbeat has fired.
        ASSERT_GE(fake_advance_time(1), 1);
        EXPECT_EQ(fake_count("update_module_time"), beat);
        EXPECT_EQ(heartbeat_armings().size(), beat) << "each heartbeat arms the next";
        EXPECT_EQ(heartbeats_fired(), beat - 1);
    }
    const fake_liveness liveness = fake_liveness_state();
    EXPECT_TRUE(liveness.resource_loaded);
    EXPECT_TRUE(liveness.registered);
    // One update before the loop plus those of beats 2, 3 and 4.
    EXPECT_EQ(liveness.updates, 4);
}

// One way for the stage to fail. The resource stays loaded when the registration fails, since
// nothing unloads it, and is not loaded when the load itself failed.
struct stage_failure_case {
    const char* what;
    const char* service;  // load_keepalive_resource or reg_module
    int errno_value;
    const char* message;  // followed by the errno's text
    bool resource_stays;
};

void PrintTo(const stage_failure_case& c, std::ostream* os) { *os << c.what; }

class keepalive_failure : public plugin_test,
                          public ::testing::WithParamInterface<stage_failure_case> {};

// Runs for both services with two errno values each, and checks the record, the worker's exit
// value and the state left behind.
TEST_P(keepalive_failure, logs_the_errno_text_ends_the_worker_and_leaves_the_buckets_unrefilled) {
    const stage_failure_case& c = GetParam();
    fake_fail(c.service, {.result = -1, .last_error = LAST_ERROR, .errno_value = c.errno_value});
    // A plug-in that logs before it reads errno reads this instead.
    fake_fail("error_output", {.call = 0, .result = 0, .errno_value = EBADF});
    // The entry still answers 0: the stage fails later on the worker, and only the worker's return
    // value shows it.
    ASSERT_EQ(mox_token_bucket_init(), 0);

    // Once the worker has returned it makes no more calls, so the zero counts below are final.
    const auto result = fake_wait_for_worker_return();
    ASSERT_TRUE(result.has_value()) << fake_journal_tail(20);
    EXPECT_EQ(*result, LAST_ERROR);
    EXPECT_THAT(failure_records(),
                ElementsAre(std::string(c.message) + std::strerror(c.errno_value)));
    // failure_records looks at level 0 only, while this compares with the last record of any
    // level.
    EXPECT_EQ(fake_logs().back().message, failure_records().back()) << "the worker adds nothing";

    // What must not follow.
    if (std::string(c.service) == "load_keepalive_resource") {
        EXPECT_EQ(fake_count("reg_module"), 0u);
    }
    EXPECT_EQ(fake_count("update_module_time"), 0u);
    EXPECT_THAT(heartbeat_armings(), IsEmpty());
    EXPECT_EQ(fake_count("cl_event_loop"), 0u);
    EXPECT_EQ(fake_count("unload_keepalive_resource"), 0u);

    const fake_liveness liveness = fake_liveness_state();
    EXPECT_EQ(liveness.resource_loaded, c.resource_stays);
    EXPECT_FALSE(liveness.registered);

    // Active, but no loop delivers the refill armed at activation.
    EXPECT_TRUE(table_active());
    // The one pending timer is the refill's, armed at activation before the liveness stage.
    EXPECT_EQ(fake_pending_timers(), 1u);
    // The answer is 0 and not TB_ERR_NOT_READY: the buckets are live but have never been filled.
    EXPECT_EQ(_get_token_bucket(0, 1), 0);
    EXPECT_EQ(_get_token_bucket(1, 0), 0);
    EXPECT_EQ(_get_curr_token_num(0), 0);
    EXPECT_EQ(_get_curr_token_num(1), 0);
    EXPECT_EQ(fake_advance_time(10 * TICK_MS, std::chrono::milliseconds(100)), -1) << "no loop runs";
    EXPECT_TRUE(fake_ipc_handler("tk_hdl").has_value()) << "the control handler stays registered";
}

INSTANTIATE_TEST_SUITE_P(
    cases, keepalive_failure,
    ::testing::Values(
        stage_failure_case{"resource_busy", "load_keepalive_resource", EAGAIN,
                           "load keepalive resource failed, error: ", false},
        stage_failure_case{"resource_denied", "load_keepalive_resource", EACCES,
                           "load keepalive resource failed, error: ", false},
        stage_failure_case{"registration_refused", "reg_module", EINVAL, "reg modulefailed, error: ", true},
        stage_failure_case{"registration_out_of_memory", "reg_module", ENOMEM,
                           "reg modulefailed, error: ", true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(keepalive, a_failed_first_arming_is_logged_and_the_loop_runs_without_heartbeat) {
    // The call number counts only armings with this callback, so the refill's earlier arming is
    // neither failed nor counted.
    fake_fail("cl_timer_start", {.call = 1, .callback = heartbeat()});
    start_plugin();

    ASSERT_EQ(heartbeat_armings().size(), 1u);
    EXPECT_EQ(heartbeat_armings()[0].result, 0) << "the arming that was made to fail";
    EXPECT_THAT(failure_records(), ElementsAre("reg update timer failed"));
    EXPECT_LT(fake_calls("update_module_time")[0].index, heartbeat_armings()[0].index);
    EXPECT_EQ(fake_count("update_module_time"), 1u);

    // The loop runs: refills come, heartbeats do not.
    ASSERT_GE(fake_advance_time(3 * HEARTBEAT_MS), 90);
    // 90 ticks at 100 tokens each would give 9000, but the bucket stops at its maximum of 200.
    EXPECT_EQ(_get_curr_token_num(0), 200);
    EXPECT_EQ(fake_count("update_module_time"), 1u);
    EXPECT_EQ(heartbeats_fired(), 0u);
    EXPECT_EQ(heartbeat_armings().size(), 1u) << "no retry";
    EXPECT_TRUE(fake_liveness_state().registered) << "the registration stays";
}

TEST_F(keepalive, a_failed_later_arming_ends_the_heartbeat_after_its_update) {
    // The first arming comes before the loop, the second from the heartbeat at 30 s, and the
    // third, which fails, from the one at 60 s.
    fake_fail("cl_timer_start", {.call = 3, .callback = heartbeat()});
    start_plugin();
    ASSERT_GE(fake_advance_time(2 * HEARTBEAT_MS), 60);

    const std::vector<fake_call> armings = heartbeat_armings();
    ASSERT_EQ(armings.size(), 3u);
    EXPECT_EQ(armings.back().result, 0) << "the failed arming is the heartbeat's";
    // One update before the loop and one in each of the two heartbeats, the second made before its
    // arming failed.
    EXPECT_EQ(fake_count("update_module_time"), 3u) << "that heartbeat made its update";
    EXPECT_LT(fake_calls("update_module_time").back().index, armings.back().index);
    EXPECT_THAT(failure_records(), ElementsAre("reg update timer failed"));

    ASSERT_GE(fake_advance_time(3 * HEARTBEAT_MS), 90) << "the refill goes on";
    EXPECT_EQ(fake_count("update_module_time"), 3u);
    // Still the two from before: without a third arming no timer is left to deliver another
    // heartbeat.
    EXPECT_EQ(heartbeats_fired(), 2u);
    EXPECT_EQ(heartbeat_armings().size(), 3u) << "no retry";
    EXPECT_THAT(failure_records(), ElementsAre("reg update timer failed"));
}

}  // namespace
