// A program run beside the test: its exit status and its two streams, its
// input ended when the test says so, and one that does not end within its
// bound ended by force.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "child_process.h"
#include "plugin_loader.h"

namespace {

std::string probe() { return beside_program(TB_CHILD_PROBE_FILE_NAME); }

TEST(running_child, gives_the_status_and_each_stream_with_unix_line_ends) {
    const child_output output = run_program(probe(), {"lines", "to stdout", "to stderr", "3"});
    EXPECT_EQ(output.status, 3);
    EXPECT_EQ(output.out, "to stdout\n");
    EXPECT_EQ(output.err, "to stderr\n");
}

TEST(running_child, runs_until_its_input_is_closed) {
    running_child child(probe(), {"read-input"});
    ASSERT_TRUE(child.started());
    // Still reading: nothing yet within a short bound would end it by force,
    // so only look once its input has ended.
    child.close_input();
    EXPECT_EQ(child.wait(CHILD_END_BOUND), 0);
    EXPECT_EQ(child.out(), "0 bytes\n");
    EXPECT_EQ(child.err(), "");
}

TEST(running_child, one_past_its_bound_is_ended_and_told_as_minus_1) {
    running_child child(probe(), {"hang"});
    ASSERT_TRUE(child.started());
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(child.wait(std::chrono::milliseconds(200)), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
}

TEST(running_child, a_program_that_is_not_there_is_not_started) {
    running_child child(probe() + ".not_there", {});
    EXPECT_FALSE(child.started());
    EXPECT_EQ(child.wait(CHILD_END_BOUND), -1);
    EXPECT_EQ(run_program(probe() + ".not_there", {}).status, -1);
}

}  // namespace
