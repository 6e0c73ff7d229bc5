// tbctl alive: the registry file as the base library writes it, judged from
// outside the agent, and the exit status and lines a monitor acts on.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include <ostream>
#include <random>

#include "alive_command.h"
#include "liveness_check.h"
#include "agent_liveness_file.h"
#include "agent_path.h"
#include "os_clock.h"
#include "text_name.h"
#include "os_process.h"
#include "system_display.h"

namespace {

// A fixed present, passed to liveness_check in place of the clock, so the ages and the printed
// seconds come out the same on every run.
constexpr int64_t NOW_MS = 1'800'000'000'000;
// The process of these records has ended; any other runs, but for 0, which
// cannot be asked about.
constexpr int64_t ENDED_PID = 31227;

process_state fake_processes(int64_t pid, int64_t) {
    if (pid == ENDED_PID) return process_state::ended;
    return pid == 0 ? process_state::unknown : process_state::running;
}

std::string fresh_root() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // Random, since another build may run the same test at the same time.
    const std::filesystem::path base = std::filesystem::path(testing::TempDir()) /
                                       (std::string("tbctl_") + info->name() + "_" + std::to_string(std::random_device{}()));
    std::filesystem::remove_all(base);
    // A parameterised test's name contains a slash, so the base may itself be nested;
    // create_directories makes all the levels.
    std::filesystem::create_directories(base / "bin");
    return (base / "bin").string();
}

