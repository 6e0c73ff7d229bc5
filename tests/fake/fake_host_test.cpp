// The fake's own behaviour, for the parts that the plug-in's suites lean on
// without the current plug-in exercising them: a wrong fake would let a
// wrong plug-in pass.
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_host.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

TEST(fake_ini, answers_scripted_values_by_exact_section_and_key) {
    // The third row repeats the first row's section and key with another value, and the test
    // expects "20", so the first match has to win. The "other" row catches a lookup that ignores
    // the section: that would answer "99" for max_token_size_0 where null is expected.
    fake_ini_set({{"token_bucket", "second_add_token_0", "20"},
                  {"other", "max_token_size_0", "99"},
                  {"token_bucket", "second_add_token_0", "shadowed"}});
    ini_file* ini = ini_file_load("/agent/config/cap_log_conf.ini");
    ASSERT_NE(ini, nullptr);
    EXPECT_STREQ(ini_file_get(ini, "token_bucket", "second_add_token_0"), "20");
    EXPECT_EQ(ini_file_get(ini, "token_bucket", "max_token_size_0"), nullptr);
    // The capital T makes this a different section, so the lookup has to be case-sensitive to
    // miss.
    EXPECT_EQ(ini_file_get(ini, "Token_bucket", "second_add_token_0"), nullptr);
    EXPECT_EQ(fake_ini_open_count(), 1);
    ini_file_free(ini);

    // The log is read after the file has been freed, so the lookup records have to outlive the
    // handle. Misses are logged as well as hits, which is why three entries are expected.
    const auto lookups = fake_ini_lookups();
    ASSERT_EQ(lookups.size(), 3u);
    EXPECT_EQ(lookups[0].key, "second_add_token_0");
    EXPECT_TRUE(lookups[0].found);
    EXPECT_EQ(lookups[1].key, "max_token_size_0");
    EXPECT_FALSE(lookups[1].found);
    EXPECT_EQ(lookups[2].section, "Token_bucket");
    EXPECT_FALSE(lookups[2].found);
    EXPECT_EQ(fake_ini_free_count(), 1);
    EXPECT_EQ(fake_ini_open_count(), 0);
    EXPECT_THAT(fake_misuses(), IsEmpty());
}

TEST(fake_ini, reports_use_after_free_and_double_free) {
    ini_file* ini = ini_file_load("/agent/config/cap_log_conf.ini");
    ASSERT_NE(ini, nullptr);
    ini_file_free(ini);
    // The get on a freed handle has to answer null and count as one misuse; the second free is the
    // other. The free count still goes up to 2, because it counts calls and not files closed.
    EXPECT_EQ(ini_file_get(ini, "token_bucket", "second_add_token_0"), nullptr);
    ini_file_free(ini);
    EXPECT_EQ(fake_ini_free_count(), 2);
    EXPECT_EQ(fake_misuses().size(), 2u);
}

TEST(fake_ini, failed_load_answers_null_every_time) {
    fake_ini_fail_load();
    EXPECT_EQ(ini_file_load("/a.ini"), nullptr);
    EXPECT_EQ(ini_file_load("/a.ini"), nullptr);
    EXPECT_EQ(fake_ini_open_count(), 0);
    EXPECT_EQ(fake_count("ini_file_load"), 2u);
}

TEST(fake_failure, fails_the_chosen_call_only_and_sets_the_last_error) {
    // The call number counts from 1, so the first and third th_mutex_init succeed and just the
    // second returns -7 and sets the last error to 1450.
    fake_fail("th_mutex_init", {.call = 2, .result = -7, .last_error = 1450});
    th_mutex_t first = nullptr;
    // A non-null marker shows that the failing call writes nothing at all; a null start could not
    // tell "left alone" from "reset to null". It is compared but not used as a mutex.
    th_mutex_t second = reinterpret_cast<th_mutex_t>(0x1234);
    th_mutex_t third = nullptr;

    SetLastError(5);
    ASSERT_EQ(th_mutex_init(&first), 0);
    EXPECT_EQ(GetLastError(), 5u) << "a succeeding call keeps the caller's last error";
    EXPECT_TRUE(fake_mutex_is_live(first));

    EXPECT_EQ(th_mutex_init(&second), -7);
    EXPECT_EQ(GetLastError(), 1450u);
    EXPECT_EQ(second, reinterpret_cast<th_mutex_t>(0x1234)) << "the slot is left alone";

    ASSERT_EQ(th_mutex_init(&third), 0);
    EXPECT_TRUE(fake_mutex_is_live(third));
    EXPECT_NE(first, third);
}

