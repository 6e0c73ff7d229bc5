// What the tests of the dev host as a program share: the programs beside
// this one, their runs on the case's agent root, and tbctl asked about the
// dev host that runs there.
#ifndef TESTS_DEV_HOST_RUNS_H
#define TESTS_DEV_HOST_RUNS_H

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "case_root.h"
#include "child_process.h"
#include "scratch_root.h"
#include "text_match.h"

std::string dev_host_program();
std::string tbctl_program();

// The dev host run to its end with `args`, on the agent root ZEM_AGENT_ROOT
// names.
child_output run_dev_host(const std::vector<std::string>& args);

// tbctl with `args`, with a reply timeout generous enough that one slow
// answer on a loaded machine fails no check.
child_output run_tbctl(const std::vector<std::string>& args);

// Asks tbctl `args` until it ends with 0 and its output matches `pattern`
// (a search), for two minutes at the most: its output then. A failure of
// the case, naming `what` and the last answer, when that never comes.
std::string wait_for_tbctl(const std::string& what, const std::string& pattern, const std::vector<std::string>& args);

// A case on a fresh agent root of its own, which ZEM_AGENT_ROOT names.
class dev_host_case : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = use_fresh_agent_root();
        ASSERT_FALSE(root_.empty());
    }
    std::filesystem::path root_;
};

#endif
