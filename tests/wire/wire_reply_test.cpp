// The endpoint's answer frames, and the reply reader against answers as the
// endpoint sends them and against what no endpoint sends. Every case is read
// three ways, whole, a byte at a time and in two halves, since a client gets
// its bytes in whatever pieces the connection delivers and the result must
// not depend on them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire_reply.h"

namespace {

TEST(reply_frames, carry_their_length_and_keep_one_head_line) {
    EXPECT_EQ(ipc_reply_frame(0, "recv_succ"), "REPLY 0 9\nrecv_succ");
    EXPECT_EQ(ipc_reply_frame(1, ""), "REPLY 1 0\n");
    EXPECT_EQ(ipc_output_frame("token_bucket", "0\nmax_token: 200\n"),
              "OUTPUT token_bucket 17\n0\nmax_token: 200\n");
    // A tag cannot break the head line of its frame.
    EXPECT_EQ(ipc_output_frame("a b\nc", "x"), "OUTPUT a_b_c 1\nx");
    EXPECT_EQ(ipc_output_frame("", "x"), "OUTPUT - 1\nx");
    EXPECT_EQ(ipc_error_frame("no handler x"), "ERROR no handler x\n");
}

const std::string BUCKET_0 = "0\nmax_token: 200\ntoken: 57\ntoken_per_second: 100\n";
const std::string BUCKET_1 = "1\nnot active\n";

struct reader_case {
    const char* name;
    std::string bytes;
    reply_status status;
    reply_answer answer;        // when complete
    std::string leftover = {};  // bytes past a complete answer
};

void PrintTo(const reader_case& c, std::ostream* os) { *os << c.name; }

reply_answer reply(int code, std::string text, std::vector<reply_output> outputs = {}) {
    reply_answer answer;
    answer.code = code;
    answer.text = std::move(text);
    answer.outputs = std::move(outputs);
    return answer;
}

reply_answer error(std::string reason) {
    reply_answer answer;
    answer.is_error = true;
    answer.text = std::move(reason);
    return answer;
}

std::string repeated(const std::string& text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
}

const std::vector<reader_case> CASES = {
    {"ack", "REPLY 0 9\nrecv_succ", reply_status::complete, reply(0, "recv_succ")},
    {"error_cmd", "REPLY 1 9\nerror cmd", reply_status::complete, reply(1, "error cmd")},
    {"negative_code", "REPLY -2147483648 0\n", reply_status::complete, reply(-2147483648, "")},
    {"empty_reply_text", "REPLY 0 0\n", reply_status::complete, reply(0, "")},
    {"reply_text_with_line_ends_and_zero", std::string("REPLY 0 5\na\n\0b\n", 15), reply_status::complete,
     reply(0, std::string("a\n\0b\n", 5))},
    {"status_with_two_buckets",
     "OUTPUT token_bucket 49\n" + BUCKET_0 + "OUTPUT token_bucket 13\n" + BUCKET_1 + "REPLY 0 9\nrecv_succ",
     reply_status::complete,
     reply(0, "recv_succ", {{"token_bucket", BUCKET_0}, {"token_bucket", BUCKET_1}})},
    {"endpoint_error", "ERROR no handler tk_hdl\n", reply_status::complete, error("no handler tk_hdl")},
    {"endpoint_error_after_output", "OUTPUT x 1\nyERROR the handler sent no reply\n", reply_status::complete,
     [] {
         reply_answer answer = error("the handler sent no reply");
         answer.outputs = {{"x", "y"}};
         return answer;
     }()},
    {"bytes_of_the_next_answer_kept", "REPLY 0 2\nokREPLY 1", reply_status::complete, reply(0, "ok"),
     "REPLY 1"},
    {"longest_head_line", "ERROR " + std::string(REPLY_MAX_HEAD - 6, 'x') + "\n", reply_status::complete,
     error(std::string(REPLY_MAX_HEAD - 6, 'x'))},
    {"longest_text", "REPLY 0 65536\n" + std::string(65536, 'x'), reply_status::complete,
     reply(0, std::string(65536, 'x'))},

    {"nothing_yet", "", reply_status::incomplete, {}},
    {"head_without_line_end", "REPLY 0 9", reply_status::incomplete, {}},
    {"text_short_of_its_length", "REPLY 0 9\nrecv_", reply_status::incomplete, {}},
    {"outputs_but_no_reply_yet", "OUTPUT token_bucket 13\n" + BUCKET_1, reply_status::incomplete, {}},

    {"http_answer", "HTTP/1.1 200 OK\r\n\r\n", reply_status::malformed, {}},
    {"unknown_verb", "REPLAY 0 9\nrecv_succ", reply_status::malformed, {}},
    {"lower_case_verb", "reply 0 9\nrecv_succ", reply_status::malformed, {}},
    {"no_length", "REPLY 0\n", reply_status::malformed, {}},
    {"length_not_a_number", "REPLY 0 nine\nrecv_succ", reply_status::malformed, {}},
    {"length_with_sign", "REPLY 0 +9\nrecv_succ", reply_status::malformed, {}},
    {"negative_length", "REPLY 0 -9\n", reply_status::malformed, {}},
    {"length_minus_zero", "REPLY 0 -0\n", reply_status::malformed, {}},
    {"length_with_leading_zero", "REPLY 0 09\nrecv_succ", reply_status::malformed, {}},
    {"length_past_the_bound", "REPLY 0 65537\n", reply_status::malformed, {}},
    {"length_past_32_bits", "REPLY 0 99999999999\n", reply_status::malformed, {}},
    {"code_not_a_number", "REPLY ok 9\nrecv_succ", reply_status::malformed, {}},
    {"code_past_32_bits", "REPLY 2147483648 0\n", reply_status::malformed, {}},
    {"minus_zero_code", "REPLY -0 0\n", reply_status::malformed, {}},
    {"extra_field", "REPLY 0 9 9\nrecv_succ", reply_status::malformed, {}},
    {"carriage_return_in_head", "REPLY 0 9\r\nrecv_succ", reply_status::malformed, {}},
    {"tag_the_wire_cannot_carry", "OUTPUT tok/en 1\nx", reply_status::malformed, {}},
    {"empty_tag", "OUTPUT  1\nx", reply_status::malformed, {}},
    {"garbage_after_an_output", "OUTPUT x 1\nyGET / HTTP/1.1\n", reply_status::malformed, {}},
    {"head_too_long_without_line_end", "ERROR " + std::string(REPLY_MAX_HEAD, 'x'), reply_status::malformed, {}},
    {"too_many_outputs", repeated("OUTPUT x 0\n", REPLY_MAX_OUTPUTS + 1), reply_status::malformed, {}},
    {"too_much_output_text",
     repeated("OUTPUT x 65536\n" + std::string(65536, 'x'), REPLY_MAX_OUTPUT_BYTES / 65536 + 1),
     reply_status::malformed, {}},
};

void expect_answer(const reply_reader& reader, const reader_case& c) {
    EXPECT_EQ(reader.answer.is_error, c.answer.is_error);
    EXPECT_EQ(reader.answer.code, c.answer.code);
    EXPECT_EQ(reader.answer.text, c.answer.text);
    ASSERT_EQ(reader.answer.outputs.size(), c.answer.outputs.size());
    for (size_t i = 0; i < c.answer.outputs.size(); ++i) {
        EXPECT_EQ(reader.answer.outputs[i].tag, c.answer.outputs[i].tag) << "output " << i;
        EXPECT_EQ(reader.answer.outputs[i].text, c.answer.outputs[i].text) << "output " << i;
    }
    EXPECT_EQ(reader.pending, c.leftover);
}

class reply_reader_cases : public testing::TestWithParam<reader_case> {};

TEST_P(reply_reader_cases, read_whole) {
    const reader_case& c = GetParam();
    reply_reader reader;
    EXPECT_EQ(reply_reader_feed(&reader, c.bytes), c.status);
    EXPECT_EQ(reply_reader_status(reader), c.status);
    if (c.status == reply_status::complete) expect_answer(reader, c);
    if (c.status == reply_status::malformed) {
        EXPECT_FALSE(reader.problem.empty());
    }
}

TEST_P(reply_reader_cases, read_a_byte_at_a_time) {
    const reader_case& c = GetParam();
    reply_reader reader;
    reply_status status = reply_reader_feed(&reader, "");
    for (size_t i = 0; i < c.bytes.size(); ++i) {
        // An answer is complete with its last byte, not before; garbage stays refused.
        if (status != reply_status::incomplete) break;
        status = reply_reader_feed(&reader, std::string_view(c.bytes).substr(i, 1));
    }
    if (c.status == reply_status::complete) {
        ASSERT_EQ(status, reply_status::complete);
        // Fed one byte at a time, a complete answer leaves nothing over: the
        // bytes after it were never fed. Read the rest in and compare.
        reply_reader_feed(&reader, std::string_view(c.bytes).substr(c.bytes.size() - c.leftover.size()));
        expect_answer(reader, c);
    } else {
        EXPECT_EQ(status, c.status);
    }
}

TEST_P(reply_reader_cases, read_in_two_halves) {
    const reader_case& c = GetParam();
    reply_reader reader;
    const std::string_view bytes(c.bytes);
    const reply_status first = reply_reader_feed(&reader, bytes.substr(0, bytes.size() / 2));
    const reply_status status =
        first == reply_status::incomplete ? reply_reader_feed(&reader, bytes.substr(bytes.size() / 2)) : first;
    EXPECT_EQ(status, c.status);
}

INSTANTIATE_TEST_SUITE_P(answers, reply_reader_cases, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<reader_case>& info) { return std::string(info.param.name); });

