// tbctl's commands against a running dev host, end to end (dev_host_run.h):
// each reply, count, status and liveness as the plug-in gives them, the
// agent found by --root alone, and, once the dev host has ended, its module
// told gone. The settings file gives bucket 0 7 tokens a tick up to 1000,
// bucket 1 3 a tick up to 5: the figures show that the answers are this
// agent's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "dev_host_run.h"
#include "process_environment.h"
#include "scratch_root.h"

namespace {

using nlohmann::json;

// Runs tbctl and checks its status and that its output matches `pattern`;
// that run.
tbctl_result expect_run(int status, const std::string& pattern, const std::vector<std::string>& args) {
    const tbctl_result run = ask_tbctl(args);
    EXPECT_EQ(run.status, status) << run;
    EXPECT_TRUE(text_matches(run.out, pattern)) << "stdout does not match " << pattern << "\n" << run;
    return run;
}

using commands_against_the_dev_host = beside_dev_host;

TEST_F(commands_against_the_dev_host, give_its_replies_counts_status_and_liveness) {
    // Each record of the module's log in a file of its own: a count's request
    // and its outcome land in two files made after tbctl noted where the log
    // ended, and tbctl must follow the log's rotation to both.
    set_environment("ZEM_LOG_MAX_BYTES", "1");
    ASSERT_TRUE(dev_host_start(&host, "tbctl_commands_agent", TBCTL_CONTROL_SETTINGS, {"alive"}));
    const std::string bin = agent_bin(host.root).string();

    wait_for_tbctl("the plug-in's handler answers", R"(^reply 0: recv_succ\n$)", {"ack"});
    // The handler is there from the second start-up stage, the buckets only
    // from the fifth.
    wait_for_tbctl("both buckets active", R"("active":true[\s\S]*"active":true)", {"--json", "status"});

    expect_run(0, R"(^reply 0: recv_succ\n$)", {"ack"});

    const tbctl_result count_0 = expect_run(0, R"(^reply 0: recv_succ\nbucket 0: ([0-9]+) tokens?\n$)", {"count", "0"});
    std::smatch tokens;
    if (std::regex_search(count_0.out, tokens, std::regex("bucket 0: ([0-9]+) token"))) {
        EXPECT_EQ(std::stol(tokens[1]) % 7, 0) << "bucket 0 holds " << tokens[1] << ", not a multiple of 7";
    }
    expect_run(0, R"(^reply 0: recv_succ\nbucket 1: (0|3|5) tokens?\n$)", {"count", "1"});

    expect_run(0, R"(^bucket +state +tokens +capacity +refill\n0 +active +[0-9]+ +1000 +7\n1 +active +[035] +5 +3\n$)",
               {"status"});

    const tbctl_result status = expect_run(0, "", {"status", "--json"});
    const json value = json::parse(status.out, nullptr, false);
    ASSERT_TRUE(value.is_object()) << status;
    EXPECT_EQ(value["version"], 1) << status;
    EXPECT_EQ(value["code"], 0) << status;
    ASSERT_TRUE(value["buckets"].is_array() && value["buckets"].size() == 2) << status;
    for (int bucket = 0; bucket < 2; ++bucket) {
        const json& b = value["buckets"][bucket];
        EXPECT_EQ(b["bucket"], bucket) << status;
        ASSERT_TRUE(b["tokens"].is_number_integer() && b["capacity"].is_number_integer()) << status;
        EXPECT_GE(b["tokens"].get<int>(), 0) << status;
        EXPECT_LE(b["tokens"].get<int>(), b["capacity"].get<int>()) << status;
    }
    EXPECT_EQ(value["buckets"][0]["capacity"], 1000) << status;
    EXPECT_EQ(value["buckets"][1]["refill"], 3) << status;

    expect_run(0,
               R"(^\{"version":1,"code":0,"text":"recv_succ","payload":"1","outcome":"count","bucket":1,"tokens":[035]\}\n$)",
               {"--json", "count", "1"});
    expect_run(1, R"(^reply 1: error cmd\n$)", {"send", "3"});
    expect_run(1, R"(^reply 1: error cmd\n$)", {"send", "-1", "payload"});
    expect_run(0, R"(^reply 0: recv_succ\nbucket 7: not a bucket type \(read as 7\)\n$)", {"send", "2", "7"});
    expect_run(0, R"(^reply 0: recv_succ\npayload " 1": [035] tokens?\n$)", {"send", "2", " 1"});

    // Found by --root alone, the log included.
    set_environment("ZEM_AGENT_ROOT", "");
    expect_run(0, R"(^reply 0: recv_succ\nbucket 1: (0|3|5) tokens?\n$)", {"--root", bin, "count", "1"});
    set_environment("ZEM_AGENT_ROOT", bin);

    // The first beat follows the activation at once, in the next stage.
    wait_for_tbctl("the module's first beat", "^token_bucket: alive", {"alive"});
    expect_run(0, R"(^token_bucket: alive, last beat [0-9]+ s ago \(budget 180 s, pid [0-9]+\)\n$)", {"alive"});
    expect_run(0, R"(^\{"version":1,"alive":true,"modules":\[\{"name":"token_bucket","alive":true,[^\n]*"budget_ms":180000,)",
               {"alive", "--json"});

    // The dev host has ended, and its record with it: the registry still
    // holds the last beat, but its process is no more.
    const dev_host_end end = dev_host_finish(&host);
    EXPECT_EQ(end.status, 1) << "the dev host did not end as it does, with 1:\n" << end.output;
    EXPECT_EQ(end.then_status, 1) << "tbctl alive after the dev host ended:\n" << end.output;
    EXPECT_TRUE(text_matches(
        end.output, R"(\ntoken_bucket: gone, its process [0-9]+ has ended \(last beat [0-9]+ s ago, budget 180 s\)\nrun_pair: )"))
        << "tbctl alive after the dev host ended does not say it is gone:\n" << end.output;
}

}  // namespace