TEST(fake_failure, can_leave_a_real_handle_behind) {
    // With no call number given, the script applies to the first call. The caller gets an error
    // code and a live mutex together, the case in which a cleanup that trusts the return value
    // alone would leak the handle.
    fake_fail("th_mutex_init", {.result = -1, .leave_handle = true});
    th_mutex_t left = nullptr;
    ASSERT_EQ(th_mutex_init(&left), -1);
    ASSERT_TRUE(fake_mutex_is_live(left));
    // The journal keeps the handle that the failed call wrote, so a test can follow it to its
    // destruction even if the caller drops its own copy.
    EXPECT_EQ(fake_calls("th_mutex_init")[0].handle_left, left);
    th_mutex_destroy(left);
    EXPECT_FALSE(fake_mutex_is_live(left));
    EXPECT_THAT(fake_destroyed_mutexes(), ElementsAre(left));
    EXPECT_THAT(fake_misuses(), IsEmpty());
}

TEST(fake_failure, sets_errno_for_the_liveness_services) {
    fake_fail("load_keepalive_resource", {.result = -1, .errno_value = EACCES});
    // Clearing errno first means that EACCES can come from the scripted failure alone. The later
    // ENOENT does the reverse job: it has to survive the succeeding call unchanged.
    errno = 0;
    EXPECT_EQ(load_keepalive_resource(), -1);
    EXPECT_EQ(errno, EACCES);
    errno = ENOENT;
    EXPECT_EQ(load_keepalive_resource(), 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST(fake_failure, every_call_when_asked) {
    // Call number 0 stands for every call. The arming that fails must not stay queued either,
    // hence no pending timers at the end.
    fake_fail("cl_timer_start", {.call = 0});
    auto callback = [](void*) {};
    EXPECT_EQ(cl_timer_start(1000, callback, nullptr), nullptr);
    EXPECT_EQ(cl_timer_start(1000, callback, nullptr), nullptr);
    EXPECT_EQ(fake_pending_timers(), 0u);
}

// The two bodies are alike, but the fake tells armings apart by function address, so the test
// needs two separate functions.
void callback_a(void*) {}
void callback_b(void*) {}

TEST(fake_failure, of_one_callbacks_armings_counts_those_only) {
    // The script counts callback_b's armings alone. The order below is b, a, a, b, b, so the
    // failing one is the fourth call overall but the second for b. Five calls less one failure
    // leave 4 pending, 2 of them for callback_a.
    fake_fail("cl_timer_start", {.call = 2, .callback = fake_address(&callback_b)});
    EXPECT_NE(cl_timer_start(1, callback_b, nullptr), nullptr);
    EXPECT_NE(cl_timer_start(1, callback_a, nullptr), nullptr);
    EXPECT_NE(cl_timer_start(1, callback_a, nullptr), nullptr);
    EXPECT_EQ(cl_timer_start(1, callback_b, nullptr), nullptr) << "the second arming of b";
    EXPECT_NE(cl_timer_start(1, callback_b, nullptr), nullptr);
    EXPECT_EQ(fake_pending_timers(), 4u);
    EXPECT_EQ(fake_pending_timers(fake_address(&callback_a)), 2u);
}

TEST(fake_mutex, reports_misuse_of_handles) {
    th_mutex_t mutex = nullptr;
    ASSERT_EQ(th_mutex_init(&mutex), 0);
    // Locking on a thread other than the one that created the mutex is allowed; what counts is
    // that the same thread unlocks it. The join comes before the check so that both calls are in
    // the journal by then.
    std::thread other([&] {
        th_mutex_lock(mutex);
        th_mutex_unlock(mutex);
    });
    other.join();
    EXPECT_THAT(fake_misuses(), IsEmpty());

    th_mutex_lock(mutex);
    // The test's thread holds the lock while a second thread tries to release it. That is the
    // first misuse, and it leaves the owner unchanged, so the proper unlock that follows adds
    // none.
    std::thread([&] { th_mutex_unlock(mutex); }).join();
    EXPECT_EQ(fake_misuses().size(), 1u) << "unlocked by a thread that does not hold it";
    th_mutex_unlock(mutex);
    th_mutex_destroy(mutex);
    // Locking a destroyed mutex and then a handle that was not created by the fake adds one misuse
    // each, 1 + 2 = 3. Both calls have to return instead of blocking, or the test would hang here.
    th_mutex_lock(mutex);
    th_mutex_lock(reinterpret_cast<th_mutex_t>(0x10));
    EXPECT_EQ(fake_misuses().size(), 3u);
}

TEST(fake_path, expands_the_root_and_refuses_a_cut_path) {
    fake_set_agent_root("/r");
    char out[520] = {};
    // Just the "@" is replaced by the root; the ".." stays in the result unresolved.
    EXPECT_EQ(dirutils_path_transform("@/../var/x", out, sizeof out), 0);
    EXPECT_STREQ(out, "/r/../var/x");
    // The expanded path has 11 characters and needs 12 bytes with its terminator, so 8 are too
    // few. The buffer starts with an 'x' to prove that the refusal itself empties it instead of
    // leaving a cut path or old contents.
    char small[8] = {'x'};
    EXPECT_EQ(dirutils_path_transform("@/../var/x", small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    const auto calls = fake_calls("dirutils_path_transform");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].path_template, "@/../var/x");
    EXPECT_EQ(calls[0].path_written, "/r/../var/x");
    EXPECT_EQ(calls[0].size, 520u);
    EXPECT_EQ(calls[1].size, 8u);
}

TEST(fake_ipc, keeps_its_own_copy_of_the_table_as_it_received_it) {
    ipc_handler_ops ops{handle_zem_status_change_default, nullptr, nullptr, nullptr};
    ASSERT_EQ(reg_ipc_handler("tk_hdl", &ops), 0);
    // Changing the caller's table after registration shows whether the fake kept a copy or a
    // pointer. The copy must still hold the handler, while the journal's table field keeps the
    // caller's address for comparison.
    ops.status_change = nullptr;
    const auto copy = fake_ipc_handler("tk_hdl");
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->status_change, &handle_zem_status_change_default);
    const auto registrations = fake_calls("reg_ipc_handler");
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].handler_name, "tk_hdl");
    EXPECT_EQ(registrations[0].table, &ops);
    EXPECT_EQ(registrations[0].slots.status_change, &handle_zem_status_change_default);

    // Whichever address a caller took, a call through the slot reaches the
    // fake's own default handler.
    int conn = 0;
    EXPECT_EQ(copy->status_change(&conn, 3, 4, 5), 0);
    const auto defaults = fake_calls("handle_zem_status_change_default");
    ASSERT_EQ(defaults.size(), 1u);
    // The first three arguments make up the request context and the fourth is the status.
    EXPECT_EQ(defaults[0].context, (fake_request_context{&conn, 3, 4}));
    EXPECT_EQ(defaults[0].status, 5);

    unreg_ipc_handler();
    EXPECT_FALSE(fake_ipc_handler("tk_hdl").has_value());
    // After unregistering, a request is reported as not delivered, so a test can tell a missing
    // handler from one that ran and failed.
    EXPECT_FALSE(fake_ipc_request("tk_hdl", 1, "").delivered);
}

