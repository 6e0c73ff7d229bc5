// How the dev host tells that the plug-in's start-up went through or failed:
// its module registered by this process, or the record of a stage that ends
// the worker in the lines the module's log gained since the watch began;
// records of other kinds, of before the watch or of another process's
// registration tell neither.
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "liveness_file.h"
#include "module_log.h"
#include "plugin_start.h"
#include "scratch_root.h"

namespace {

// Plays the plug-in's side by writing log records and registry files into a scratch folder, then
// asks the watch what it makes of them. The order matters: a watch is begun first and checked
// afterwards, and what the log held before the beginning must not count. One watch is checked
// several times as files change, so the tests also cover what it carries from one check to the
// next. The process ids differ, so that one can stand for another agent's process.
constexpr int64_t PID = 4242;
constexpr int64_t OTHER_PID = 31227;
constexpr int64_t NOW = 1766440000000;

// Builds one log line with the level in the first brackets after the time. A message that brings
// its own line end leaves an empty line behind it in the log.
std::string record_line(int level, const std::string& message) {
    return "2026-12-25 04:00:00.000 [" + std::to_string(level) + "] [77] worker.cpp:1 " + message + "\n";
}

class plugin_start : public ::testing::Test {
protected:
    // Both paths are derived from a bin folder that is named but never made. The log's folder is
    // made here because fopen does not create folders.
    void SetUp() override {
        scratch_ = make_scratch_folder(temporary_folder(), "plugin_start");
        // A failed ASSERT in SetUp keeps the test body from running, so nothing is written to
        // paths built from an empty folder name.
        ASSERT_FALSE(scratch_.empty());
        const std::string bin = (scratch_ / "bin").string();
        log_path_ = module_log_path_for_root(bin);
        registry_path_ = liveness_registry_path_for_root(bin);
        std::filesystem::create_directories(std::filesystem::path(log_path_).parent_path());
    }
    void TearDown() override { remove_scratch(scratch_); }

    // The file is closed after each piece, so the text is written out before the next check reads
    // it. The ASSERT leaves this helper and not the test that called it.
    void append_log(const std::string& text) const {
        std::FILE* file = std::fopen(log_path_.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }
    // Writing replaces the whole registry, so after each call it holds this one record and none
    // from earlier calls.
    void register_module(const std::string& name, int64_t pid) const {
        std::string error;
        ASSERT_TRUE(liveness_write(registry_path_, {{name, 180, NOW, pid}}, &error)) << error;
    }

    std::filesystem::path scratch_;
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
    // Logged before the watch begins, so the log already has content that the watch must start
    // behind.
    append_log(record_line(3, "curr token num : 5"));
    plugin_start_watch watch;
    plugin_start_begin(&watch, registry_path_, log_path_, PID);
    // A harmless record with an extra line end: the watch has to get past it and the empty line to
    // reach the record under test.
    append_log(record_line(2, "recv a ipc req, cmd: 1\n"));
    append_log(record_line(c.level, c.message));
    std::string reason;
    EXPECT_EQ(plugin_start_check(&watch, &reason), c.state);
    // The reason is the bare message, without time, level or source. It is compared for failures
    // alone, as the other rows promise no reason.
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
    // The same record fails the start in the keepalive_held row; here it differs only in being
    // there before the watch begins.
    append_log(record_line(0, "load keepalive resource failed, error: Resource temporarily unavailable"));
    plugin_start_watch watch;
    plugin_start_begin(&watch, registry_path_, log_path_, PID);
    std::string reason;
    EXPECT_EQ(plugin_start_check(&watch, &reason), plugin_start_state::starting);
    register_module("token_bucket", PID);
    EXPECT_EQ(plugin_start_check(&watch, &reason), plugin_start_state::started);
}

TEST_F(plugin_start, goes_through_once_this_process_registered_the_module) {
    plugin_start_watch watch;
    plugin_start_begin(&watch, registry_path_, log_path_, PID);  // no log, no registry yet
    std::string reason;
    EXPECT_EQ(plugin_start_check(&watch, &reason), plugin_start_state::starting);
    // The three registrations change one thing at a time: the right name with another process, the
    // right process with another name, then both right. A match on either one alone would end the
    // wait too early.
    register_module("token_bucket", OTHER_PID);
    EXPECT_EQ(plugin_start_check(&watch, &reason), plugin_start_state::starting)
        << "another agent's module";
    register_module("scanner", PID);
    EXPECT_EQ(plugin_start_check(&watch, &reason), plugin_start_state::starting) << "another module";
    register_module("token_bucket", PID);
    EXPECT_EQ(plugin_start_check(&watch, &reason), plugin_start_state::started);
}

TEST_F(plugin_start, a_failure_cut_in_the_middle_counts_once_its_line_ends) {
    plugin_start_watch watch;
    plugin_start_begin(&watch, registry_path_, log_path_, PID);
    const std::string line = record_line(0, "init_ipc_handle failed, error: 98");
    // The first 40 characters end inside "worker.cpp:1", after the level but before the message.
    // The watch must neither judge this piece nor skip over it, or the rest would later arrive
    // without its beginning.
    append_log(line.substr(0, 40));
    std::string reason;
    EXPECT_EQ(plugin_start_check(&watch, &reason), plugin_start_state::starting);
    append_log(line.substr(40));
    // The same watch now sees the line completed and has to report the message whole.
    EXPECT_EQ(plugin_start_check(&watch, &reason), plugin_start_state::failed);
    EXPECT_EQ(reason, "init_ipc_handle failed, error: 98");
}

}  // namespace
