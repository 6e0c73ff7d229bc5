// tbctl against a dev host of the test's own, end to end: a dev host runs
// beside the test in a fresh agent root with the settings file given, no
// module taking, while the test talks to it through tbctl alone. It is
// started by run_pair, so that a last tbctl command runs once it has ended
// while its ended process still holds its id (the module's record is then
// of this dev host's process, whatever else the machine starts), and it
// ends when the test ends its input. Its commands, its watch, and the
// replay of what it recorded, which must give its very counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "child_process.h"
#include "process_environment.h"
#include "scratch_root.h"
#include "tbctl_run.h"
#include "agent_timer_scale.h"

#ifndef _WIN32
#include "terminal_session.h"
#endif

namespace {

using nlohmann::json;

// A dev host running beside the test: its agent root and its process.
struct dev_host_run {
    std::filesystem::path root;
    std::unique_ptr<running_child> child;
};

// How the run ended: the dev host's exit status (1 its normal end), the last
// command's (-1 when none ran), and what both printed, the dev host first.
struct dev_host_end {
    int status = -1;
    int then_status = -1;
    std::string output;
};

// The dev host ends when its input does; this only bounds a run that hangs.
constexpr const char* DURATION_S = "240";
constexpr auto ANSWER_DEADLINE = std::chrono::seconds(120);
constexpr auto ASK_AGAIN_AFTER = std::chrono::milliseconds(200);

// Makes the root (ZEM_AGENT_ROOT pointed at its bin/) and starts the dev
// host there, `then` the tbctl arguments of the command to run after it;
// false, the test failed, when it could not.
bool dev_host_start(dev_host_run* host, const std::string& name, const std::string& settings_file,
                    const std::vector<std::string>& then) {
    host->root = make_scratch_root(temporary_folder(), name, {"config"});
    EXPECT_FALSE(host->root.empty()) << "no agent root for " << name;
    if (host->root.empty()) return false;
    const std::filesystem::path settings = host->root / "config" / "cap_log_conf.ini";
    std::error_code error;
    std::filesystem::copy_file(settings_file, settings, error);
    EXPECT_FALSE(error) << settings_file << ": " << error.message();
    // The agent takes settings that only their owner may write.
    using std::filesystem::perms;
    std::filesystem::permissions(settings, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read,
                                 error);
    EXPECT_FALSE(error) << settings << ": " << error.message();
    std::vector<std::string> args{DEV_HOST_PROGRAM, "--rate0", "0", "--rate1", "0", "--duration", DURATION_S,
                                  "--until-input-ends", "--then", TBCTL_PROGRAM, "--timeout", "60000"};
    args.insert(args.end(), then.begin(), then.end());
    if (!error) host->child = std::make_unique<running_child>(RUN_PAIR_PROGRAM, args);
    const bool started = host->child && host->child->started();
    EXPECT_TRUE(started) << "the dev host did not start";
    return started;
}

// Ends the dev host's input and waits for its end; removes the root.
dev_host_end dev_host_finish(dev_host_run* host) {
    dev_host_end end;
    if (host->child) {
        host->child->close_input();
        end.status = host->child->wait(CHILD_END_BOUND);
        end.output = host->child->out();
        host->child.reset();
    }
    std::smatch then;
    if (std::regex_search(end.output, then, std::regex(R"(\nrun_pair: the second ended with status ([0-9-]+)\n$)"))) {
        end.then_status = std::stoi(then[1]);
    }
    if (!host->root.empty()) remove_scratch(host->root);
    host->root.clear();
    return end;
}

// tbctl with `args`, given a long --timeout: one slow answer on a loaded
// machine must not fail a check that is not tried again.
tbctl_result ask_tbctl(const std::vector<std::string>& args) {
    std::vector<std::string> line{"--timeout", "60000"};
    line.insert(line.end(), args.begin(), args.end());
    return run_tbctl(line);
}

// Asks until tbctl with `args` ends with 0 and its output matches `pattern`,
// for two minutes at the most (a loaded machine, or Wine's first start):
// that run; the test fails, saying `what` did not come, when none did.
tbctl_result wait_for_tbctl(const std::string& what, const std::string& pattern, const std::vector<std::string>& args) {
    const auto deadline = std::chrono::steady_clock::now() + ANSWER_DEADLINE;
    for (;;) {
        const tbctl_result run = ask_tbctl(args);
        if (run.status == 0 && contains_match(run.out, pattern)) return run;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << what << ": not within two minutes; the last:\n" << run;
            return run;
        }
        std::this_thread::sleep_for(ASK_AGAIN_AFTER);
    }
}

// The tests that run a dev host beside them: a check that stops one leaves
// no dev host behind.
class beside_dev_host : public testing::Test {
protected:
    void TearDown() override { dev_host_finish(&host); }

    dev_host_run host;
};

