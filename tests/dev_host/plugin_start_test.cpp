// How the dev host tells that the plug-in's start-up went through or failed:
// its module registered by this process, or the record of a stage that ends
// the worker, written by that worker's own thread, in the lines the module's
// log gained since the watch began, or the worker's end; records of other
// kinds, of other threads (another agent's on the same root), of before the
// watch, or another process's registration tell neither.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_liveness_file.h"
#include "agent_log_follower.h"
#include "agent_path.h"
#include "plugin_start.h"
#include "scratch_root.h"

namespace {

constexpr int64_t PID = 4242;
constexpr int64_t OTHER_PID = 31227;
constexpr int64_t STARTED = 918273;
constexpr int64_t NOW = 1766440000000;
constexpr const char* WORKER = "77";
constexpr const char* OTHER_WORKER = "78";

std::string record_line(int level, const std::string& message, const std::string& thread = WORKER) {
    return "2026-12-25 04:00:00.000 [" + std::to_string(level) + "] [" + thread + "] worker.cpp:1 " + message + "\n";
}

plugin_worker running_worker() {
    plugin_worker worker;
    worker.known = true;
    worker.thread = WORKER;
    return worker;
}

const plugin_worker_query RUNNING = running_worker;
const plugin_worker_query NOT_YET = [] { return plugin_worker{}; };

class plugin_start : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = make_scratch_folder(temporary_folder(), "plugin_start");
        ASSERT_FALSE(scratch_.empty());
        const std::string bin = (scratch_ / "bin").string();
        log_path_ = module_log_path_for_root(bin);
        registry_path_ = liveness_registry_path_for_root(bin);
        std::filesystem::create_directories(std::filesystem::path(log_path_).parent_path());
    }
    void TearDown() override {
        plugin_start_end(&watch_);
        remove_scratch(scratch_);
    }

    void append_log(const std::string& text) const {
        std::FILE* file = std::fopen(log_path_.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }
    void register_module(const std::string& name, int64_t pid, int64_t started = STARTED) const {
        std::string error;
        ASSERT_TRUE(liveness_write(registry_path_, {{name, 180, NOW, pid, started}}, &error)) << error;
    }

    std::filesystem::path scratch_;
    plugin_start_watch watch_;
    std::string log_path_;
    std::string registry_path_;
};

struct log_case {
    const char* label;
    int level;
    const char* message;
    plugin_start_state state;
};

void PrintTo(const log_case& c, std::ostream* out) { *out << c.label; }

class plugin_start_log : public plugin_start, public ::testing::WithParamInterface<log_case> {};

TEST_P(plugin_start_log, a_record_gained_since_the_watch_began_fails_the_start_only_when_it_ends_the_worker) {
    const log_case& c = GetParam();
    append_log(record_line(3, "curr token num : 5"));
    plugin_start_watch& watch = watch_;
    plugin_start_begin(&watch, registry_path_, log_path_, PID, STARTED);
    append_log(record_line(2, "recv a ipc req, cmd: 1\n"));
    append_log(record_line(c.level, c.message));
    std::string reason;
    EXPECT_EQ(plugin_start_check(&watch, RUNNING, &reason), c.state);
    if (c.state == plugin_start_state::failed) {
        EXPECT_EQ(reason, c.message);
    }
}

// Level 0 alone is not enough, as the two rows that go on show, and neither is the text alone: the
// first row's message logged at level 2 leaves the start still under way.
const log_case LOG_CASES[] = {
    {"endpoint_served", 0, "init_ipc_handle failed, error: 98", plugin_start_state::failed},
    {"no_bucket_locks", 0, "token_bucket mutex init failed", plugin_start_state::failed},
    {"keepalive_held", 0, "load keepalive resource failed, error: Resource temporarily unavailable",
     plugin_start_state::failed},
    {"registry_refused", 0, "reg modulefailed, error: Permission denied", plugin_start_state::failed},
    {"settings_missing_go_on_with_defaults", 0, "load config failed", plugin_start_state::starting},
    {"a_heartbeat_not_rearmed_goes_on", 0, "reg update timer failed", plugin_start_state::starting},
    {"the_text_at_another_level", 2, "init_ipc_handle failed, error: 98", plugin_start_state::starting},
};