TEST(liveness_check, judges_each_module_of_the_file_by_its_own_budget) {
    const std::string root = fresh_root();
    std::string error;
    ASSERT_TRUE(liveness_write(liveness_registry_path_for_root(root),
                               {{"token_bucket", 180, NOW_MS - 12'000, 4242},
                                {"uploader", 5, NOW_MS - 5'001, 77},
                                {"scanner", 5, NOW_MS - 5'000, 78}},
                               &error))
        << error;
    const liveness_outcome outcome = liveness_check(root, NOW_MS, fake_processes);
    ASSERT_TRUE(outcome.readable) << outcome.error;
    ASSERT_EQ(outcome.modules.size(), 3u);
    EXPECT_EQ(outcome.modules[0].state, liveness_state::alive);
    EXPECT_EQ(outcome.modules[0].silent_ms, 12'000);
    EXPECT_EQ(outcome.modules[0].budget_ms, 180'000);
    EXPECT_EQ(outcome.modules[1].state, liveness_state::silent) << "a millisecond past its budget";
    EXPECT_EQ(outcome.modules[2].state, liveness_state::alive) << "exactly at its budget";

    const command_output output = report_alive(outcome, false);
    EXPECT_EQ(output.status, EXIT_NEGATIVE);
    EXPECT_EQ(output.out,
              "token_bucket: alive, last beat 12 s ago (budget 180 s, pid 4242)\n"
              "uploader: silent for 5 s, past its budget of 5 s (pid 77)\n"
              "scanner: alive, last beat 5 s ago (budget 5 s, pid 78)\n");
    EXPECT_EQ(output.err, "");
}

TEST(liveness_check, every_module_within_its_budget_exits_0) {
    const std::string root = fresh_root();
    std::string error;
    ASSERT_TRUE(liveness_write(liveness_registry_path_for_root(root), {{"token_bucket", 180, NOW_MS, 1}}, &error))
        << error;
    const command_output output = report_alive(liveness_check(root, NOW_MS, fake_processes), true);
    EXPECT_EQ(output.status, EXIT_OK);
    const nlohmann::json value = nlohmann::json::parse(output.out, nullptr, false);
    EXPECT_EQ(value, (nlohmann::json{{"version", 1},
                                     {"alive", true},
                                     {"modules",
                                      {{{"name", "token_bucket"},
                                        {"alive", true},
                                        {"state", "alive"},
                                        {"silent_ms", 0},
                                        {"budget_ms", 180000},
                                        {"pid", 1}}}}}));
}

// The system itself asked, about this very process: alive only by the
// record of its id and start time; a record of its id with another start
// time is of an earlier process, gone; one without a start time cannot be
// told from such a record, and is unknown.
TEST(liveness_check, asks_the_system_about_the_process_and_its_start_time) {
    const std::string root = fresh_root();
    int64_t started = 0;
    ASSERT_TRUE(process_start_time(own_process_id(), &started));
    const int64_t now = wall_clock_ms();
    std::string error;
    ASSERT_TRUE(liveness_write(liveness_registry_path_for_root(root),
                               {{"this_process", 180, now, own_process_id(), started},
                                {"an_earlier_one", 180, now, own_process_id(), started + 1},
                                {"written_without_the_time", 180, now, own_process_id()}},
                               &error))
        << error;
    const liveness_outcome outcome = liveness_check(root, now);
    ASSERT_TRUE(outcome.readable) << outcome.error;
    ASSERT_EQ(outcome.modules.size(), 3u);
    EXPECT_EQ(outcome.modules[0].state, liveness_state::alive);
    EXPECT_EQ(outcome.modules[1].state, liveness_state::gone);
    EXPECT_EQ(outcome.modules[2].state, liveness_state::unknown);
    EXPECT_EQ(report_alive(outcome, false).status, EXIT_NEGATIVE);
}

// A module is alive only while its process runs and its record can be
// believed; each other verdict makes the check fail, however fresh the beat.
struct verdict_case {
    // The label names the test, the state is the word expected in the JSON, and the line is the
    // text expected for the token_bucket record.
    const char* label;
    int64_t last_update_ms;
    int64_t pid;
    const char* state;
    const char* line;
};

// GoogleTest finds this by argument type and prints the label instead of the struct's raw bytes.
void PrintTo(const verdict_case& c, std::ostream* out) { *out << c.label; }

class liveness_check_verdict : public ::testing::TestWithParam<verdict_case> {};

TEST_P(liveness_check_verdict, is_told_in_one_line_and_a_module_not_alive_exits_1) {
    const verdict_case& c = GetParam();
    const std::string root = fresh_root();
    std::string error;
    ASSERT_TRUE(liveness_write(liveness_registry_path_for_root(root),
                               {{"scanner", 5, NOW_MS - 1'000, 78}, {"token_bucket", 180, c.last_update_ms, c.pid}},
                               &error))
        << error;
    const liveness_outcome outcome = liveness_check(root, NOW_MS, fake_processes);
    const command_output text = report_alive(outcome, false);
    EXPECT_EQ(text.status, EXIT_NEGATIVE);
    EXPECT_EQ(text.out, std::string("scanner: alive, last beat 1 s ago (budget 5 s, pid 78)\n") + c.line);
    EXPECT_EQ(text.err, "");

    const command_output json_output = report_alive(outcome, true);
    EXPECT_EQ(json_output.status, EXIT_NEGATIVE);
    const nlohmann::json value = nlohmann::json::parse(json_output.out, nullptr, false);
    ASSERT_TRUE(value.is_object()) << json_output.out;
    EXPECT_EQ(value["alive"], false);
    EXPECT_EQ(value["modules"][0]["alive"], true);
    EXPECT_EQ(value["modules"][1]["alive"], false);
    EXPECT_EQ(value["modules"][1]["state"], c.state);
    EXPECT_EQ(value["modules"][1]["pid"], c.pid);
}

// The second case is also past its budget, 600 s against 180 s, yet reads "gone": an ended process
// outranks silence. A stamp ahead of the present is a bad record even though its pid runs. For the
// largest stamp, 9223372036854775807 - 1800000000000 leaves 9223370236854775807 ms, cut to
// 9223370236854775 s; the subtraction stays within 64 bits.
const verdict_case VERDICTS[] = {
    {"a_fresh_beat_of_an_ended_process", NOW_MS - 26'000, ENDED_PID, "gone",
     "token_bucket: gone, its process 31227 has ended (last beat 26 s ago, budget 180 s)\n"},
    {"silent_and_ended", NOW_MS - 600'000, ENDED_PID, "gone",
     "token_bucket: gone, its process 31227 has ended (last beat 600 s ago, budget 180 s)\n"},
    {"a_process_that_cannot_be_asked_about", NOW_MS - 26'000, 0, "unknown",
     "token_bucket: unknown, cannot tell whether its process 0 runs (last beat 26 s ago, budget 180 s)\n"},
    {"stamped_an_hour_ahead", NOW_MS + 3'600'000, 4242, "bad_time",
     "token_bucket: bad record, its last beat is stamped 3600 s in the future (pid 4242)\n"},
    {"stamped_at_the_end_of_time", INT64_MAX, 4242, "bad_time",
     "token_bucket: bad record, its last beat is stamped 9223370236854775 s in the future (pid 4242)\n"},
};

// The labels become part of the test names, so they must be unique and hold nothing but letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, liveness_check_verdict, ::testing::ValuesIn(VERDICTS),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(liveness_check, a_beat_stamped_within_the_clocks_allowance_ahead_is_a_beat_of_now) {
    const std::string root = fresh_root();
    std::string error;
    ASSERT_TRUE(liveness_write(liveness_registry_path_for_root(root),
                               {{"token_bucket", 180, NOW_MS + LIVENESS_CLOCK_STEP_ALLOWANCE_MS, 4242}}, &error))
        << error;
    const command_output output = report_alive(liveness_check(root, NOW_MS, fake_processes), false);
    EXPECT_EQ(output.status, EXIT_OK);
    EXPECT_EQ(output.out, "token_bucket: alive, last beat 0 s ago (budget 180 s, pid 4242)\n");
}

// Nothing is written under the root, so the registry file is absent. The message tells an existing
// agent root from a missing one, which separates an agent that is not running from a wrong path.
// The status is the same in text and JSON.
TEST(liveness_check, no_registry_is_no_agent_and_exits_3_as_every_command_does) {
    const std::string root = fresh_root();
    const command_output output = report_alive(liveness_check(root, NOW_MS), false);
    EXPECT_EQ(output.status, EXIT_NO_ANSWER);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "tbctl: no liveness registry at " + liveness_registry_path_for_root(root) +
                              " (agent root " + root + ", which exists): " + agent_start_hint() + "\n");
    const std::string missing = root + "/nowhere";
    EXPECT_NE(report_alive(liveness_check(missing, NOW_MS), false).err.find(missing + ", which does not exist"),
              std::string::npos);
    EXPECT_EQ(report_alive(liveness_check(root, NOW_MS), true).status, EXIT_NO_ANSWER);
}

TEST(liveness_check, an_empty_registry_is_no_module_and_exits_1) {
    const std::string root = fresh_root();
    std::string error;
    ASSERT_TRUE(liveness_write(liveness_registry_path_for_root(root), {}, &error)) << error;
    const command_output output = report_alive(liveness_check(root, NOW_MS), false);
    EXPECT_EQ(output.status, EXIT_NEGATIVE);
    EXPECT_EQ(output.out, "");
    EXPECT_NE(output.err.find("no module is registered in"), std::string::npos) << output.err;
    EXPECT_EQ(report_alive(liveness_check(root, NOW_MS), true).out, "{\"version\":1,\"alive\":false,\"modules\":[]}\n");
}

TEST(liveness_check, a_registry_that_does_not_read_exits_3) {
    const std::string root = fresh_root();
    const std::string path = liveness_registry_path_for_root(root);
    // fopen does not create folders, so the registry's parent has to exist first.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // Written by hand, since the line has to be malformed: a word stands where the budget's
        // number belongs and the other fields are absent.
        std::fputs("token_bucket one-eighty\n", file);
        std::fclose(file);
    }
    const command_output output = report_alive(liveness_check(root, NOW_MS), false);
    EXPECT_EQ(output.status, EXIT_NO_ANSWER);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err.rfind("tbctl: cannot read the liveness registry: ", 0), 0u) << output.err;
    // The first newline is also the last byte, which proves there is exactly one line.
    EXPECT_EQ(output.err.find('\n'), output.err.size() - 1) << "one line";
}

}  // namespace