// ---- the commands

// Runs tbctl and checks its status and that its output matches `pattern`;
// that run.
tbctl_result expect_run(int status, const std::string& pattern, const std::vector<std::string>& args) {
    const tbctl_result run = ask_tbctl(args);
    EXPECT_EQ(run.status, status) << run;
    EXPECT_TRUE(contains_match(run.out, pattern)) << "stdout does not match " << pattern << "\n" << run;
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
    EXPECT_TRUE(contains_match(
        end.output, R"(\ntoken_bucket: gone, its process [0-9]+ has ended \(last beat [0-9]+ s ago, budget 180 s\)\nrun_pair: )"))
        << "tbctl alive after the dev host ended does not say it is gone:\n" << end.output;
}

// ---- the watch

// The settings file gives bucket 0 7 tokens a tick up to 1000, bucket 1 3 a
// tick up to 5.
constexpr int CAPACITY[2] = {1000, 5};
constexpr int REFILL[2] = {7, 3};

// One JSON line of tbctl watch, of an agent that answers: every documented
// field there, of this agent's buckets, each figure within its bounds.
void check_answering_line(const std::string& line) {
    SCOPED_TRACE(line);
    const json value = json::parse(line, nullptr, false);
    ASSERT_TRUE(value.is_object()) << "not a JSON object";
    EXPECT_EQ(value["version"], 1);
    ASSERT_TRUE(value["time"].is_string());
    EXPECT_TRUE(contains_match(value["time"].get<std::string>(),
                             R"(^[0-9][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9][0-9][0-9]Z$)"));
    EXPECT_EQ(value["agent"], "answering");
    ASSERT_TRUE(value["buckets"].is_array());
    ASSERT_EQ(value["buckets"].size(), 2U);
    for (int index = 0; index < 2; ++index) {
        const json& b = value["buckets"][index];
        for (const char* key : {"bucket", "tokens", "take", "samples_1s", "tokens_min_1s", "tokens_max_1s", "zero_share_1s",
                                "short_share_1s", "samples_60s", "zero_share_60s", "short_share_60s", "capacity",
                                "refill"}) {
            ASSERT_TRUE(b.contains(key) && b[key].is_number()) << "bucket " << index << "'s " << key << " is not a number";
        }
        EXPECT_EQ(b["bucket"], index);
        EXPECT_EQ(b["active"], true);
        EXPECT_EQ(b["capacity"], CAPACITY[index]) << "bucket " << index << " is not this agent's";
        EXPECT_EQ(b["refill"], REFILL[index]) << "bucket " << index << " is not this agent's";
        const int tokens = b["tokens"];
        const int low = b["tokens_min_1s"];
        const int high = b["tokens_max_1s"];
        const int capacity = b["capacity"];
        EXPECT_TRUE(0 <= low && low <= tokens && tokens <= high && high <= capacity)
            << "bucket " << index << ": not 0 <= " << low << " <= " << tokens << " <= " << high << " <= " << capacity;
        EXPECT_EQ(b["take"], 1);
        EXPECT_GE(b["samples_1s"].get<int>(), 1);
        EXPECT_GE(b["samples_60s"].get<int>(), b["samples_1s"].get<int>());
        // A take of 1 is short at zero alone.
        EXPECT_EQ(b["short_share_1s"], b["zero_share_1s"]);
        EXPECT_EQ(b["short_share_60s"], b["zero_share_60s"]);
        for (const char* share : {"zero_share_1s", "zero_share_60s"}) {
            EXPECT_GE(b[share].get<double>(), 0) << share;
            EXPECT_LE(b[share].get<double>(), 1) << share;
        }
    }
    EXPECT_EQ(value["module"]["name"], "token_bucket");
    EXPECT_EQ(value["module"]["alive"], true);
    EXPECT_EQ(value["module"]["state"], "alive");
}

// A line of tbctl watch after the dev host has ended: the agent gone, named
// by its endpoint, and the module's process ended.
void check_gone_line(const std::string& line) {
    SCOPED_TRACE(line);
    const json value = json::parse(line, nullptr, false);
    ASSERT_TRUE(value.is_object()) << "not a JSON object";
    EXPECT_EQ(value["agent"], "gone");
    ASSERT_TRUE(value["problem"].is_string());
    EXPECT_TRUE(contains_match(value["problem"].get<std::string>(), " at [^ ]*ipc"));
    EXPECT_EQ(value["module"]["state"], "gone");
}

