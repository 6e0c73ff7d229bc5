// Every call of the start-up whose result the plug-in examines, failed in
// turn, each in a process of its own: the message, the worker's result, what
// stays in place, and what takes, queries, command 2 and the print answer
// afterwards.
//
// The calls to fail come from the journal of a clean start-up, so a call
// that the start-up gains later is failed too, and the sweep stops until its
// outcome is written down below. Each fault runs in a death test's child; as
// those children run this test again from its start, the parent writes the
// list down for them instead of each child making its own clean start-up.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "keepalive.h"
#include "plugin_test_support.h"

using ::testing::ExitedWithCode;

namespace {

constexpr uint32_t HEARTBEAT_MS = 30000;
// The list of calls, for the death tests' children: in the test's working
// folder, which is this build's own.
constexpr const char* POINTS_FILE = "fault_sweep_points.txt";
constexpr DWORD LAST_ERROR = 0x3e5;
constexpr int REGISTRY_REFUSAL = 5;
constexpr int LOAD_ERRNO = EAGAIN;
constexpr int REGISTRATION_ERRNO = EACCES;

// The one place that says whose result the plug-in examines. Every call of a
// clean start-up that answers something is examined unless it is named here,
// so a new call is failed by default.
bool result_examined(const fake_call& call) {
    static const std::set<std::string> IGNORED = {
        "error_output",    "autolog_init",    "autolog_deinit",  "dirutils_path_transform",
        "str_snprintf",    "th_mutex_lock",   "th_mutex_unlock", "th_mutex_destroy",
        "update_module_time", "cl_event_loop", "unreg_ipc_handler", "status_output",
        "zem_ipc_response", "handle_zem_status_change_default",
    };
    // Services that answer nothing cannot fail.
    static const std::set<std::string> ANSWER_NOTHING = {"ini_file_free", "unload_keepalive_resource",
                                               "cl_event_loop_stop_all"};
    if (call.name.rfind("fake:", 0) == 0 || IGNORED.count(call.name) || ANSWER_NOTHING.count(call.name)) return false;
    // The refill tick's arming is not examined, the heartbeat's is.
    if (call.name == "cl_timer_start") return call.callback == fake_address(&module_time_update_timer);
    return true;
}

// One examined call of the clean start-up: the `ordinal`-th examined call of
// its service, which is the `nth` call of that service altogether.
struct fault_point {
    std::string service;
    int ordinal = 0;
    int nth = 0;
    std::string key() const { return service + "#" + std::to_string(ordinal); }
};

// The settings file of the sweep, so that every key is read; after 30 ticks
// the buckets hold their capacities.
constexpr int32_t FILE_TPS[2] = {20, 500};
constexpr int32_t FILE_MAX[2] = {60, 900};
constexpr int32_t DEFAULT_TPS[2] = {100, 25600};
constexpr int32_t DEFAULT_MAX[2] = {200, 131027};

void set_settings_file() {
    fake_ini_set({{"token_bucket", "second_add_token_0", std::to_string(FILE_TPS[0])},
                  {"token_bucket", "max_token_size_0", std::to_string(FILE_MAX[0])},
                  {"token_bucket", "second_add_token_1", std::to_string(FILE_TPS[1])},
                  {"token_bucket", "max_token_size_1", std::to_string(FILE_MAX[1])}});
}

// Starts the plug-in and runs it as far as it goes: to the end of its
// worker, or 30 s of its event loop (one heartbeat). Answers whether the loop runs.
bool run_start_up() {
    if (mox_token_bucket_init() != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + FAKE_TIMEOUT;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fake_wait_for_event_loop(std::chrono::milliseconds(5))) {
            fake_advance_time(HEARTBEAT_MS);
            return true;
        }
        if (fake_wait_for_worker_return(std::chrono::milliseconds(5))) return false;
    }
    return false;
}

std::vector<fault_point> fault_points(const std::vector<fake_call>& journal) {
    std::map<std::string, int> calls;
    std::map<std::string, int> examined;
    std::vector<fault_point> points;
    for (const fake_call& call : journal) {
        const int nth = ++calls[call.name];
        if (!result_examined(call)) continue;
        points.push_back({call.name, ++examined[call.name], nth});
    }
    return points;
}

void write_points(const std::vector<fault_point>& points) {
    std::ofstream out(POINTS_FILE, std::ios::trunc);
    for (const fault_point& p : points) out << p.service << ' ' << p.ordinal << ' ' << p.nth << '\n';
}

std::vector<fault_point> read_points() {
    std::vector<fault_point> points;
    std::ifstream in(POINTS_FILE);
    fault_point p;
    while (in >> p.service >> p.ordinal >> p.nth) points.push_back(p);
    return points;
}