// Handlers that reply the way a test tells them to.
struct replies {
    // Number of responses echo_request sends for one request. One is correct; the misuse cases use
    // 0 and 2. The handlers read these values while serving, so a test sets them before it sends
    // the request.
    static inline int count = 1;
    // When false, the reply carries seq + 1 and so no longer matches the request being served.
    static inline bool same_context = true;
    static inline int status_lines = 0;
};

int echo_request(void* conn, uint64_t seq, uint32_t req_id, int32_t cmd, const char* payload) {
    // A null payload is replaced before formatting, because passing null for %s is undefined.
    error_output(2, "echo.cpp", 1, "cmd %d payload %s", cmd, payload ? payload : "(none)");
    int result = -1;
    for (int i = 0; i < replies::count; ++i) {
        result = zem_ipc_response(conn, replies::same_context ? seq : seq + 1, req_id, cmd, "echo", 4);
    }
    // The offset tells the handler's own result from that of zem_ipc_response: a reply result of 0
    // comes out as 1000 and 7 as 1007. With no reply sent, the initial -1 gives 999.
    return result + 1000;
}

int echo_print(void* conn, uint64_t seq, uint32_t req_id) {
    // The status lines go out before the response, while the print is still being served.
    for (int i = 0; i < replies::status_lines; ++i) status_output("echo", "line %d\n", i);
    return zem_ipc_response(conn, seq, req_id, 0, "printed", 7);
}

