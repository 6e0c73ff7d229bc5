// run-module's command line and its ends, each case as the program answers
// it, on an agent root of its own with the sample settings: the help with
// 0, a wrong command line with 2, a module it cannot load or call with 4, a
// start function that answers other than 0 with 6, and a module that
// starts with the plug-in's normal end, 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "case_root.h"
#include "child_process.h"
#include "plugin_loader.h"
#include "scratch_root.h"
#include "text_match.h"

namespace {

// The test's modules (modules.c), and a file that is not there.
const std::string MODULES = TB_TEST_MODULES;
const std::string NOT_THERE = "@not_there";

struct run_case {
    const char* name;
    int status;
    std::vector<std::string> args;
    std::vector<std::string> out;  // patterns each found in stdout
    std::vector<std::string> err;  // and in stderr
};

void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

const run_case CASES[] = {
    {"help", 0, {"--help"}, {"Usage: run-module .*MODULE", "Exit status: 1 the normal end"}, {}},
    {"no_module", 2, {"--duration", "1"}, {}, {"MODULE is required"}},
    {"duration_not_above_0", 2, {"--duration", "0", MODULES}, {}, {"not a number of seconds above 0"}},
    {"module_not_there", 4, {NOT_THERE}, {}, {"cannot load .*no_such_module"}},
    {"no_start_function", 4, {MODULES}, {}, {"exports no function module_start"}},
    {"start_function_answers_3",
     6,
     {"--entry", "start_refused", MODULES},
     {"start_refused\\(\\) = 3"},
     {"start_refused\\(\\) answered 3: the module did not start"}},
    {"module_starts_with_the_plugin",
     1,
     {"--entry", "start_ok", "--duration", "0.2", MODULES},
     {"start_ok\\(\\) = 0\\nthe plug-in has started. run-module ends in 0.2 s"},
     {}},
};

class run_module : public ::testing::TestWithParam<run_case> {};

TEST_P(run_module, ends_as_its_command_line_and_its_module_ask) {
    const run_case& c = GetParam();
    const std::filesystem::path root = use_fresh_agent_root();
    ASSERT_FALSE(root.empty());
    ASSERT_TRUE(write_agent_settings(root, sample_agent_settings()));
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        if (arg == NOT_THERE) arg = (root / "no_such_module").string();
    }
    const child_output run = run_program(beside_program(TB_RUN_MODULE_FILE_NAME), args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const std::string& pattern : c.out) EXPECT_TRUE(contains_match(run.out, pattern));
    for (const std::string& pattern : c.err) EXPECT_TRUE(contains_match(run.err, pattern));
}

INSTANTIATE_TEST_SUITE_P(cases, run_module, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