#ifndef _WIN32
// tbctl watch on a terminal of its own, Ctrl-C typed once it has drawn
// `frames` frames: what it drew.
std::string watch_on_a_terminal(size_t frames, int* status) {
    using namespace std::chrono_literals;
    terminal_session session;
    *status = -1;
    if (!terminal_start(&session, TBCTL_PROGRAM, {"--timeout", "60000", "watch", "--interval", "100"}, 24, 80)) {
        ADD_FAILURE() << "no terminal for tbctl watch";
        return "";
    }
    const auto drawn = [frames](const std::string& seen) {
        size_t count = 0;
        for (size_t at = seen.find("\x1b[J"); at != std::string::npos; at = seen.find("\x1b[J", at + 1)) ++count;
        return count >= frames;
    };
    EXPECT_TRUE(terminal_read_until(&session, drawn, 120s)) << "tbctl watch did not draw " << frames << " frames";
    terminal_type(&session, "\x03");
    *status = terminal_wait(&session, 120s);
    return session.seen;
}

// Each frame drawn over the last from the top left, each with "erase below"
// before its last line; the last may be cut short by Ctrl-C.
void check_frames(const std::string& screen, size_t frames) {
    EXPECT_EQ(screen.find("\x1b[?25l\x1b[2J\x1b[H"), 0U) << "its first frame does not clear the screen";
    const size_t cursor_shown = screen.rfind("\x1b[?25h");
    const size_t last_frame_end = screen.rfind("\x1b[J");
    EXPECT_TRUE(cursor_shown != std::string::npos && cursor_shown > last_frame_end)
        << "the cursor is not shown again after the last frame";
    std::string plain = std::regex_replace(screen, std::regex("\r"), "");
    plain = std::regex_replace(plain, std::regex("\x1b\\[K"), "");
    size_t checked = 0;
    size_t at = plain.find("\x1b[H");
    while (at != std::string::npos) {
        const size_t next = plain.find("\x1b[H", at + 3);
        const std::string frame = plain.substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3);
        at = next;
        if (frame.find("\x1b[J") == std::string::npos) continue;
        ++checked;
        SCOPED_TRACE(frame);
        EXPECT_TRUE(contains_match(frame, "\nagent at [^\n]+: answering\n")) << "a frame without an answering agent";
        EXPECT_TRUE(contains_match(frame, "\ntoken_bucket: alive, last beat ")) << "a frame without an alive module";
        for (int index = 0; index < 2; ++index) {
            // tokens, min and max 1s, take, short 1s and 60s, capacity, refill, the mark
            std::smatch line;
            const std::regex bucket_line("\n" + std::to_string(index) +
                                         " +([0-9]+) +([0-9]+) +([0-9]+) +([0-9]+) +([0-9]+)% +([0-9]+)% +([0-9]+) +([0-9]+)( +short)?\n");
            if (!std::regex_search(frame, line, bucket_line)) {
                ADD_FAILURE() << "no line of bucket " << index << " in the frame";
                continue;
            }
            const long tokens = std::stol(line[1]);
            const long low = std::stol(line[2]);
            const long high = std::stol(line[3]);
            const long capacity = std::stol(line[7]);
            EXPECT_EQ(capacity, CAPACITY[index]) << line[0];
            EXPECT_EQ(std::stol(line[8]), REFILL[index]) << line[0];
            EXPECT_TRUE(low <= tokens && tokens <= high && high <= capacity) << line[0];
            EXPECT_EQ(std::stol(line[4]), 1) << line[0];
            EXPECT_LE(std::stol(line[5]), 100) << line[0];
            EXPECT_LE(std::stol(line[6]), 100) << line[0];
        }
    }
    EXPECT_GE(checked, frames) << "tbctl watch on a terminal drew fewer whole frames";
}
#endif

using watch_against_the_dev_host = beside_dev_host;

TEST_F(watch_against_the_dev_host, samples_this_agent_and_shows_it_gone_once_it_ends) {
    ASSERT_TRUE(dev_host_start(&host, "tbctl_watch_agent", TBCTL_CONTROL_SETTINGS,
                               {"watch", "--samples", "2", "--interval", "50"}));
    // The buckets are active from the fifth start-up stage; the first beat
    // follows in the next.
    wait_for_tbctl("both buckets active and the module alive",
                   R"("agent":"answering"[\s\S]*"active":true[\s\S]*"active":true[\s\S]*"state":"alive")",
                   {"watch", "--samples", "1"});

    const size_t samples = 12;
    const tbctl_result run = ask_tbctl({"watch", "--samples", std::to_string(samples), "--interval", "100"});
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.err, "") << run;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "tbctl watch on a pipe wrote escape codes\n" << run;
    const std::vector<std::string> lines = json_lines_of(run.out);
    for (const std::string& line : lines) check_answering_line(line);
    EXPECT_EQ(lines.size(), samples) << run;
    EXPECT_EQ(static_cast<size_t>(std::count(run.out.begin(), run.out.end(), '\n')), samples) << run;

    // A reader that goes away ends the watch quietly.
    std::string out;
    std::string err;
    EXPECT_EQ(run_child_reading_lines(TBCTL_PROGRAM, {"watch", "--interval", "50"}, 2, &out, &err), 0) << out << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(json_lines_of(with_unix_line_ends(out)).size(), 2U) << out;

