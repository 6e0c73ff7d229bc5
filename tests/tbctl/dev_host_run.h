// A dev host of the test's own, running beside it while the test talks to
// it through tbctl alone: in a fresh agent root with the settings file
// given, no module taking, started by run_pair so that a last tbctl command
// runs once the dev host has ended while its ended process still holds its
// id (the module's record is then of this dev host's process, whatever else
// the machine starts). The dev host ends when the test ends its input.
#ifndef TESTS_TBCTL_DEV_HOST_RUN_H
#define TESTS_TBCTL_DEV_HOST_RUN_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "tbctl_run.h"

struct dev_host_run {
    std::filesystem::path root;
    background_child child;
};

// Makes the root (ZEM_AGENT_ROOT pointed at its bin/) and starts the dev
// host there, `then` the tbctl arguments of the command to run after it;
// false, the test failed, when it could not.
bool dev_host_start(dev_host_run* host, const std::string& name, const std::string& settings_file,
                    const std::vector<std::string>& then);

// How the run ended: the dev host's exit status (1 its normal end), the last
// command's (-1 when none ran), and what both printed, the dev host first.
struct dev_host_end {
    int status = -1;
    int then_status = -1;
    std::string output;
};
// Ends the dev host's input and waits for its end; removes the root.
dev_host_end dev_host_finish(dev_host_run* host);

// The tests that run a dev host beside them: a check that stops one leaves
// no dev host behind.
class beside_dev_host : public testing::Test {
protected:
    void TearDown() override { dev_host_finish(&host); }

    dev_host_run host;
};

// tbctl with `args`, given a long --timeout: one slow answer on a loaded
// machine must not fail a check that is not tried again.
tbctl_result ask_tbctl(const std::vector<std::string>& args);

// Asks until tbctl with `args` ends with 0 and its output matches `pattern`,
// for two minutes at the most (a loaded machine, or Wine's first start):
// that run; the test fails, saying `what` did not come, when none did.
tbctl_result wait_for_tbctl(const std::string& what, const std::string& pattern, const std::vector<std::string>& args);

#endif
