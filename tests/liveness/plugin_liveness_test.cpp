// The built plug-in's heartbeat on the real stand-ins, loaded by file name as
// the agent loads it: what the agent's watchdog sees in the registry file and
// the keepalive lock, from start-up to the shutdown, and what a second agent
// on the same root is told.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_liveness_file.h"
#include "agent_liveness_judgement.h"
#include "agent_timer_scale.h"
#include "cl_ev.h"
#include "cl_ev_stop.h"
#include "liveness_test_support.h"
#include "os_clock.h"
#include "plugin_loader.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

constexpr auto DEADLINE = std::chrono::seconds(60);
constexpr const char* LOAD_FAILED = "load keepalive resource failed, error: ";
// Held by the probe when it sees the keepalive free while the plug-in runs.
constexpr int EXIT_NOT_HELD = 7;
// Given by the exit handler when the keepalive is still held as the process
// exits: the shutdown did not let go of it.
constexpr int EXIT_NOT_RELEASED = 8;

// A load attempt by another process: "loaded", or its error text.
std::string load_from_child(const fs::path& scratch) {
    const fs::path out = scratch / "probe.out";
    std::error_code ignored;
    fs::remove(out, ignored);
    run_child(probe_path(), {"keepalive", out.string()});
    std::ifstream in(out, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path scratch_at_exit;

// Runs inside the plug-in's exit(1), after its shutdown and while this
// process still lives: a lock held until now would still refuse the probe.
void require_keepalive_released() {
    if (load_from_child(scratch_at_exit) != "loaded") std::_Exit(EXIT_NOT_RELEASED);
}

std::string plugin_path() { return beside_program(plugin_file_name()); }

// Loads and starts the plug-in; false (after reporting why) when it cannot.
bool start_plugin() {
    std::string error;
    void* library = library_open(plugin_path(), &error);
    EXPECT_NE(library, nullptr) << plugin_path() << ": " << error;
    if (!library) return false;
    plugin_functions plugin;
    plugin_functions_of(library, &plugin);
    EXPECT_NE(plugin.init, nullptr);
    return plugin.init && plugin.init() == 0;
}

class plugin_liveness : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        scratch_ = use_fresh_agent_root();
    }

    // The plug-in's record once it is there; a failure when it never comes.
    liveness_record wait_for_registration() const {
        const auto deadline = steady_clock::now() + DEADLINE;
        for (;;) {
            std::vector<liveness_record> records;
            std::string error;
            if (liveness_read(registry_path(scratch_).string(), &records, &error)) {
                if (const liveness_record* own = find_module(records, "token_bucket")) return *own;
            }
            if (steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "no token_bucket record in " << registry_path(scratch_);
        return {};
    }

    std::string load_from_child() const { return ::load_from_child(scratch_); }

    fs::path log_path() const { return scratch_ / "var" / "log" / "agent" / "token_bucket.log"; }

    std::vector<std::string> log_lines() const {
        std::ifstream in(log_path());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path scratch_;
};

TEST_F(plugin_liveness, after_start_up_it_is_registered_with_180_a_fresh_time_and_holds_the_lock) {
    const int64_t before = wall_clock_ms();
    ASSERT_TRUE(start_plugin());
    const liveness_record record = wait_for_registration();
    EXPECT_EQ(record.timeout_s, 180);
    EXPECT_GE(record.last_update_ms, before);
    EXPECT_LE(record.last_update_ms, wall_clock_ms());
    EXPECT_EQ(liveness_judge(record, wall_clock_ms(), 1, process_state_of(record.pid)).state,
              liveness_state::alive);

    EXPECT_EQ(load_from_child(), std::strerror(keepalive_held_elsewhere_errno()));
    std::ifstream keepalive(keepalive_path(scratch_));
    int64_t holder = 0;
    EXPECT_TRUE(keepalive >> holder);
    EXPECT_EQ(holder, record.pid) << "the lock and the registration name one process";
}

TEST_F(plugin_liveness, the_lock_is_held_until_the_shutdown_and_released_by_it) {
    EXPECT_EXIT(
        {
            if (start_plugin()) {
                wait_for_registration();
                if (load_from_child() == "loaded") std::_Exit(EXIT_NOT_HELD);
                scratch_at_exit = scratch_;
                std::atexit(require_keepalive_released);
                cl_event_loop_stop_all();
            }
            // The worker ends the process; this only bounds how long that may
            // take before the death test reports that nothing died.
            std::this_thread::sleep_for(DEADLINE);
        },
        ::testing::ExitedWithCode(1), "");

    EXPECT_EQ(load_from_child(), "loaded");
    EXPECT_TRUE(fs::exists(keepalive_path(scratch_)));
    // The registration outlives the shutdown: the module never withdraws it.
    const std::vector<liveness_record> records = read_registry(scratch_);
    const liveness_record* record = find_module(records, "token_bucket");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->timeout_s, 180);
}

TEST_F(plugin_liveness, a_second_agent_on_the_same_root_fails_stage_6_with_the_locks_error_text) {
    ASSERT_TRUE(start_plugin());
    const liveness_record first = wait_for_registration();

    // The IPC registry refuses a second agent on one root too, at stage 2;
    // an endpoint of its own takes the second agent on to stage 6.
    set_environment("ZEM_IPC_ENDPOINT", private_ipc_endpoint(scratch_));
    EXPECT_EQ(run_child(probe_path(), {"agent", plugin_path(), log_path().string(), LOAD_FAILED}),
              0)
        << "the second agent's log never told of the refused keepalive";
    const std::string expected =
        std::string(LOAD_FAILED) + std::strerror(keepalive_held_elsewhere_errno());
    int found = 0;
    for (const std::string& line : log_lines()) {
        if (line.find(LOAD_FAILED) == std::string::npos) continue;
        ++found;
        EXPECT_NE(line.find(" [0] "), std::string::npos) << line;
        ASSERT_GE(line.size(), expected.size());
        EXPECT_EQ(line.substr(line.size() - expected.size()), expected) << line;
    }
    EXPECT_EQ(found, 1);
    // The refused agent registered nothing: the record is still the first's.
    const std::vector<liveness_record> records = read_registry(scratch_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].pid, first.pid);
    EXPECT_EQ(load_from_child(), std::strerror(keepalive_held_elsewhere_errno()))
        << "the first agent still holds the lock";
}

TEST_F(plugin_liveness, with_the_scaled_clock_the_heartbeat_moves_the_registry_time_by_itself) {
    // 30 s beats every 30 ms: five beats come within the deadline only
    // because the event loop delivers the plug-in's 30000 ms scaled.
    set_environment(TIMER_SCALE_SETTING, "1000");
    ASSERT_TRUE(start_plugin());
    std::set<int64_t> beats{wait_for_registration().last_update_ms};
    const auto deadline = steady_clock::now() + DEADLINE;
    while (beats.size() < 5 && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (const liveness_record& record : read_registry(scratch_)) {
            EXPECT_EQ(record.name, "token_bucket");
            EXPECT_EQ(record.timeout_s, 180);
            beats.insert(record.last_update_ms);
        }
    }
    EXPECT_GE(beats.size(), 5u);
}

}  // namespace
