// The dev host's command line as the program answers it. What each option's
// text gives, and the line that tells a wrong one, is the parser's
// (dev_host_options_test.cpp); here, that the program prints the parser's
// help and lines on the right stream and ends with its status, and that
// good values at their bounds run (no module taking, so that 256 modules a
// bucket cost little) to the normal end, 1, with a report. Each case on a
// fresh agent root, running at most a second.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dev_host_options.h"
#include "dev_host_runs.h"

namespace {

// A run of the case's arguments after these, which keep it short and cheap.
const std::vector<std::string> QUIET_SECOND = {"--rate0", "0", "--rate1", "0", "--duration", "1"};

std::vector<std::string> quiet(const std::vector<std::string>& args) {
    std::vector<std::string> words = QUIET_SECOND;
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

using command_line = dev_host_case;

struct told_case {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const told_case& c, std::ostream* out) { *out << c.name; }

class command_line_told : public command_line, public ::testing::WithParamInterface<told_case> {};

// The help, a wrong value and a wrong option: what the parser makes of the
// whole command line, on the streams it names, with its status.
TEST_P(command_line_told, prints_what_the_parser_says_and_ends_with_its_status) {
    const std::vector<std::string> args = quiet(GetParam().args);
    std::vector<const char*> argv = {"dev_host"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    dev_host_options options;
    const dev_host_command_line parsed = dev_host_parse_options(static_cast<int>(argv.size()), argv.data(), &options);
    ASSERT_FALSE(parsed.run);

    const child_output run = run_dev_host(args);
    EXPECT_EQ(run.status, parsed.status);
    EXPECT_EQ(run.out, parsed.out);
    EXPECT_EQ(run.err, parsed.err);
}

INSTANTIATE_TEST_SUITE_P(cases, command_line_told,
                         ::testing::Values(told_case{"help", {"--help"}}, told_case{"rate_a_word", {"--rate0", "abc"}},
                                           told_case{"unknown_option", {"--foo"}}),
                         [](const auto& info) { return std::string(info.param.name); });

class command_line_runs : public command_line, public ::testing::WithParamInterface<told_case> {};

TEST_P(command_line_runs, to_the_normal_end_with_a_report) {
    const child_output run = run_dev_host(quiet(GetParam().args));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains_match(run.out, R"(\n\[   1s\] +0 +0 +0 +0 )"));
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(cases, command_line_runs,
                         ::testing::Values(told_case{"modules_one", {"--modules", "1"}},
                                           told_case{"modules_at_the_bound", {"--modules", "256"}},
                                           told_case{"takes_at_the_bound_fractional_duration",
                                                     {"--take0", "2147483647", "--take1", "2147483647", "--duration",
                                                      "0.5"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A recording that cannot be written is said before the plug-in starts.
TEST_F(command_line, a_recording_into_a_folder_that_is_not_there_is_told_before_the_start) {
    const std::string trace = (root_ / "no_such_folder" / "trace.csv").generic_string();
    const child_output run = run_dev_host({"--duration", "1", "--record", trace});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(matches_whole(run.err, "dev_host: --record: cannot write [^\\n]+/no_such_folder/trace\\.csv: [^\\n]+\\n"));
    EXPECT_EQ(run.err.rfind("dev_host: --record: cannot write " + trace + ": ", 0), 0u) << run.err;
}

}  // namespace