class fake_delivery : public ::testing::Test {
protected:
    void SetUp() override {
        // This table is a local that is gone once SetUp returns. The later requests work because
        // the fake holds its own copy of the slots.
        const ipc_handler_ops ops{nullptr, echo_print, echo_request, nullptr};
        ASSERT_EQ(reg_ipc_handler("echo", &ops), 0);
    }
};

TEST_F(fake_delivery, hands_each_request_a_fresh_context_and_answers_its_own_records) {
    // Each request makes echo_request reply once, so the second zem_ipc_response call belongs to
    // the second request. Its reply is still recorded although it answers 7.
    fake_fail("zem_ipc_response", {.call = 2, .result = 7});
    const fake_ipc_answer first = fake_ipc_request("echo", 5, "abc");
    const fake_ipc_answer second = fake_ipc_request("echo", 6, nullptr);

    ASSERT_TRUE(first.delivered);
    ASSERT_TRUE(second.delivered);
    EXPECT_NE(first.request, second.request);
    EXPECT_NE(first.context.conn, second.context.conn);
    EXPECT_NE(first.context.seq, second.context.seq);
    EXPECT_NE(first.context.req_id, second.context.req_id);
    // The size of seq and the top bit of req_id are there to expose narrowing: a handler that
    // keeps seq in 32 bits would answer with a context that does not match.
    EXPECT_GT(first.context.seq, uint64_t{0xffffffff}) << "beyond 32 bits";
    EXPECT_GE(first.context.req_id, 0x80000000u) << "top bit set";
    EXPECT_EQ(first.result, 1000);
    EXPECT_EQ(second.result, 1007) << "the handler's own result, after the scripted reply";

    // The records hold the log line and the reply in the order they were made, while logs and
    // replies each hold one kind.
    ASSERT_EQ(first.records.size(), 2u);
    EXPECT_EQ(first.records[0].message, "cmd 5 payload abc");
    EXPECT_EQ(first.records[1].name, "zem_ipc_response");
    ASSERT_EQ(second.logs.size(), 1u);
    EXPECT_EQ(second.logs[0].message, "cmd 6 payload (none)");
    ASSERT_EQ(second.replies.size(), 1u);
    EXPECT_EQ(second.replies[0].context, second.context);
    EXPECT_EQ(second.replies[0].code, 6);
    EXPECT_EQ(second.replies[0].reply_text, "echo");
    EXPECT_EQ(second.replies[0].length, 4);

    const auto delivered = fake_calls("fake:ipc_request");
    ASSERT_EQ(delivered.size(), 2u);
    // The journal stores the payload as an optional, so a null payload stays distinct from an
    // empty string.
    EXPECT_EQ(delivered[0].payload, std::optional<std::string>("abc"));
    EXPECT_EQ(delivered[1].payload, std::nullopt);
    EXPECT_EQ(delivered[1].cmd, 6);
    EXPECT_EQ(delivered[1].request, second.request);
    EXPECT_THAT(fake_misuses(), IsEmpty());
}