// ---------------------------------------------------------------- outcomes

std::string active_status(int type, int32_t max, int32_t token, int32_t tps) {
    return std::to_string(type) + "\\nmax_token: " + std::to_string(max) + "\\ntoken: " +
           std::to_string(token) + "\\ntoken_per_second: " + std::to_string(tps) + "\\n";
}

// What a run left, one line per fact.
std::vector<std::string> outcome(bool looping) {
    std::vector<std::string> lines;
    const auto returned = fake_wait_for_worker_return(std::chrono::milliseconds(0));
    lines.push_back(looping ? "worker: in its event loop"
                            : returned ? "worker: returned " + std::to_string(*returned)
                                       : "worker: neither returned nor looping");
    std::string failures = "failures:";
    bool defaults = false;
    for (const fake_call& log : fake_logs()) {
        if (log.level == 0) failures += " [" + fake_shown(log.message) + "]";
        if (log.level == 2 && log.message == "load default config") defaults = true;
    }
    lines.push_back(failures);
    lines.push_back(std::string("defaults: ") + (defaults ? "yes" : "no"));
    const token_bucket_settings settings = token_bucket_current_settings();
    lines.push_back("settings: " + std::to_string(settings.bucket[0].token_per_second) + "/" +
                    std::to_string(settings.bucket[0].max_token) + " " +
                    std::to_string(settings.bucket[1].token_per_second) + "/" +
                    std::to_string(settings.bucket[1].max_token));
    lines.push_back("ready: " + std::to_string(table_active() ? 1 : 0));
    // Every mutex the start-up made, whether or not the table kept it.
    int live = 0;
    for (const fake_call& init : fake_calls("th_mutex_init"))
        live += init.handle_left != nullptr && fake_mutex_is_live(const_cast<void*>(init.handle_left)) ? 1 : 0;
    lines.push_back("live mutexes: " + std::to_string(live) +
                    ", destroyed: " + std::to_string(fake_destroyed_mutexes().size()));
    lines.push_back(std::string("tk_hdl: ") + (fake_ipc_handler("tk_hdl") ? "registered" : "not registered"));
    const fake_liveness liveness = fake_liveness_state();
    lines.push_back(std::string("keepalive: ") + (liveness.resource_loaded ? "loaded" : "not loaded") +
                    (liveness.registered ? ", registered" : ", not registered") +
                    ", updates " + std::to_string(liveness.updates));
    lines.push_back("timers pending: " + std::to_string(fake_pending_timers()));
    lines.push_back("query(0): " + std::to_string(_get_curr_token_num(0)) +
                    ", query(1): " + std::to_string(_get_curr_token_num(1)));

    const fake_ipc_answer query = fake_ipc_request("tk_hdl", 2, "0");
    std::string command = "command 2:";
    if (!query.delivered) command += " not delivered";
    for (const fake_call& log : query.logs)
        if (log.level == 3) command += " [" + log.message + "]";
    lines.push_back(command);
    const fake_ipc_answer print = fake_ipc_print("tk_hdl");
    std::string printed = "print:";
    if (!print.delivered) printed += " not delivered";
    for (const fake_call& status : print.status) printed += " [" + fake_shown(status.text) + "]";
    lines.push_back(printed);

    lines.push_back("take(0, 1): " + std::to_string(_get_token_bucket(0, 1)));
    const std::vector<std::string> misuses = fake_misuses();
    lines.push_back("misuses: " + std::to_string(misuses.size()) + (misuses.empty() ? "" : " " + misuses[0]));
    return lines;
}

// How a fault leaves the module, in the words of outcome().
struct expected_state {
    std::string worker;
    std::string failures;
    bool defaults = false;
    bool settings_written = true;  // by the file or the defaults
    int ready = 0;
    int live_mutexes = 0;
    int destroyed = 0;
    bool registered = false;
    std::string keepalive = "not loaded, not registered, updates 0";
    int timers_pending = 0;
    int32_t count[2] = {TB_ERR_NOT_READY, TB_ERR_NOT_READY};
    std::string command;
    std::string print;
    int take = TB_ERR_NOT_READY;
};