TEST(reply_reader, refuses_another_protocol_before_its_line_ends) {
    reply_reader reader;
    EXPECT_EQ(reply_reader_feed(&reader, "HTTP"), reply_status::malformed);
}

TEST(reply_reader, stays_malformed_whatever_follows) {
    reply_reader reader;
    ASSERT_EQ(reply_reader_feed(&reader, "REPLY x 1\n"), reply_status::malformed);
    EXPECT_EQ(reply_reader_feed(&reader, "REPLY 0 9\nrecv_succ"), reply_status::malformed);
    EXPECT_EQ(reply_reader_next(&reader), reply_status::malformed);
}

TEST(reply_reader, reads_answers_one_after_another_on_one_connection) {
    reply_reader reader;
    ASSERT_EQ(reply_reader_feed(&reader, "REPLY 0 9\nrecv_succOUTPUT token_bucket 13\n" + BUCKET_1 + "REP"),
              reply_status::complete);
    EXPECT_EQ(reader.answer.text, "recv_succ");
    EXPECT_TRUE(reader.answer.outputs.empty());

    EXPECT_EQ(reply_reader_next(&reader), reply_status::incomplete);
    EXPECT_EQ(reply_reader_feed(&reader, "LY 1 9\nerror cmd"), reply_status::complete);
    EXPECT_EQ(reader.answer.code, 1);
    EXPECT_EQ(reader.answer.text, "error cmd");
    ASSERT_EQ(reader.answer.outputs.size(), 1u);
    EXPECT_EQ(reader.answer.outputs[0].text, BUCKET_1);

    // A second answer already received is read at once.
    reply_reader both;
    ASSERT_EQ(reply_reader_feed(&both, "ERROR busy\nREPLY 0 2\nok"), reply_status::complete);
    EXPECT_TRUE(both.answer.is_error);
    ASSERT_EQ(reply_reader_next(&both), reply_status::complete);
    EXPECT_FALSE(both.answer.is_error);
    EXPECT_EQ(both.answer.text, "ok");
}

TEST(reply_reader, next_before_an_answer_is_complete_changes_nothing) {
    reply_reader reader;
    ASSERT_EQ(reply_reader_feed(&reader, "REPLY 0 9\nrecv"), reply_status::incomplete);
    EXPECT_EQ(reply_reader_next(&reader), reply_status::incomplete);
    EXPECT_EQ(reply_reader_feed(&reader, "_succ"), reply_status::complete);
    EXPECT_EQ(reader.answer.text, "recv_succ");
}

TEST(reply_reader, output_count_bound_is_the_count_not_one_less) {
    reply_reader reader;
    EXPECT_EQ(reply_reader_feed(&reader, repeated("OUTPUT x 0\n", REPLY_MAX_OUTPUTS) + "REPLY 0 0\n"),
              reply_status::complete);
    EXPECT_EQ(reader.answer.outputs.size(), REPLY_MAX_OUTPUTS);
}

}  // namespace