TEST_F(fake_delivery, status_output_belongs_to_the_print_being_served) {
    replies::status_lines = 2;
    const fake_ipc_answer print = fake_ipc_print("echo");
    ASSERT_TRUE(print.delivered);
    ASSERT_EQ(print.status.size(), 2u);
    for (const fake_call& line : print.status) {
        EXPECT_EQ(line.context, print.context);
        EXPECT_EQ(line.tag, "echo");
        // The format is kept unexpanded beside the finished text, so a test can check either one.
        EXPECT_EQ(line.format, "line %d\n");
        EXPECT_EQ(line.mutexes_held, 0);
    }
    EXPECT_EQ(print.status[1].text, "line 1\n");
    ASSERT_EQ(print.replies.size(), 1u);
    EXPECT_EQ(print.replies[0].reply_text, "printed");
    EXPECT_EQ(fake_calls("fake:ipc_print").size(), 1u);
    EXPECT_THAT(fake_misuses(), IsEmpty());

    status_output("echo", "stray\n");
    EXPECT_EQ(fake_misuses().size(), 1u) << "no print is being served";
}

// The label serves both as the test name's suffix and as the printed parameter, so it must be
// unique and valid in a test name.
struct reply_misuse_case {
    const char* what;
    int count;
    bool same_context;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the struct's
// namespace; otherwise failures would show raw bytes.
void PrintTo(const reply_misuse_case& c, std::ostream* os) { *os << c.what; }

class fake_reply_misuse : public fake_delivery,
                          public ::testing::WithParamInterface<reply_misuse_case> {};

TEST_P(fake_reply_misuse, is_reported) {
    replies::count = GetParam().count;
    replies::same_context = GetParam().same_context;
    ASSERT_TRUE(fake_ipc_request("echo", 1, "").delivered);
    // Each case must count exactly once. Of two replies just the extra one is a misuse, and a
    // reply with the wrong context is not reported again as a missing reply.
    EXPECT_EQ(fake_misuses().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(cases, fake_reply_misuse,
                         ::testing::Values(reply_misuse_case{"no_reply", 0, true},
                                           reply_misuse_case{"two_replies", 2, true},
                                           reply_misuse_case{"another_context", 1, false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(fake_ipc, a_reply_outside_any_request_is_a_misuse) {
    int conn = 0;
    // The stray call still answers 0 and is journalled, so the misuse list is the one place where
    // the mistake shows.
    EXPECT_EQ(zem_ipc_response(&conn, 7, 9, 1, "error cmd", 9), 0);
    EXPECT_EQ(fake_calls("zem_ipc_response")[0].reply_text, "error cmd");
    EXPECT_EQ(fake_misuses().size(), 1u);
}

TEST(fake_liveness, keeps_the_resource_and_the_registration) {
    EXPECT_FALSE(fake_liveness_state().resource_loaded);
    fake_fail("reg_module", {.result = -1, .errno_value = EINVAL});
    ASSERT_EQ(load_keepalive_resource(), 0);
    errno = 0;
    EXPECT_EQ(reg_module("token_bucket", 180), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(fake_liveness_state().resource_loaded);
    EXPECT_FALSE(fake_liveness_state().registered) << "a failed registration registers nothing";

    ASSERT_EQ(reg_module("token_bucket", 180), 0);
    update_module_time();
    update_module_time();
    const fake_liveness state = fake_liveness_state();
    EXPECT_TRUE(state.registered);
    EXPECT_EQ(state.module_name, "token_bucket");
    EXPECT_EQ(state.timeout_s, 180);
    EXPECT_EQ(state.updates, 2);
    // Index 0 is the registration that was made to fail, so the successful one is at index 1.
    EXPECT_EQ(fake_calls("reg_module")[1].module_name, "token_bucket");
    EXPECT_EQ(fake_calls("reg_module")[1].timeout_s, 180);

    unload_keepalive_resource();
    EXPECT_FALSE(fake_liveness_state().resource_loaded);
    EXPECT_THAT(fake_misuses(), IsEmpty());
}

TEST(fake_liveness, reports_misuse) {
    fake_fail("load_keepalive_resource", {.result = -1, .errno_value = EAGAIN});
    EXPECT_EQ(load_keepalive_resource(), -1);
    EXPECT_FALSE(fake_liveness_state().resource_loaded) << "a failed load loads nothing";
    unload_keepalive_resource();
    update_module_time();
    // The earlier load failed, so this one is proper and adds no misuse. The next, with the
    // resource already loaded, is the third misuse even though it answers 0 too.
    ASSERT_EQ(load_keepalive_resource(), 0);
    ASSERT_EQ(load_keepalive_resource(), 0);
    EXPECT_EQ(fake_misuses().size(), 3u) << "unload of nothing, update unregistered, load twice";
}

TEST(fake_mutex, counts_the_mutexes_each_thread_holds) {
    th_mutex_t a = nullptr;
    th_mutex_t b = nullptr;
    ASSERT_EQ(th_mutex_init(&a), 0);
    ASSERT_EQ(th_mutex_init(&b), 0);
    th_mutex_lock(a);
    std::thread([&] {
        th_mutex_lock(b);
        th_mutex_unlock(b);
    }).join();
    th_mutex_lock(b);
    th_mutex_unlock(b);
    th_mutex_unlock(a);
    std::vector<int> held;
    for (const fake_call& call : fake_journal()) {
        if (call.name == "th_mutex_lock" || call.name == "th_mutex_unlock") held.push_back(call.mutexes_held);
    }
    // A lock is recorded after it is taken and an unlock before it is released. In order: a locked
    // here gives 1; b locked and unlocked on the other thread gives 1, 1, since a is not counted
    // there; b locked and unlocked here gives 2, 2; a unlocked gives 1.
    EXPECT_THAT(held, ElementsAre(1, 1, 1, 2, 2, 1));
}

// A worker that arms timers of its own and runs its loop, as the plug-in's
// does: the callbacks note their names in the order they run.
std::vector<std::string> runs;
std::thread::id worker_id;

void note_a(void*) {
    runs.push_back(std::this_thread::get_id() == worker_id ? "a" : "a(wrong thread)");
    // A timer runs once, so the callback arms itself again. This leaves one timer pending after
    // each run, which the fire and advance tests count on.
    cl_timer_start(1000, note_a, nullptr);
}
void note_b(void*) { runs.push_back("b"); }
void note_c(void*) { runs.push_back("c"); }

// The delays are chosen so that arming order (a, b, c) differs from due order (a, c, b). The
// timers are armed on this thread because its loop runs no other thread's, and cl_event_loop
// blocks until the loop is ended; 77 then becomes the thread's result.
DWORD WINAPI timer_worker(LPVOID) {
    worker_id = std::this_thread::get_id();
    cl_timer_start(1000, note_a, nullptr);
    cl_timer_start(3000, note_b, nullptr);
    cl_timer_start(1000, note_c, nullptr);
    cl_event_loop();
    return 77;
}

class fake_loop : public ::testing::Test {
protected:
    void SetUp() override {
        HANDLE handle = nullptr;
        DWORD id = 0;
        ASSERT_EQ(cl_ev_create_isolated_thread(&handle, nullptr, 0, timer_worker, nullptr, 0, &id), 0);
        ASSERT_EQ(handle, fake_worker_handle());
        // Waiting for the loop guarantees that all three timers are armed before a test sends its
        // first command; without it the counts would depend on timing.
        ASSERT_TRUE(fake_wait_for_event_loop());
    }
};

TEST_F(fake_loop, fire_runs_what_was_armed_so_far_in_arming_order) {
    // Firing ignores the delays: b runs before c although it is due 2000 later. The timer that
    // note_a arms during this command is not part of it.
    EXPECT_EQ(fake_fire_timers(), 3);
    EXPECT_THAT(runs, ElementsAre("a", "b", "c"));
    EXPECT_EQ(fake_pending_timers(), 1u) << "the re-armed timer waits for the next command";
    EXPECT_EQ(fake_fire_timers(), 1);
    EXPECT_THAT(runs, ElementsAre("a", "b", "c", "a"));
}

TEST_F(fake_loop, advance_runs_due_timers_by_due_time_including_new_ones) {
    EXPECT_EQ(fake_advance_time(999), 0);
    // At 1000 both a and c are due and run in arming order, and a arms itself for 2000. The next
    // step of 2000 runs a at 2000, which arms it for 3000, then b and a at 3000: three runs, five
    // in all.
    EXPECT_EQ(fake_advance_time(1), 2);
    EXPECT_THAT(runs, ElementsAre("a", "c"));
    // At 3000 b was armed before a's third run, so it comes first.
    EXPECT_EQ(fake_advance_time(2000), 3);
    EXPECT_THAT(runs, ElementsAre("a", "c", "a", "b", "a"));
    const auto fired = fake_calls("fake:timer_fired");
    ASSERT_EQ(fired.size(), 5u);
    for (const fake_call& call : fired) EXPECT_TRUE(call.on_worker);
}

TEST_F(fake_loop, timers_armed_on_another_thread_never_fire_there) {
    cl_timer_start(1, note_b, nullptr);
    EXPECT_EQ(fake_fire_timers(), 3);
    EXPECT_THAT(runs, ElementsAre("a", "b", "c"));
    // What remains is a's new arming and the note_b armed on the test's thread, which has no loop
    // to run it.
    EXPECT_EQ(fake_pending_timers(), 2u);
}

TEST_F(fake_loop, ending_the_loop_returns_and_the_open_handle_is_seen) {
    ASSERT_TRUE(fake_end_event_loop());
    const auto result = fake_wait_for_worker_return();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 77u);
    const HANDLE handle = fake_worker_handle();
    EXPECT_FALSE(fake_thread_handle_closed(handle)) << "nobody closed it yet";
    EXPECT_TRUE(CloseHandle(handle));
    EXPECT_TRUE(fake_thread_handle_closed(handle));
    EXPECT_EQ(fake_fire_timers(), -1) << "no loop to send to";
    const auto journal = fake_journal();
    ASSERT_GE(journal.size(), 2u);
    // The loop's return is journalled before the worker's, and these stay the last two entries:
    // closing the handle and the refused fire add none.
    EXPECT_EQ(journal[journal.size() - 2].name, "fake:loop_returned");
    EXPECT_EQ(journal.back().name, "fake:worker_returned");
}

TEST(fake_thread, failure_with_a_handle_leaves_a_parked_thread_to_end) {
    fake_fail("cl_ev_create_isolated_thread", {.result = 8, .last_error = 8, .leave_handle = true});
    HANDLE handle = nullptr;
    DWORD id = 0;
    // The call reports failure and yet hands out a handle to a running thread. That thread stays
    // parked without entering timer_worker, so it has to be ended through the handle, as done
    // below.
    EXPECT_EQ(cl_ev_create_isolated_thread(&handle, nullptr, 0, timer_worker, nullptr, 0, &id), 8);
    EXPECT_EQ(GetLastError(), 8u);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle, fake_parked_thread());
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(handle, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    ASSERT_TRUE(TerminateThread(handle, 1));
    ASSERT_TRUE(GetExitCodeThread(handle, &code));
    EXPECT_EQ(code, 1u);
    EXPECT_EQ(fake_count("cl_event_loop"), 0u) << "the routine never ran";
}

TEST(fake_dump, prints_the_tail_and_the_last_error_at_exit) {
    // In this style the child process runs the test binary afresh up to the death test, so it does
    // not depend on threads the parent had.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, and its error output is matched against the pattern. A tail
    // of 2 drops the first error_output, and SetLastError adds no entry. The four backslashes
    // match one literal backslash, since the dump writes the newline as an escape.
    EXPECT_EXIT(
        {
            fake_dump_journal_at_exit(2);
            error_output(0, "here.cpp", 1, "not in the tail");
            autolog_init("/agent/var/log", 5);
            error_output(1, "here.cpp", 2, "bye %d\n", 3);
            SetLastError(42);
            std::exit(3);
        },
        ::testing::ExitedWithCode(3),
        "fake at exit: last_error=42 parked_exit_code=none tail: autolog_init "
        "\"/agent/var/log\" 5 ; error_output 1 \"bye 3\\\\n\" ; <exit>");
}

}  // namespace
