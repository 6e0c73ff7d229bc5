// tbctl watch against a running dev host, end to end (dev_host_run.h): each
// line it prints on a pipe is a sample of this agent, its figures within
// their bounds; a reader that goes away ends it quietly; on a terminal
// (natively) it redraws frame after frame and ends on Ctrl-C with status 0;
// and once the dev host has ended it shows the agent gone and watches on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "dev_host_run.h"

#ifndef _WIN32
#include <chrono>

#include "terminal_session.h"
#endif

namespace {

using nlohmann::json;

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
    EXPECT_TRUE(text_matches(value["time"].get<std::string>(),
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
    EXPECT_TRUE(text_matches(value["problem"].get<std::string>(), " at [^ ]*ipc"));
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
        EXPECT_TRUE(text_matches(frame, "\nagent at [^\n]+: answering\n")) << "a frame without an answering agent";
        EXPECT_TRUE(text_matches(frame, "\ntoken_bucket: alive, last beat ")) << "a frame without an alive module";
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
    EXPECT_EQ(json_lines_of(with_plain_line_ends(out)).size(), 2U) << out;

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

}  // namespace
