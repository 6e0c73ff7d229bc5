// The control handler "tk_hdl": its registration at the second stage, the
// command requests, the run-status print at every stage of the table's life,
// and how the print's locks meet the takes. Requests are delivered as the
// registry delivers them: through the table it copied, on the caller's thread.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ipc_control.h"
#include "plugin_test_support.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

constexpr const char* HANDLER = "tk_hdl";
// What zem_ipc_response answers in these tests: a handler that returned
// anything of its own instead would show.
constexpr int REPLY_RESULT = 0x5eed;

constexpr const char* NOT_ACTIVE_FORMAT = "%d\nnot active\n";
constexpr const char* ACTIVE_FORMAT = "%d\nmax_token: %d\ntoken: %d\ntoken_per_second: %d\n";

// The active table of these tests: every value differs from every other.
constexpr int32_t TPS[2] = {57, 1234};
constexpr int32_t MAX[2] = {200, 5000};
constexpr int32_t TOKENS[2] = {110, 2460};

class ipc_control : public plugin_test {
protected:
    void SetUp() override {
        plugin_test::SetUp();
        fake_fail("zem_ipc_response", {.call = 0, .result = REPLY_RESULT});
    }

public:

    // Registered, and nothing after it: the state between stages 2 and 5.
    static void register_only() { ASSERT_EQ(init_ipc_handle(), 0); }

    // Started and active, holding TOKENS after two ticks and two takes.
    static void start_active() {
        start_plugin_with(TPS[0], MAX[0], TPS[1], MAX[1]);
        tick(2);
        ASSERT_EQ(_get_token_bucket(0, 2 * TPS[0] - TOKENS[0]), 2 * TPS[0] - TOKENS[0]);
        ASSERT_EQ(_get_token_bucket(1, 2 * TPS[1] - TOKENS[1]), 2 * TPS[1] - TOKENS[1]);
        ASSERT_EQ(_get_curr_token_num(0), TOKENS[0]);
        ASSERT_EQ(_get_curr_token_num(1), TOKENS[1]);
    }

    // Started, with the mutex creation failing at `call` (1: bucket 0).
    static void start_with_failed_mutex(int call, bool leave_handle) {
        fake_fail("th_mutex_init", {.call = call, .result = -1, .leave_handle = leave_handle});
        ASSERT_EQ(mox_token_bucket_init(), 0);
        ASSERT_TRUE(fake_wait_for_worker_return().has_value()) << fake_journal_tail(20);
    }
};

// Every reply goes to the request it answers and comes back as the handler's
// result.
void expect_one_reply_to_the_request(const fake_ipc_answer& answer) {
    ASSERT_TRUE(answer.delivered);
    ASSERT_EQ(answer.replies.size(), 1u);
    EXPECT_EQ(answer.replies[0].context, answer.context) << "the context handed back unchanged";
    EXPECT_EQ(answer.replies[0].index, answer.records.back().index) << "the reply comes last";
    EXPECT_EQ(answer.result, REPLY_RESULT);
}

// ---------------------------------------------------------------- registration

struct registration_case {
    const char* what;
    int32_t registry_result;
    std::optional<std::string> message;
};

void PrintTo(const registration_case& c, std::ostream* os) { *os << c.what; }

class registration : public ipc_control, public ::testing::WithParamInterface<registration_case> {};

