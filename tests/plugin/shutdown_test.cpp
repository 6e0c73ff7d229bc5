// The two ways the plug-in ends the process: the shutdown after its event
// loop returns (status 1), and a worker that cannot be created (status -1).
// exit ends the process, so the fake prints its journal's tail at exit and
// the death test matches it.
#include <functional>

#include "plugin_test_support.h"

namespace {

using ::testing::ExitedWithCode;

// What the worker does from the moment its loop returns, on the worker:
// the keepalive resource is released before the control handler's
// registration is removed, the exit notice written, the log closed, and then
// the process ends.
constexpr const char* SHUTDOWN_TAIL =
    "w/fake:loop_returned ; w/unload_keepalive_resource ; w/unreg_ipc_handler ; "
    "w/error_output 1 \"token_bucket module will exit\" ; w/autolog_deinit ; <exit>";

struct loop_end_case {
    const char* what;
    bool loop_fails;                // cl_event_loop returns at once
    std::function<void()> end_loop;  // otherwise: how the running loop is ended
};

void PrintTo(const loop_end_case& c, std::ostream* os) { *os << c.what; }

class shutdown : public plugin_test, public ::testing::WithParamInterface<loop_end_case> {};

TEST_P(shutdown, after_the_loop_returns_logs_closes_the_log_and_exits_with_1) {
    const loop_end_case c = GetParam();
    EXPECT_EXIT(
        {
            fake_dump_journal_at_exit();
            if (c.loop_fails) fake_fail("cl_event_loop", {.result = 0});
            mox_token_bucket_init();
            if (!c.loop_fails && fake_wait_for_event_loop()) {
                fake_advance_time(TICK_MS);
                c.end_loop();
            }
            fake_block_until_exit();
        },
        ExitedWithCode(1), SHUTDOWN_TAIL);
}

INSTANTIATE_TEST_SUITE_P(
    cases, shutdown,
    ::testing::Values(loop_end_case{"loop_ended_by_the_host", false, [] { fake_end_event_loop(); }},
                      loop_end_case{"every_loop_stopped", false, [] { cl_event_loop_stop_all(); }},
                      loop_end_case{"loop_returning_at_once", true, nullptr}),
    [](const ::testing::TestParamInfo<loop_end_case>& info) { return info.param.what; });

struct creation_failure_case {
    const char* what;
    bool leaves_handle;
    const char* tail;
};

void PrintTo(const creation_failure_case& c, std::ostream* os) { *os << c.what; }

class creation_failure : public plugin_test,
                         public ::testing::WithParamInterface<creation_failure_case> {};

// The journal holds nothing but the creation and the failure record: the
// entry neither returns nor starts anything else.
TEST_P(creation_failure, logs_and_ends_the_process_with_minus_1) {
    const creation_failure_case c = GetParam();
    EXPECT_EXIT(
        {
            fake_dump_journal_at_exit();
            fake_fail("cl_ev_create_isolated_thread",
                      {.result = 1450, .last_error = 1450, .leave_handle = c.leaves_handle});
            mox_token_bucket_init();
            fake_block_until_exit();
        },
        ExitedWithCode(EXIT_STATUS_MINUS_ONE), c.tail);
}

INSTANTIATE_TEST_SUITE_P(
    cases, creation_failure,
    ::testing::Values(
        // The thread that was created anyway is ended with exit code 1.
        creation_failure_case{"with_a_handle", true,
                              "parked_exit_code=1 tail: cl_ev_create_isolated_thread .* -> 1450 ; "
                              "error_output 0 \"create token bucket thread failed\\\\n\" ; <exit>"},
        // No thread to end: TerminateThread is not called, which would have
        // left ERROR_INVALID_HANDLE as the thread's last error.
        creation_failure_case{"without_a_handle", false,
                              "last_error=1450 parked_exit_code=none tail: "
                              "cl_ev_create_isolated_thread .* -> 1450 ; "
                              "error_output 0 \"create token bucket thread failed\\\\n\" ; <exit>"}),
    [](const ::testing::TestParamInfo<creation_failure_case>& info) { return info.param.what; });

}  // namespace
