// The dev host where its plug-in cannot start: a second one on the root of a
// running one, two started together on one root, and one without the
// plug-in beside it. Each says why in one line of its own and ends with 4,
// and what runs already runs on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dev_host_runs.h"
#include "process_environment.h"

namespace fs = std::filesystem;

namespace {

// Long enough for every check beside it; the test ends it by ending its
// input.
const std::vector<std::string> QUIET_UNTIL_INPUT_ENDS = {"--rate0", "0", "--rate1", "0", "--duration", "240",
                                                          "--until-input-ends"};

// The lines the dev host writes of its own, wherever they are.
std::vector<std::string> own_lines(const std::string& text) { return all_matches(text, "dev_host: [^\\n]*\\n"); }

// A second dev host, while the first runs: it must end with 4 and one line
// of its own (matching `line_pattern`) saying why. One that ran as if
// started would end after its 30 s with 1.
void expect_second_refused(const std::string& what, const std::string& line_pattern, bool loads_plugin) {
    const child_output second = run_dev_host({"--rate0", "0", "--rate1", "0", "--duration", "30"});
    SCOPED_TRACE("the second dev host, " + what + ":\n" + second.out + second.err);
    EXPECT_EQ(second.status, 4);
    const std::vector<std::string> lines = own_lines(second.err);
    ASSERT_EQ(lines.size(), 1u) << "its reason is not one line";
    EXPECT_TRUE(matches_whole(lines[0], "dev_host: " + line_pattern + "\\n"));
    if (!loads_plugin) {
        EXPECT_EQ(second.out.find("mox_token_bucket_init"), std::string::npos) << "it loaded and started the plug-in";
    }
    EXPECT_FALSE(contains_match(second.out, "\\[ *[0-9]+s\\]")) << "it reported as if it ran";
}

using dev_host_start = dev_host_case;

// Plainly, the endpoint answers already, so the second does not load the
// plug-in at all. On an endpoint of its own, it loads the plug-in, which
// gets past the IPC registration, and the keepalive resource is the first
// one's.
TEST_F(dev_host_start, a_second_on_the_same_root_says_why_it_cannot_start_and_leaves_the_first_be) {
    running_child first(dev_host_program(), QUIET_UNTIL_INPUT_ENDS);
    ASSERT_TRUE(first.started());
    const std::string alive = wait_for_tbctl("the first dev host's first beat",
                                             "^token_bucket: alive, [^\\n]*pid [0-9]+\\)\\n$", {"alive"});
    const std::string first_pid = first_capture(alive, "pid ([0-9]+)\\)");
    ASSERT_FALSE(first_pid.empty()) << alive;

    expect_second_refused("on the same endpoint",
                          "the agent root [^\\n]+ is served already \\(the endpoint [^\\n]+ answers\\): the plug-in "
                          "was not loaded",
                          false);
    set_environment("ZEM_IPC_ENDPOINT", private_ipc_endpoint(root_));
    expect_second_refused("on an endpoint of its own",
                          "the plug-in did not start: load keepalive resource failed, error: [^\\n]+ \\(see "
                          "[^\\n]+token_bucket.log\\)",
                          true);
    set_environment("ZEM_IPC_ENDPOINT", "");

    // The first still answers, and is the one registered.
    const child_output ack = run_tbctl({"ack"});
    EXPECT_EQ(ack.status, 0) << ack.err;
    EXPECT_EQ(ack.out, "reply 0: recv_succ\n") << "the first dev host no longer answers";
    const child_output still_alive = run_tbctl({"alive"});
    EXPECT_EQ(still_alive.status, 0) << still_alive.err;
    EXPECT_TRUE(matches_whole(still_alive.out, "token_bucket: alive, [^\\n]*pid " + first_pid + "\\)\\n"))
        << "the first dev host's module is not alive as before";

    first.close_input();
    EXPECT_EQ(first.wait(CHILD_END_BOUND), 1) << "the first did not run to its normal end:\n"
                                              << first.out() << first.err();
}

// The one whose plug-in gets the endpoint runs on to its normal end (1), the
// other says why it cannot start and ends with 4; neither takes the other's
// failure in the log they share for its own. Round after round; under Wine
// fewer and longer ones, a start there takes longer.
TEST_F(dev_host_start, two_started_together_on_one_root_leave_one_running) {
    const std::vector<std::string> args = {"--rate0", "0", "--rate1", "0", "--duration",
                                           std::to_string(TB_TWO_AT_ONCE_SECONDS)};
    for (int round = 1; round <= TB_TWO_AT_ONCE_ROUNDS; ++round) {
        ASSERT_TRUE(make_agent_root_at(root_));
        running_child first(dev_host_program(), args);
        running_child second(dev_host_program(), args);
        ASSERT_TRUE(first.started() && second.started());
        first.close_input();
        second.close_input();
        const int statuses[] = {first.wait(CHILD_END_BOUND), second.wait(CHILD_END_BOUND)};
        const std::string said = first.out() + first.err() + second.out() + second.err();
        SCOPED_TRACE("round " + std::to_string(round) + ":\n" + said);
        EXPECT_TRUE((statuses[0] == 1 && statuses[1] == 4) || (statuses[0] == 4 && statuses[1] == 1))
            << "the two ended with " << statuses[0] << " and " << statuses[1] << ", not one with 1 and one with 4";
        // The one that could not start says so in one line of its own.
        EXPECT_EQ(own_lines(said).size(), 1u);
    }
}

// In a folder of its own with the agent's libraries but no plug-in, it
// cannot load one: one line that names it, and 4, the status of a plug-in
// that did not start, not 1, the plug-in's own end.
TEST_F(dev_host_start, without_the_plugin_says_so_and_ends_with_4) {
    const fs::path bin = agent_bin(root_);
    const fs::path program = dev_host_program();
    fs::copy_file(program, bin / program.filename());
    for (const fs::directory_entry& entry : fs::directory_iterator(program.parent_path())) {
        const std::string name = entry.path().filename().string();
        const std::string type = entry.path().extension().string();
        if ((type == ".so" || type == ".dll") && name.find("mox_token_bucket") == std::string::npos) {
            fs::copy_file(entry.path(), bin / name);
        }
    }
    const child_output run = run_program((bin / program.filename()).string(), {"--duration", "1"});
    EXPECT_EQ(run.status, 4) << run.out;
    EXPECT_TRUE(matches_whole(run.err, "dev_host: cannot load [^\\n]+mox_token_bucket\\.1\\.(so|dll): [^\\n]+\\n"))
        << "stderr is not the one line that names the plug-in";
}

}  // namespace