std::vector<std::string> lines_of(const expected_state& e) {
    const int32_t* tps = e.defaults ? DEFAULT_TPS : FILE_TPS;
    const int32_t* max = e.defaults ? DEFAULT_MAX : FILE_MAX;
    return {
        "worker: " + e.worker,
        "failures:" + e.failures,
        std::string("defaults: ") + (e.defaults ? "yes" : "no"),
        !e.settings_written ? "settings: 0/0 0/0"
            : "settings: " + std::to_string(tps[0]) + "/" + std::to_string(max[0]) + " " +
                  std::to_string(tps[1]) + "/" + std::to_string(max[1]),
        "ready: " + std::to_string(e.ready),
        "live mutexes: " + std::to_string(e.live_mutexes) + ", destroyed: " + std::to_string(e.destroyed),
        std::string("tk_hdl: ") + (e.registered ? "registered" : "not registered"),
        "keepalive: " + e.keepalive,
        "timers pending: " + std::to_string(e.timers_pending),
        "query(0): " + std::to_string(e.count[0]) + ", query(1): " + std::to_string(e.count[1]),
        "command 2:" + e.command,
        "print:" + e.print,
        "take(0, 1): " + std::to_string(e.take),
        "misuses: 0",
    };
}

const std::string RETURNED = "returned " + std::to_string(LAST_ERROR);
const std::string LOOPING = "in its event loop";

// Active and refilled to the capacities, by the file's settings or the defaults.
expected_state running(bool defaults, std::string failures, std::string keepalive, int timers_pending) {
    const int32_t* tps = defaults ? DEFAULT_TPS : FILE_TPS;
    const int32_t* max = defaults ? DEFAULT_MAX : FILE_MAX;
    expected_state e;
    e.worker = LOOPING;
    e.failures = std::move(failures);
    e.defaults = defaults;
    e.ready = 1;
    e.live_mutexes = 2;
    e.registered = true;
    e.keepalive = std::move(keepalive);
    e.timers_pending = timers_pending;
    e.count[0] = max[0];
    e.count[1] = max[1];
    e.command = " [curr token num : " + std::to_string(max[0]) + "]";
    e.print = " [" + active_status(0, max[0], max[0], tps[0]) + "] [" + active_status(1, max[1], max[1], tps[1]) + "]";
    e.take = 1;
    return e;
}

// Active, with the refill armed on a worker that runs no loop.
expected_state active_unrefilled(std::string failures, std::string keepalive) {
    expected_state e;
    e.worker = RETURNED;
    e.failures = std::move(failures);
    e.ready = 1;
    e.live_mutexes = 2;
    e.registered = true;
    e.keepalive = std::move(keepalive);
    e.timers_pending = 1;
    e.count[0] = 0;
    e.count[1] = 0;
    e.command = " [curr token num : 0]";
    e.print = " [" + active_status(0, FILE_MAX[0], 0, FILE_TPS[0]) + "] [" +
              active_status(1, FILE_MAX[1], 0, FILE_TPS[1]) + "]";
    e.take = 0;
    return e;
}

expected_state mutexes_failed(int destroyed) {
    expected_state e;
    e.worker = RETURNED;
    e.failures = " [token_bucket mutex init failed]";
    e.destroyed = destroyed;
    e.registered = true;
    e.command = " [get log token num fail!]";
    e.print = " [0\\nnot active\\n] [1\\nnot active\\n]";
    return e;
}

expected_state registration_refused() {
    expected_state e;
    e.worker = RETURNED;
    e.failures = " [init_ipc_handle failed, error: " + std::to_string(REGISTRY_REFUSAL) + "]";
    e.settings_written = false;
    e.command = " not delivered";
    e.print = " not delivered";
    return e;
}

struct sweep_row {
    std::string key;      // the fault point
    std::string variant;  // of the failure at that point
    fake_failure failure;
    // Either the process ends, with this status and this in its stderr ...
    std::optional<int> exit_status;
    std::string exit_pattern;
    // ... or it goes on in this state.
    expected_state state;
};