#ifndef _WIN32
    const size_t frames = 6;
    int status = -1;
    const std::string screen = watch_on_a_terminal(frames, &status);
    EXPECT_EQ(status, 0) << "tbctl watch on a terminal ended on Ctrl-C with " << status;
    check_frames(screen, frames);
#endif

    // The dev host has ended: the watch shows the agent gone, naming its
    // endpoint, and the module's process as ended, and keeps watching.
    const dev_host_end end = dev_host_finish(&host);
    EXPECT_EQ(end.status, 1) << "the dev host did not end as it does, with 1:\n" << end.output;
    EXPECT_EQ(end.then_status, 0) << "tbctl watch after the dev host ended:\n" << end.output;
    const std::vector<std::string> gone = json_lines_of(end.output);
    for (const std::string& line : gone) check_gone_line(line);
    EXPECT_EQ(gone.size(), 2U) << "tbctl watch --samples 2 after the dev host ended:\n" << end.output;
}

// ---- the replay of what it recorded

// The replay's own suite: docs/replay.md names this test.
class replay : public testing::Test {
protected:
    void SetUp() override {
        root_ = make_scratch_root(temporary_folder(), "tbctl_replay_round_trip", {"config"});
        ASSERT_FALSE(root_.empty());
        settings_ = root_ / "config" / "cap_log_conf.ini";
        std::error_code error;
        std::filesystem::copy_file(TBCTL_REPLAY_SETTINGS, settings_, error);
        ASSERT_FALSE(error) << error.message();
        using std::filesystem::perms;
        // The agent takes settings that only their owner may write.
        std::filesystem::permissions(settings_, perms::owner_read | perms::owner_write | perms::group_read |
                                                    perms::others_read, error);
        ASSERT_FALSE(error) << error.message();
    }
    void TearDown() override { remove_scratch(root_); }

    std::filesystem::path root_;
    std::filesystem::path settings_;
};

TEST_F(replay, of_the_dev_hosts_recording_gives_its_very_counts) {
    const std::string trace = (root_ / "trace.csv").string();
    // The test clock makes the ticks come four times a second, for more
    // ticks in a short run.
    set_environment(TIMER_SCALE_SETTING, "4");
    std::string out;
    std::string err;
    const int dev_host_status = run_child_output(DEV_HOST_PROGRAM,
                                                 {"--duration", "3", "--modules", "2", "--rate0", "200", "--burst0", "60",
                                                  "--rate1", "6000", "--burst1", "1500", "--record", trace},
                                                 &out, &err);
    set_environment(TIMER_SCALE_SETTING, "");
    out = with_unix_line_ends(out);
    ASSERT_EQ(dev_host_status, 1) << "the dev host did not end as it does, with 1:\n" << out << err;
    std::smatch told;
    ASSERT_TRUE(std::regex_search(out, told,
                                  std::regex("recorded ([0-9]+) takes in [^\n]+, over ([0-9]+) refill ticks: bucket 0 "
                                             "granted ([0-9]+), refused ([0-9]+); bucket 1 granted ([0-9]+), refused "
                                             "([0-9]+)\n")))
        << "no line of what the plug-in answered the recorded takes:\n" << out;
    ASSERT_GE(std::stol(told[2]), 4) << "only " << told[2] << " ticks came: the run shows too little";
    const long dev_host_granted[2] = {std::stol(told[3]), std::stol(told[5])};
    const long dev_host_refused[2] = {std::stol(told[4]), std::stol(told[6])};

    const tbctl_result replay = run_tbctl({"replay", trace, "--settings", settings_.string(), "--phase", "0", "--json"});
    ASSERT_EQ(replay.status, 0) << replay;
    int seen = 0;
    for (const std::string& line : json_lines_of(replay.out)) {
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (!record.is_object() || record["record"] != "bucket") continue;
        SCOPED_TRACE(line);
        const int bucket = record["bucket"];
        ASSERT_TRUE(bucket == 0 || bucket == 1);
        const long granted = record["granted"];
        const long refused = record["refused"];
        EXPECT_EQ(granted, dev_host_granted[bucket]) << "bucket " << bucket << ": the replay differs from the dev host";
        EXPECT_EQ(refused, dev_host_refused[bucket]) << "bucket " << bucket << ": the replay differs from the dev host";
        // Bursts beyond each bucket's refill: both counts tell.
        EXPECT_GT(granted, 0) << "bucket " << bucket << ": the run shows nothing";
        EXPECT_GT(refused, 0) << "bucket " << bucket << ": the run shows nothing";
        ++seen;
    }
    EXPECT_EQ(seen, 2) << "not one bucket record each:\n" << replay;
}

}  // namespace