INSTANTIATE_TEST_SUITE_P(cases, plugin_start_log, ::testing::ValuesIn(LOG_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(plugin_start, a_failure_logged_before_the_watch_began_is_another_starts) {
    append_log(record_line(0, "load keepalive resource failed, error: Resource temporarily unavailable"));
    plugin_start_watch& watch = watch_;
    plugin_start_begin(&watch, registry_path_, log_path_, PID, STARTED);
    std::string reason;
    EXPECT_EQ(plugin_start_check(&watch, RUNNING, &reason), plugin_start_state::starting);
    register_module("token_bucket", PID);
    EXPECT_EQ(plugin_start_check(&watch, RUNNING, &reason), plugin_start_state::started);
}

TEST_F(plugin_start, goes_through_once_this_process_registered_the_module) {
    plugin_start_watch& watch = watch_;
    plugin_start_begin(&watch, registry_path_, log_path_, PID, STARTED);  // no log, no registry yet
    std::string reason;
    EXPECT_EQ(plugin_start_check(&watch, RUNNING, &reason), plugin_start_state::starting);
    register_module("token_bucket", OTHER_PID);
    EXPECT_EQ(plugin_start_check(&watch, RUNNING, &reason), plugin_start_state::starting)
        << "another agent's module";
    register_module("scanner", PID);
    EXPECT_EQ(plugin_start_check(&watch, RUNNING, &reason), plugin_start_state::starting) << "another module";
    register_module("token_bucket", PID, STARTED + 1);
    EXPECT_EQ(plugin_start_check(&watch, RUNNING, &reason), plugin_start_state::starting)
        << "an earlier process that had this id";
    register_module("token_bucket", PID);
    EXPECT_EQ(plugin_start_check(&watch, RUNNING, &reason), plugin_start_state::started);
}

TEST_F(plugin_start, a_failure_cut_in_the_middle_counts_once_its_line_ends) {
    plugin_start_watch& watch = watch_;
    plugin_start_begin(&watch, registry_path_, log_path_, PID, STARTED);
    const std::string line = record_line(0, "init_ipc_handle failed, error: 98");
    append_log(line.substr(0, 40));
    std::string reason;
    EXPECT_EQ(plugin_start_check(&watch, RUNNING, &reason), plugin_start_state::starting);
    append_log(line.substr(40));
    EXPECT_EQ(plugin_start_check(&watch, RUNNING, &reason), plugin_start_state::failed);
    EXPECT_EQ(reason, "init_ipc_handle failed, error: 98");
}

// Two agents started together on one root share its log: the one whose
// plug-in lost the endpoint logs its failure, and the other must not take
// it for its own.
TEST_F(plugin_start, another_threads_failure_in_the_shared_log_is_another_agents) {
    plugin_start_watch& watch = watch_;
    plugin_start_begin(&watch, registry_path_, log_path_, PID, STARTED);
    append_log(record_line(0, "init_ipc_handle failed, error: 98", OTHER_WORKER));
    std::string reason;
    EXPECT_EQ(plugin_start_check(&watch, RUNNING, &reason), plugin_start_state::starting);
    register_module("token_bucket", PID);
    EXPECT_EQ(plugin_start_check(&watch, RUNNING, &reason), plugin_start_state::started);
}

// The worker's own record counts only once the thread library names the
// worker; it is asked after the log is read, so the record is never missed.
TEST_F(plugin_start, a_failure_of_a_worker_not_yet_named_is_nobodys) {
    plugin_start_watch& watch = watch_;
    plugin_start_begin(&watch, registry_path_, log_path_, PID, STARTED);
    append_log(record_line(0, "init_ipc_handle failed, error: 98"));
    std::string reason;
    EXPECT_EQ(plugin_start_check(&watch, NOT_YET, &reason), plugin_start_state::starting);
}

struct ended_case {
    const char* label;
    bool logged;  // the failing stage's record reached the log
    const char* reason;
};

void PrintTo(const ended_case& c, std::ostream* out) { *out << c.label; }

class plugin_start_ended : public plugin_start, public ::testing::WithParamInterface<ended_case> {};

// A worker returns only from a failed stage. Its record tells which; a log
// that did not take it (a full disk, a refused folder) leaves the end.
TEST_P(plugin_start_ended, a_worker_that_returned_fails_the_start_at_once) {
    const ended_case& c = GetParam();
    plugin_start_watch& watch = watch_;
    plugin_start_begin(&watch, registry_path_, log_path_, PID, STARTED);
    if (c.logged) append_log(record_line(0, "load keepalive resource failed, error: Read-only file system"));
    plugin_worker ended = running_worker();
    ended.ended = true;
    ended.result = 30;
    std::string reason;
    EXPECT_EQ(plugin_start_check(&watch, [&] { return ended; }, &reason), plugin_start_state::failed);
    EXPECT_EQ(reason.substr(0, std::strlen(c.reason)), c.reason) << reason;
}

INSTANTIATE_TEST_SUITE_P(cases, plugin_start_ended,
                         ::testing::Values(ended_case{"with_its_record", true,
                                                      "load keepalive resource failed, error: Read-only file system"},
                                           ended_case{"without_a_record", false,
                                                      "its worker ended (result 30) and left no record of why in "}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
