// What tbctl prints, and the exit status it gives, for answers recorded from
// the plug-in and for each way of getting none. The JSON is read back with
// the same library a script would use.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_reply.h"
#include "count_command.h"
#include "status_command.h"
#include "system_display.h"

namespace {

using json = nlohmann::json;

// These values show up word for word in the expected messages: the missing root in the no_agent
// line, and 3000 ms in the timed_out line.
report_context context(bool json_output) {
    report_context c;
    c.address = "/agent/var/run/ipc.sock";
    c.address_origin = "the endpoint of that root";
    c.root = "/agent/bin";
    c.root_exists = false;
    c.timeout_ms = 3000;
    c.json = json_output;
    return c;
}
const report_context TEXT = context(false);
const report_context JSON = context(true);

// Requires the bytes to be one complete answer. A refusal line counts as complete too, so it
// reaches the report functions as an answer and not as a failure.
reply_answer read_recorded(const std::string& bytes) {
    reply_reader reader;
    EXPECT_EQ(reply_reader_feed(&reader, bytes), reply_status::complete) << reader.problem;
    return reader.answer;
}

// The head gives the reply code and then the length of the text in bytes: "recv_succ" has 9. A
// recording with the wrong length would fail in read_recorded.
const std::string ACK = "REPLY 0 9\nrecv_succ";
const std::string ERROR_CMD = "REPLY 1 9\nerror cmd";
const std::string NO_HANDLER = "ERROR no handler tk_hdl\n";
// Each OUTPUT head gives the length of its block, which starts with the bucket's number: 2 + 13 +
// 9 + 20 = 44 bytes for bucket 1.
const std::string STATUS_ACTIVE =
    "OUTPUT token_bucket 49\n0\nmax_token: 200\ntoken: 57\ntoken_per_second: 100\n"
    "OUTPUT token_bucket 44\n1\nmax_token: 5\ntoken: 5\ntoken_per_second: 3\n"
    "REPLY 0 9\nrecv_succ";
const std::string STATUS_STARTING =
    "OUTPUT token_bucket 13\n0\nnot active\nOUTPUT token_bucket 13\n1\nnot active\nREPLY 0 9\nrecv_succ";

// The check shows the text that is not JSON; the parse then returns a discarded value instead of
// throwing.
json parsed(const command_output& output) {
    EXPECT_TRUE(json::accept(output.out)) << output.out;
    return json::parse(output.out, nullptr, false);
}

// What the value means depends on the kind: the number of tokens for a count, the bucket type for
// a type error.
count_lookup found(count_kind kind, int value) {
    count_lookup lookup;
    lookup.search = log_search::found;
    lookup.record = count_record{kind, value};
    lookup.log_path = "/agent/var/log/agent/token_bucket.log";
    return lookup;
}

TEST(report, ack_prints_the_reply_and_exits_0) {
    const command_output output = report_reply(TEXT, read_recorded(ACK));
    EXPECT_EQ(output.status, EXIT_OK);
    EXPECT_EQ(output.out, "reply 0: recv_succ\n");
    EXPECT_EQ(output.err, "");
}

TEST(report, another_reply_code_exits_1) {
    const command_output output = report_reply(TEXT, read_recorded(ERROR_CMD));
    EXPECT_EQ(output.status, EXIT_NEGATIVE);
    EXPECT_EQ(output.out, "reply 1: error cmd\n");

    const json value = parsed(report_reply(JSON, read_recorded(ERROR_CMD)));
    EXPECT_EQ(value, (json{{"version", 1}, {"code", 1}, {"text", "error cmd"}}));
}

// Filled in by hand, without a frame. The explicit length of 5 keeps the zero byte and what
// follows it, where a plain literal would end.
TEST(report, json_stays_valid_for_any_reply_bytes) {
    reply_answer answer;
    answer.text = std::string("\xff\xfe\0\"\n", 5);
    const command_output output = report_reply(JSON, answer);
    EXPECT_TRUE(json::accept(output.out)) << output.out;
}

TEST(report, reply_and_refusal_texts_reach_the_terminal_escaped) {
    const command_output reply = report_reply(TEXT, read_recorded("REPLY 0 22\n\x1b[2Jrecv_succ\rreply 9\n"));
    EXPECT_EQ(reply.status, EXIT_OK);
    EXPECT_EQ(reply.out, "reply 0: \\x1b[2Jrecv_succ\\rreply 9\\n\n");
    const command_output count =
        report_count(TEXT, "0", read_recorded("REPLY 0 3\nok\x07"), found(count_kind::count, 57));
    EXPECT_EQ(count.out, "reply 0: ok\\x07\nbucket 0: 57 tokens\n");
    // A head line holds no C0 control, but may hold any byte past them.
    const command_output refusal = report_reply(TEXT, read_recorded("ERROR no handler \x9b" "2J\n"));
    EXPECT_EQ(refusal.err,
              "tbctl: the agent at /agent/var/run/ipc.sock refused the request: no handler \\x9b2J: is the "
              "plug-in loaded and started? (see its log)\n");
}

TEST(report, json_is_plain_ascii_for_any_reply_bytes) {
    const command_output output = report_reply(JSON, read_recorded("REPLY 0 8\n\x7f\xc2\x9b\xc3\xa9\x1b\xff!"));
    EXPECT_EQ(output.out, "{\"version\":1,\"code\":0,\"text\":\"\\u007f\\u009b\\u00e9\\u001b\\ufffd!\"}\n");
    EXPECT_EQ(parsed(output)["text"], "\x7f\xc2\x9b\xc3\xa9\x1b\xef\xbf\xbd!");
}

// A refusal gets the same message and status from the three commands. The count command is given
// an empty lookup, and no bucket or log line may appear beside the refusal.
TEST(report, refusal_by_the_endpoint_exits_3_with_what_to_do) {
    const reply_answer answer = read_recorded(NO_HANDLER);
    for (const command_output& output :
         {report_reply(TEXT, answer), report_status(TEXT, answer), report_count(TEXT, "0", answer, {})}) {
        EXPECT_EQ(output.status, EXIT_NO_ANSWER);
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(output.err,
                  "tbctl: the agent at /agent/var/run/ipc.sock refused the request: no handler tk_hdl: "
                  "is the plug-in loaded and started? (see its log)\n");
    }
}

// The advice after the last colon is chosen by the refusal's text, so a changed wording at the
// endpoint would change the advice. One answer object serves twice, with its text replaced between
// the checks.
TEST(report, refusal_says_what_to_do_for_its_reason) {
    reply_answer busy;
    busy.is_error = true;
    busy.text = "too many connections";
    EXPECT_EQ(report_reply(TEXT, busy).err,
              "tbctl: the agent at /agent/var/run/ipc.sock refused the request: too many connections: try again in "
              "a moment\n");
    busy.text = "the handler sent no reply";
    EXPECT_EQ(report_status(TEXT, busy).err,
              "tbctl: the agent at /agent/var/run/ipc.sock refused the request: the handler sent no reply: see the "
              "agent's output\n");
}

// The detail is what the connection reported; the message is the complete line expected on
// standard error, newline included.
struct failure_case {
    const char* name;
    control_outcome outcome;
    std::string detail;
    std::string message;
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

// The no_agent and timed_out messages leave the detail out: the first tells of the endpoint and
// the root instead, the second of the time limit. The others quote it. The starting advice is
// taken from agent_start_hint, so its wording is not fixed here.
const std::vector<failure_case> FAILURES = {
    {"no_agent", control_outcome::no_agent, "nobody listens at /agent/var/run/ipc.sock",
     std::string("tbctl: no agent answers at /agent/var/run/ipc.sock (the endpoint of that root; agent root "
                 "/agent/bin, which does not exist): ") +
         agent_start_hint() + "\n"},
    {"unreachable", control_outcome::unreachable, "Permission denied",
     "tbctl: cannot connect to the agent at /agent/var/run/ipc.sock: Permission denied (does it run as your "
     "user? see --root and --socket)\n"},
    {"untrusted", control_outcome::untrusted, "uid 65534 (nobody), pid 4242, neither this user nor root",
     "tbctl: the endpoint at /agent/var/run/ipc.sock is served by uid 65534 (nobody), pid 4242, neither this "
     "user nor root: tbctl does not believe its answers (is another user's program at that address? see --root "
     "and --socket)\n"},
    {"timed_out", control_outcome::timed_out, "no complete answer in time",
     "tbctl: the agent at /agent/var/run/ipc.sock did not answer within 3000 ms: try again, or give it a "
     "longer --timeout\n"},
    {"closed", control_outcome::closed, "the agent closed the connection before its answer",
     "tbctl: the agent at /agent/var/run/ipc.sock gave no answer (the agent closed the connection before its "
     "answer): see the agent's output\n"},
    {"malformed", control_outcome::malformed, "not an answer frame",
     "tbctl: the agent at /agent/var/run/ipc.sock sent an answer tbctl cannot read (not an answer frame): is "
     "that the agent's endpoint?\n"},
};

class report_failure_cases : public testing::TestWithParam<failure_case> {};

// Standard output stays empty on these failures, so a script reading it cannot mistake an error
// for data.
TEST_P(report_failure_cases, one_line_on_stderr_and_exit_3) {
    const failure_case& c = GetParam();
    const command_output output = report_failure(TEXT, c.outcome, c.detail);
    EXPECT_EQ(output.status, EXIT_NO_ANSWER);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, c.message);
}

INSTANTIATE_TEST_SUITE_P(outcomes, report_failure_cases, testing::ValuesIn(FAILURES),
                         [](const testing::TestParamInfo<failure_case>& info) { return std::string(info.param.name); });

TEST(report, count_prints_the_reply_and_the_record) {
    const command_output output = report_count(TEXT, "0", read_recorded(ACK), found(count_kind::count, 57));
    EXPECT_EQ(output.status, EXIT_OK);
    EXPECT_EQ(output.out, "reply 0: recv_succ\nbucket 0: 57 tokens\n");
    EXPECT_EQ(output.err, "");

    const json value = parsed(report_count(JSON, "0", read_recorded(ACK), found(count_kind::count, 57)));
    EXPECT_EQ(value, (json{{"version", 1},
                           {"code", 0},
                           {"text", "recv_succ"},
                           {"payload", "0"},
                           {"outcome", "count"},
                           {"bucket", 0},
                           {"tokens", 57}}));
}

// A script can tell "no count" from "zero tokens" because the "tokens" key is absent, not 0. The
// bucket comes from the payload when that is a plain number, and from the log record when the
// plug-in reported a type error.
TEST(report, count_outcomes_without_a_count_in_json) {
    const json no_count = parsed(report_count(JSON, "1", read_recorded(ACK), found(count_kind::no_count, 0)));
    EXPECT_EQ(no_count["outcome"], "no_count");
    EXPECT_FALSE(no_count.contains("tokens"));
    EXPECT_EQ(no_count["bucket"], 1);
    // The record names the type the plug-in read, whatever the payload's text.
    const json type_error = parsed(report_count(JSON, " 7", read_recorded(ACK), found(count_kind::type_error, 7)));
    EXPECT_EQ(type_error["outcome"], "type_error");
    EXPECT_EQ(type_error["bucket"], 7);
    // A payload that is no plain number names no bucket the log would confirm.
    const json unnamed = parsed(report_count(JSON, " 1", read_recorded(ACK), found(count_kind::count, 3)));
    EXPECT_FALSE(unnamed.contains("bucket"));
    EXPECT_EQ(unnamed["tokens"], 3);
}

TEST(report, count_without_the_log_keeps_the_reply_and_says_why) {
    count_lookup lookup;
    lookup.search = log_search::unreadable;
    lookup.log_path = "/agent/var/log/agent/token_bucket.log";
    const command_output output = report_count(TEXT, "1", read_recorded(ACK), lookup);
    EXPECT_EQ(output.status, EXIT_OK);
    EXPECT_EQ(output.out, "reply 0: recv_succ\n");
    EXPECT_EQ(output.err, "tbctl: cannot read the module's log /agent/var/log/agent/token_bucket.log: the count is "
                          "written there only (see --root)\n");

    lookup.search = log_search::not_yet;
    const command_output late = report_count(TEXT, "1", read_recorded(ACK), lookup);
    EXPECT_EQ(late.status, EXIT_OK);
    EXPECT_NE(late.err.find("did not appear"), std::string::npos);
    EXPECT_EQ(parsed(report_count(JSON, "1", read_recorded(ACK), lookup))["outcome"], "not_found");
}

TEST(report, status_prints_both_buckets_as_a_table) {
    const command_output output = report_status(TEXT, read_recorded(STATUS_ACTIVE));
    EXPECT_EQ(output.status, EXIT_OK);
    EXPECT_EQ(output.out,
              "bucket  state          tokens   capacity     refill\n"
              "0       active             57        200        100\n"
              "1       active              5          5          3\n");
}

TEST(report, status_in_json) {
    EXPECT_EQ(parsed(report_status(JSON, read_recorded(STATUS_ACTIVE))),
              (json{{"version", 1},
                    {"code", 0},
                    {"text", "recv_succ"},
                    {"buckets",
                     {{{"bucket", 0}, {"active", true}, {"tokens", 57}, {"capacity", 200}, {"refill", 100}},
                      {{"bucket", 1}, {"active", true}, {"tokens", 5}, {"capacity", 5}, {"refill", 3}}}}}));
    // A bucket that is not active has two keys and no figures, so a script has to look at "active"
    // before reading the rest.
    EXPECT_EQ(parsed(report_status(JSON, read_recorded(STATUS_STARTING)))["buckets"],
              (json{{{"bucket", 0}, {"active", false}}, {{"bucket", 1}, {"active", false}}}));
}

// The frame itself is sound: the block's 3 bytes are "0", a newline and "x", and the reply follows
// directly. The content is what fails, as "x" is no status line, and that outweighs the reply code
// of 0.
TEST(report, status_that_does_not_read_exits_3) {
    const command_output output =
        report_status(TEXT, read_recorded("OUTPUT token_bucket 3\n0\nxREPLY 0 9\nrecv_succ"));
    EXPECT_EQ(output.status, EXIT_NO_ANSWER);
    EXPECT_EQ(output.out, "");
    EXPECT_NE(output.err.find("sent a status tbctl cannot read"), std::string::npos) << output.err;
}

TEST(report, status_with_another_reply_code_shows_the_reply) {
    const command_output output = report_status(TEXT, read_recorded(ERROR_CMD));
    EXPECT_EQ(output.status, EXIT_NEGATIVE);
    EXPECT_EQ(output.out, "reply 1: error cmd\n");
}

}  // namespace