std::vector<sweep_row> rows() {
    const std::string updates_1 = "loaded, registered, updates 1";
    const std::string updates_2 = "loaded, registered, updates 2";
    const fake_failure plain{.result = -1, .last_error = LAST_ERROR};
    const fake_failure leaving{.result = -1, .last_error = LAST_ERROR, .leave_handle = true};
    auto key_missing = [&](const char* key) {
        return running(true, std::string(" [no config ") + key + "\\n]", updates_2, 2);
    };
    return {
        {"cl_ev_create_isolated_thread#1", "handle_left", leaving, EXIT_STATUS_MINUS_ONE,
         "parked_exit_code=1 tail: cl_ev_create_isolated_thread .* ; "
         "error_output 0 \"create token bucket thread failed\\\\n\" ; <exit>", {}},
        {"cl_ev_create_isolated_thread#1", "no_handle", plain, EXIT_STATUS_MINUS_ONE,
         "parked_exit_code=none tail: cl_ev_create_isolated_thread .* ; "
         "error_output 0 \"create token bucket thread failed\\\\n\" ; <exit>", {}},
        {"reg_ipc_handler#1", "refused", {.result = REGISTRY_REFUSAL, .last_error = LAST_ERROR}, {}, "",
         registration_refused()},
        {"ini_file_load#1", "no_file", plain, {}, "", running(true, " [load config failed\\n]", updates_2, 2)},
        {"ini_file_get#1", "absent", plain, {}, "", key_missing("second_add_token_0")},
        {"ini_file_get#2", "absent", plain, {}, "", key_missing("max_token_size_0")},
        {"ini_file_get#3", "absent", plain, {}, "", key_missing("second_add_token_1")},
        {"ini_file_get#4", "absent", plain, {}, "", key_missing("max_token_size_1")},
        {"th_mutex_init#1", "no_handle_left", plain, {}, "", mutexes_failed(0)},
        {"th_mutex_init#1", "handle_left", leaving, {}, "", mutexes_failed(1)},
        {"th_mutex_init#2", "no_handle_left", plain, {}, "", mutexes_failed(1)},
        {"th_mutex_init#2", "handle_left", leaving, {}, "", mutexes_failed(2)},
        {"load_keepalive_resource#1", "busy",
         {.result = -1, .last_error = LAST_ERROR, .errno_value = LOAD_ERRNO}, {}, "",
         active_unrefilled(std::string(" [load keepalive resource failed, error: ") +
                               std::strerror(LOAD_ERRNO) + "]",
                           "not loaded, not registered, updates 0")},
        {"reg_module#1", "denied",
         {.result = -1, .last_error = LAST_ERROR, .errno_value = REGISTRATION_ERRNO}, {}, "",
         active_unrefilled(std::string(" [reg modulefailed, error: ") + std::strerror(REGISTRATION_ERRNO) + "]",
                           "loaded, not registered, updates 0")},
        {"cl_timer_start#1", "first_heartbeat", plain, {}, "",
         running(false, " [reg update timer failed]", updates_1, 1)},
        {"cl_timer_start#2", "later_heartbeat", plain, {}, "",
         running(false, " [reg update timer failed]", updates_2, 1)},
    };
}

// Compares in the child, which then says so: the parent sees only its
// status and its output.
[[noreturn]] void check_and_exit(const std::vector<std::string>& expected, bool looping) {
    const std::vector<std::string> actual = outcome(looping);
    std::string report;
    for (size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
        const std::string want = i < expected.size() ? expected[i] : "(nothing)";
        const std::string got = i < actual.size() ? actual[i] : "(nothing)";
        if (want != got) report += "\n  expected: " + want + "\n  actual:   " + got;
    }
    std::fprintf(stderr, "%s\n", report.empty() ? "sweep outcome as expected" : ("sweep outcome differs:" + report).c_str());
    std::fflush(stderr);
    std::_Exit(report.empty() ? 0 : 1);
}

class fault_sweep : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        set_settings_file();
    }
};

TEST_F(fault_sweep, every_examined_call_of_the_start_up_fails_with_its_outcome) {
    const bool child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    std::vector<fault_point> points;
    if (child) {
        points = read_points();
    } else {
        const bool looping = run_start_up();
        ASSERT_TRUE(looping) << fake_journal_tail(20);
        points = fault_points(fake_journal());
        write_points(points);
        // The clean run itself, as the same outcome reads it.
        std::vector<std::string> expected =
            lines_of(running(false, "", "loaded, registered, updates 2", 2));
        EXPECT_EQ(outcome(looping), expected);
    }
    ASSERT_FALSE(points.empty());

    const std::vector<sweep_row> table = rows();
    std::set<std::string> keys;
    for (const fault_point& point : points) keys.insert(point.key());
    for (const sweep_row& row : table) {
        EXPECT_TRUE(keys.count(row.key)) << row.key << " is in the table but not in a clean start-up";
    }

    for (const fault_point& point : points) {
        int variants = 0;
        for (const sweep_row& row : table) {
            if (row.key != point.key()) continue;
            ++variants;
            SCOPED_TRACE(row.key + " " + row.variant);
            fake_failure failure = row.failure;
            failure.call = point.nth;
            if (row.exit_status) {
                EXPECT_EXIT(
                    {
                        fake_dump_journal_at_exit(4);
                        fake_fail(point.service, failure);
                        mox_token_bucket_init();
                        fake_block_until_exit();
                    },
                    ExitedWithCode(*row.exit_status), row.exit_pattern);
            } else {
                EXPECT_EXIT(
                    {
                        fake_fail(point.service, failure);
                        check_and_exit(lines_of(row.state), run_start_up());
                    },
                    ExitedWithCode(0), "sweep outcome as expected");
            }
        }
        EXPECT_GT(variants, 0) << point.key() << " (call " << point.nth << " of " << point.service
                               << ") can fail, and the sweep has no outcome for it";
    }
}

}  // namespace