TEST_P(registration, hands_over_the_four_slots_and_logs_only_a_refusal) {
    const registration_case& c = GetParam();
    if (c.registry_result != 0) fake_fail("reg_ipc_handler", {.result = c.registry_result});

    EXPECT_EQ(init_ipc_handle(), c.message ? -1 : 0);

    const std::vector<fake_call> registrations = fake_calls("reg_ipc_handler");
    ASSERT_EQ(registrations.size(), 1u) << "no retry";
    const fake_call& registered = registrations[0];
    EXPECT_EQ(registered.handler_name, HANDLER);
    EXPECT_EQ(registered.slots.status_change, &handle_zem_status_change_default)
        << "the registry's own default handler, not a thunk of the plug-in's";
    EXPECT_EQ(registered.slots.print_status, &token_bucket_print_status);
    EXPECT_EQ(registered.slots.on_request, &token_bucket_ipc_request);
    EXPECT_EQ(registered.slots.reserved, nullptr);

    std::vector<std::string> logs;
    for (const fake_call& log : fake_logs()) {
        EXPECT_EQ(log.level, 0);
        EXPECT_EQ(log.file, "ipc_control.cpp");
        logs.push_back(log.message);
    }
    if (c.message) {
        EXPECT_THAT(logs, ElementsAre(*c.message));
        EXPECT_FALSE(fake_ipc_handler(HANDLER).has_value());
    } else {
        EXPECT_THAT(logs, IsEmpty());
        ASSERT_TRUE(fake_ipc_handler(HANDLER).has_value());
        // A call through the first slot reaches the registry's own handler.
        int conn = 0;
        fake_ipc_handler(HANDLER)->status_change(&conn, 1, 2, 3);
        EXPECT_EQ(fake_count("handle_zem_status_change_default"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, registration,
    ::testing::Values(registration_case{"accepted", 0, std::nullopt},
                      registration_case{"refused_with_5", 5, "init_ipc_handle failed, error: 5"},
                      registration_case{"refused_with_minus_1", -1, "init_ipc_handle failed, error: -1"},
                      registration_case{"refused_with_int_min", INT32_MIN,
                                        "init_ipc_handle failed, error: -2147483648"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ipc_control, a_refused_registration_ends_the_worker_before_the_settings_and_the_mutexes) {
    fake_fail("reg_ipc_handler", {.result = 5, .last_error = 0x4d2});
    ASSERT_EQ(mox_token_bucket_init(), 0);
    const auto result = fake_wait_for_worker_return();
    ASSERT_TRUE(result.has_value()) << fake_journal_tail(20);
    EXPECT_EQ(*result, 0x4d2u) << "the thread's last error";

    std::vector<std::string> logs;
    for (const fake_call& log : fake_logs()) logs.push_back(log.message);
    EXPECT_THAT(logs, ElementsAre("init_ipc_handle failed, error: 5"));
    EXPECT_EQ(fake_count("dirutils_path_transform"), 1u) << "only the log's path";
    EXPECT_EQ(fake_count("ini_file_load"), 0u);
    EXPECT_EQ(fake_count("str_snprintf"), 0u);
    EXPECT_EQ(fake_count("th_mutex_init"), 0u);
    EXPECT_EQ(fake_count("cl_timer_start"), 0u);
    EXPECT_EQ(fake_count("autolog_deinit"), 0u) << "the log stays open";
    EXPECT_FALSE(table_active());
    EXPECT_EQ(_get_token_bucket(0, 1), TB_ERR_NOT_READY);
    EXPECT_EQ(_get_curr_token_num(1), TB_ERR_NOT_READY);
    EXPECT_FALSE(fake_ipc_print(HANDLER).delivered) << "nothing registered to deliver to";
}

// ---------------------------------------------------------------- requests

struct payload_case {
    const char* what;
    const char* payload;  // null: the request carries no payload text
    // The level-3 record of command 2 on an active table, and before it.
    const char* active_record;
    const char* inactive_record;
};

constexpr const char* COUNT_0 = "curr token num : 110";
constexpr const char* COUNT_1 = "curr token num : 2460";
constexpr const char* QUERY_FAILED = "get log token num fail!";

// How a payload's text reads as a number is decimal_value_32's, with its
// own table; these are what the command makes of the number: the range
// test, the query, a payload without a number and one without any text, and
// the type that a record reports for a number beyond 32 bits.
const payload_case PAYLOADS[] = {
    {"0", "0", COUNT_0, QUERY_FAILED},
    {"1", "1", COUNT_1, QUERY_FAILED},
    // 2 passes the range test, and the query refuses it.
    {"2", "2", QUERY_FAILED, QUERY_FAILED},
    {"7", "7", "get log token num fail, type err:7", "get log token num fail, type err:7"},
    {"minus_1", "-1", "get log token num fail, type err:-1", "get log token num fail, type err:-1"},
    {"empty", "", COUNT_0, QUERY_FAILED},
    {"none", nullptr, COUNT_0, QUERY_FAILED},
    {"above_32_bits", "99999999999", "get log token num fail, type err:2147483647",
     "get log token num fail, type err:2147483647"},
    {"below_32_bits", "-99999999999", "get log token num fail, type err:-2147483648",
     "get log token num fail, type err:-2147483648"},
};

struct request_case {
    std::string name;
    int32_t cmd;
    payload_case payload;
    bool active;
};

void PrintTo(const request_case& c, std::ostream* os) { *os << c.name; }

std::vector<request_case> request_cases() {
    std::vector<request_case> cases;
    for (const bool active : {false, true}) {
        const std::string stage = active ? "_active" : "_not_active";
        for (const int32_t cmd : {1, 2}) {
            for (const payload_case& payload : PAYLOADS) {
                cases.push_back({"cmd" + std::to_string(cmd) + "_payload_" + payload.what + stage, cmd,
                                 payload, active});
            }
        }
        // Every other number is refused, whatever the payload says.
        for (const int32_t cmd : {0, 3, -1, INT32_MIN, INT32_MAX}) {
            const std::string number = cmd < 0 ? "minus_" + std::to_string(-static_cast<int64_t>(cmd))
                                               : std::to_string(cmd);
            cases.push_back({"cmd_" + number + stage, cmd, PAYLOADS[1], active});
        }
    }
    return cases;
}

class request : public ipc_control, public ::testing::WithParamInterface<request_case> {};

TEST_P(request, logs_the_request_one_outcome_at_most_and_replies_once) {
    const request_case& c = GetParam();
    if (c.active) {
        start_active();
    } else {
        register_only();
    }

    const fake_ipc_answer answer = fake_ipc_request(HANDLER, c.cmd, c.payload.payload);

    std::vector<std::string> expected = {"log 2 recv a ipc req, cmd: " + std::to_string(c.cmd) + "\\n"};
    if (c.cmd == 2) {
        expected.push_back(std::string("log 3 ") +
                           (c.active ? c.payload.active_record : c.payload.inactive_record));
    }
    expected.push_back(c.cmd == 1 || c.cmd == 2 ? "reply 0 recv_succ 9" : "reply 1 error cmd 9");
    EXPECT_THAT(ipc_outline(answer), ElementsAreArray(expected));
    expect_one_reply_to_the_request(answer);

    // Only an active table is locked, one bucket at a time.
    for (const fake_call& call : answer.records) {
        if (call.name != "th_mutex_lock") continue;
        EXPECT_TRUE(c.active) << "locked a bucket of a table that is not active";
        EXPECT_EQ(call.mutexes_held, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, request, ::testing::ValuesIn(request_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(ipc_control, the_count_logged_right_after_activation_is_0) {
    start_plugin();
    const fake_ipc_answer answer = fake_ipc_request(HANDLER, 2, "1");
    EXPECT_THAT(ipc_outline(answer), ElementsAre("log 2 recv a ipc req, cmd: 2\\n",
                                                 "log 3 curr token num : 0", "reply 0 recv_succ 9"));
}

// ---------------------------------------------------------------- the print

struct print_case {
    const char* what;
    void (*set_up)();
    bool active;
};

void PrintTo(const print_case& c, std::ostream* os) { *os << c.what; }

class print : public ipc_control, public ::testing::WithParamInterface<print_case> {};

// A line per record of the print, the mutex calls by bucket included.
std::vector<std::string> print_steps(const fake_ipc_answer& answer) {
    std::vector<std::string> steps;
    const th_mutex_t mutex0 = bucket_mutex(0);
    for (const fake_call& call : answer.records) {
        if (call.name == "th_mutex_lock" || call.name == "th_mutex_unlock") {
            const int bucket = call.handle == mutex0 ? 0 : 1;
            steps.push_back(call.name.substr(9) + " " + std::to_string(bucket));
        } else if (call.name == "status_output") {
            steps.push_back("status " + call.text.substr(0, 1));
        } else {
            steps.push_back(call.name);
        }
    }
    return steps;
}

TEST_P(print, reports_both_buckets_and_holds_at_most_one_lock_and_only_while_active) {
    const print_case& c = GetParam();
    c.set_up();

    const fake_ipc_answer answer = fake_ipc_print(HANDLER);

    if (c.active) {
        EXPECT_THAT(ipc_outline(answer),
                    ElementsAre("log 2 print run status",
                                "status token_bucket 0\\nmax_token: 200\\ntoken: 110\\ntoken_per_second: 57\\n",
                                "status token_bucket 1\\nmax_token: 5000\\ntoken: 2460\\ntoken_per_second: 1234\\n",
                                "reply 0 recv_succ 9"));
        EXPECT_THAT(print_steps(answer),
                    ElementsAre("error_output", "lock 0", "status 0", "unlock 0", "lock 1", "status 1",
                                "unlock 1", "zem_ipc_response"));
    } else {
        EXPECT_THAT(ipc_outline(answer),
                    ElementsAre("log 2 print run status", "status token_bucket 0\\nnot active\\n",
                                "status token_bucket 1\\nnot active\\n", "reply 0 recv_succ 9"));
        EXPECT_THAT(print_steps(answer),
                    ElementsAre("error_output", "status 0", "status 1", "zem_ipc_response"));
    }
    ASSERT_EQ(answer.status.size(), 2u);
    for (const fake_call& status : answer.status) {
        EXPECT_EQ(status.format, c.active ? ACTIVE_FORMAT : NOT_ACTIVE_FORMAT);
        EXPECT_EQ(status.mutexes_held, c.active ? 1 : 0) << "the bucket is held across its output";
        EXPECT_EQ(status.context, answer.context);
    }
    for (const fake_call& call : answer.records) {
        if (call.name == "th_mutex_lock") {
            EXPECT_EQ(call.mutexes_held, 1) << "never both buckets";
        }
    }
    expect_one_reply_to_the_request(answer);
    // Locks and unlocks of destroyed or missing mutexes show as misuses,
    // which the fixture checks.
}

INSTANTIATE_TEST_SUITE_P(
    cases, print,
    ::testing::Values(
        print_case{"registered_only", [] { ipc_control::register_only(); }, false},
        print_case{"active", [] { ipc_control::start_active(); }, true},
        print_case{"mutex_0_failed_no_handle_left", [] { ipc_control::start_with_failed_mutex(1, false); }, false},
        print_case{"mutex_0_failed_handle_left", [] { ipc_control::start_with_failed_mutex(1, true); }, false},
        print_case{"mutex_1_failed_no_handle_left", [] { ipc_control::start_with_failed_mutex(2, false); }, false},
        print_case{"mutex_1_failed_handle_left", [] { ipc_control::start_with_failed_mutex(2, true); }, false}),
    [](const auto& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------- the print's locks and the takes

class print_against_take : public ipc_control, public ::testing::WithParamInterface<int> {};

TEST_P(print_against_take, a_take_started_while_the_print_holds_the_bucket_waits_for_its_output) {
    static int bucket;
    static std::thread taker;
    static std::atomic<bool> taking{false};
    static std::atomic<bool> output_returning{false};
    static std::atomic<bool> take_saw_output_returned{false};
    static std::atomic<int> taken{0};
    bucket = GetParam();
    start_active();

    fake_on_call("status_output", [](const fake_call& call) {
        if (call.text.rfind(std::to_string(bucket) + "\n", 0) != 0) return;
        taker = std::thread([] {
            taking.store(true);
            taken.store(_get_token_bucket(bucket, 1));
            take_saw_output_returned.store(output_returning.load());
        });
        const auto deadline = std::chrono::steady_clock::now() + FAKE_TIMEOUT;
        while (!taking.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        // Time for the take to reach the lock. A take that got through
        // anyway is caught below; a slow one only makes the test weaker.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        output_returning.store(true);
    });
    const fake_ipc_answer answer = fake_ipc_print(HANDLER);
    ASSERT_TRUE(taker.joinable()) << "no status_output for bucket " << bucket;
    taker.join();

    EXPECT_EQ(taken.load(), 1);
    EXPECT_TRUE(take_saw_output_returned.load()) << "the take finished inside the bucket's output";
    // In the journal: the output, the print's unlock, and only then the
    // take's lock of that bucket.
    const th_mutex_t mutex = bucket_mutex(bucket);
    size_t output = 0;
    size_t print_unlock = 0;
    for (const fake_call& call : answer.records) {
        if (call.name == "status_output" && call.text.rfind(std::to_string(bucket) + "\n", 0) == 0)
            output = call.index;
        if (call.name == "th_mutex_unlock" && call.handle == mutex)
            print_unlock = call.index;
    }
    ASSERT_GT(print_unlock, output);
    size_t take_lock = 0;
    for (const fake_call& call : fake_calls("th_mutex_lock")) {
        if (call.request == 0 && !call.on_worker && call.index > output &&
            call.handle == mutex)
            take_lock = call.index;
    }
    EXPECT_GT(take_lock, print_unlock);
    EXPECT_EQ(_get_curr_token_num(bucket), TOKENS[bucket] - 1);
}

INSTANTIATE_TEST_SUITE_P(buckets, print_against_take, ::testing::Values(0, 1),
                         [](const auto& info) { return "bucket_" + std::to_string(info.param); });

// ---------------------------------------------------------------- prints during the start-up

struct start_up_print_case {
    const char* what;
    const char* service;  // the print is delivered from inside this call of the worker
    int call;
    bool active;          // what the print must find
};

void PrintTo(const start_up_print_case& c, std::ostream* os) { *os << c.what; }

class print_during_start_up : public ipc_control,
                              public ::testing::WithParamInterface<start_up_print_case> {};

// The worker is held inside a stage while another thread prints: the print
// finds the table as that stage leaves it, and locks only what exists.
TEST_P(print_during_start_up, from_another_thread_sees_the_stage_and_locks_nothing_missing) {
    const start_up_print_case& c = GetParam();
    static const start_up_print_case* current;
    static std::optional<fake_ipc_answer> answer;
    static int calls = 0;
    current = &c;
    fake_on_call(c.service, [](const fake_call& call) {
        if (!call.on_worker || ++calls != current->call) return;
        std::thread([] { answer = fake_ipc_print(HANDLER); }).join();
    });
    start_plugin();

    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->delivered);
    ASSERT_EQ(answer->status.size(), 2u);
    for (const fake_call& status : answer->status) {
        EXPECT_EQ(status.format, c.active ? ACTIVE_FORMAT : NOT_ACTIVE_FORMAT);
    }
    if (c.active) {
        // Activated with the defaults, before the first tick.
        EXPECT_EQ(answer->status[1].text, "1\nmax_token: 131027\ntoken: 0\ntoken_per_second: 25600\n");
    }
    expect_one_reply_to_the_request(*answer);
}

INSTANTIATE_TEST_SUITE_P(
    cases, print_during_start_up,
    ::testing::Values(start_up_print_case{"settings_stage", "ini_file_load", 1, false},
                      start_up_print_case{"defaults_written", "error_output", 2, false},
                      start_up_print_case{"mutex_0_created", "th_mutex_init", 1, false},
                      start_up_print_case{"mutex_1_created", "th_mutex_init", 2, false},
                      start_up_print_case{"first_tick_armed", "cl_timer_start", 1, true}),
    [](const auto& info) { return std::string(info.param.what); });

// Prints without pause from before the start-up until the event loop runs:
// under ThreadSanitizer, a print that reads the table or its locks while the
// worker still writes them is a reported race.
TEST_F(ipc_control, prints_racing_the_whole_start_up_see_one_state_per_print) {
    fake_record_mutex_calls(false);
    std::atomic<bool> stop{false};
    std::vector<fake_ipc_answer> answers;
    std::thread printer([&] {
        for (int i = 0; i < 5000 && !stop.load(); ++i) {
            fake_ipc_answer answer = fake_ipc_print(HANDLER);
            if (answer.delivered) answers.push_back(std::move(answer));
        }
    });
    ASSERT_EQ(mox_token_bucket_init(), 0);
    const bool looping = fake_wait_for_event_loop();
    stop.store(true);
    printer.join();
    ASSERT_TRUE(looping);
    answers.push_back(fake_ipc_print(HANDLER));

    for (const fake_ipc_answer& answer : answers) {
        ASSERT_EQ(answer.status.size(), 2u);
        EXPECT_EQ(answer.status[0].format, answer.status[1].format) << "one reading of the flag";
        expect_one_reply_to_the_request(answer);
    }
    EXPECT_EQ(answers.back().status[0].text, "0\nmax_token: 200\ntoken: 0\ntoken_per_second: 100\n");
}

}  // namespace
