// The request lines the endpoint accepts, and the ones it answers with an
// error, as a client (or a person at `nc -U`) may type them; and the lines
// a control client writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire_request.h"

namespace {

// A line the parser accepts, with what it reads; or one it refuses, with
// the reason the endpoint answers (ERROR <reason>), which this table alone
// holds to its text: the endpoint's own tests take it from the parser.
struct parse_case {
    const char* name;
    std::string line;
    const char* reason;  // null for a line that is a request
    ipc_request_kind kind;
    const char* handler;
    int32_t number;
    const char* payload;
};

std::string with_zero_byte() { return std::string("REQUEST tk_hdl 2 1\0x", 20); }

const parse_case PARSE_CASES[] = {
    {"command_with_payload", "REQUEST tk_hdl 2 1", nullptr, ipc_request_kind::request, "tk_hdl", 2, "1"},
    {"command_without_payload", "REQUEST tk_hdl 1", nullptr, ipc_request_kind::request, "tk_hdl", 1, ""},
    {"empty_payload_after_its_space", "REQUEST tk_hdl 2 ", nullptr, ipc_request_kind::request, "tk_hdl", 2, ""},
    {"payload_keeps_its_blanks", "REQUEST tk_hdl 2  1 abc ", nullptr, ipc_request_kind::request, "tk_hdl", 2,
     " 1 abc "},
    {"negative_command", "REQUEST tk_hdl -1", nullptr, ipc_request_kind::request, "tk_hdl", -1, ""},
    {"smallest_command", "REQUEST tk_hdl -2147483648", nullptr, ipc_request_kind::request, "tk_hdl", INT32_MIN, ""},
    {"status", "STATUS tk_hdl", nullptr, ipc_request_kind::status, "tk_hdl", 0, ""},
    {"change", "CHANGE a.b-c_9 3", nullptr, ipc_request_kind::change, "a.b-c_9", 3, ""},
    {"command_past_32_bits", "REQUEST tk_hdl 2147483648", "bad command number", {}, "", 0, ""},
    {"command_with_plus", "REQUEST tk_hdl +1", "bad command number", {}, "", 0, ""},
    {"command_not_a_number", "REQUEST tk_hdl 1x", "bad command number", {}, "", 0, ""},
    {"command_a_word", "REQUEST tk_hdl one", "bad command number", {}, "", 0, ""},
    {"no_command", "REQUEST tk_hdl", "bad command number", {}, "", 0, ""},
    {"no_handler", "REQUEST", "bad handler name", {}, "", 0, ""},
    {"two_spaces_before_the_handler", "REQUEST  tk_hdl 1", "bad handler name", {}, "", 0, ""},
    {"handler_name_with_a_slash", "STATUS ../x", "bad handler name", {}, "", 0, ""},
    {"command_for_a_handler_name_with_a_slash", "REQUEST ../x 1", "bad handler name", {}, "", 0, ""},
    {"handler_name_too_long", "STATUS " + std::string(64, 'a'), "bad handler name", {}, "", 0, ""},
    {"longest_handler_name", "STATUS " + std::string(63, 'a'), nullptr, ipc_request_kind::status, nullptr, 0, ""},
    {"status_with_more", "STATUS tk_hdl 1", "STATUS takes only a handler name", {}, "", 0, ""},
    {"change_with_more", "CHANGE tk_hdl 1 2", "CHANGE takes a handler name and a status", {}, "", 0, ""},
    {"change_of_no_number", "CHANGE tk_hdl x", "bad status", {}, "", 0, ""},
    {"change_without_a_status", "CHANGE tk_hdl", "bad status", {}, "", 0, ""},
    {"not_a_request", "HELLO", "unknown request", {}, "", 0, ""},
    {"verb_in_lower_case", "request tk_hdl 1", "unknown request", {}, "", 0, ""},
    {"empty_line", "", "unknown request", {}, "", 0, ""},
    {"zero_byte", with_zero_byte(), "zero byte in the line", {}, "", 0, ""},
    {"line_too_long", "REQUEST tk_hdl 2 " + std::string(IPC_MAX_LINE, '1'), "line too long", {}, "", 0, ""},
};

void PrintTo(const parse_case& c, std::ostream* out) { *out << c.name; }

class wire_parse : public ::testing::TestWithParam<parse_case> {};

TEST_P(wire_parse, reads_a_request_or_gives_its_reason) {
    const parse_case& c = GetParam();
    ipc_request request;
    request.payload = "left over";
    std::string reason;
    ASSERT_EQ(ipc_parse_request(c.line, &request, &reason), c.reason == nullptr) << reason;
    if (c.reason) {
        EXPECT_EQ(reason, c.reason);
        return;
    }
    EXPECT_EQ(request.kind, c.kind);
    if (c.handler) {
        EXPECT_EQ(request.handler, c.handler);
    }
    EXPECT_EQ(request.number, c.number);
    EXPECT_EQ(request.payload, c.payload);
}

INSTANTIATE_TEST_SUITE_P(lines, wire_parse, ::testing::ValuesIn(PARSE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct http_case {
    const char* name;
    std::string line;
    bool http;
};

void PrintTo(const http_case& c, std::ostream* out) { *out << c.name; }

class wire_http : public ::testing::TestWithParam<http_case> {};

TEST_P(wire_http, tells_http_lines_from_requests) {
    EXPECT_EQ(ipc_looks_like_http(GetParam().line), GetParam().http);
}

INSTANTIATE_TEST_SUITE_P(
    lines, wire_http,
    ::testing::Values(http_case{"get", "GET / HTTP/1.1", true},
                      http_case{"get_with_crlf", "GET /status HTTP/1.1\r", true},
                      http_case{"post", "POST /ipc HTTP/1.0", true},
                      http_case{"head_without_version", "HEAD /", true},
                      http_case{"any_method_with_a_version", "PROPFIND /x HTTP/1.1", true},
                      http_case{"a_made_up_method_with_a_version", "BREW /pot HTTP/1.0", true},
                      http_case{"options", "OPTIONS * HTTP/1.1", true},
                      http_case{"put_without_version", "PUT /x", true},
                      http_case{"http_2", "PRI * HTTP/2.0", true},
                      http_case{"host", "Host: 127.0.0.1:47210", true},
                      http_case{"host_in_lower_case", "host:localhost", true},
                      http_case{"origin", "Origin: http://example.invalid", true},
                      http_case{"content_length", "Content-Length: 17", true},
                      http_case{"content_type", "Content-Type: text/plain", true},
                      http_case{"request", "REQUEST tk_hdl 1", false},
                      http_case{"request_with_a_colon_in_the_payload", "REQUEST tk_hdl 2 a: b", false},
                      http_case{"request_with_http_in_the_payload", "REQUEST tk_hdl 2 HTTP/x", false},
                      http_case{"status", "STATUS tk_hdl", false},
                      http_case{"change", "CHANGE tk_hdl 3", false},
                      http_case{"get_alone", "GET", false},
                      http_case{"get_in_lower_case", "get / x", false},
                      http_case{"colon_after_a_space", "Host : x", false},
                      http_case{"colon_first", ":x", false},
                      http_case{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct line_case {
    const char* name;
    int32_t command;
    bool with_payload;
    std::string payload;
    bool carried;
    std::string line;
};

void PrintTo(const line_case& c, std::ostream* os) { *os << c.name; }

const std::string LONGEST_PAYLOAD(IPC_MAX_LINE - std::string("REQUEST tk_hdl 2 ").size(), 'x');

const std::vector<line_case> LINE_CASES = {
    {"no_payload", 1, false, "", true, "REQUEST tk_hdl 1\n"},
    {"empty_payload", 2, true, "", true, "REQUEST tk_hdl 2 \n"},
    {"payload_with_blanks", 2, true, " 1 ", true, "REQUEST tk_hdl 2  1 \n"},
    {"negative_command", -2147483647 - 1, true, "x", true, "REQUEST tk_hdl -2147483648 x\n"},
    {"longest_line", 2, true, LONGEST_PAYLOAD, true, "REQUEST tk_hdl 2 " + LONGEST_PAYLOAD + "\n"},
    {"line_too_long", 2, true, LONGEST_PAYLOAD + "x", false, ""},
    {"payload_with_a_line_end", 2, true, "1\nSTATUS tk_hdl", false, ""},
    {"payload_with_a_carriage_return", 2, true, "1\r", false, ""},
    {"payload_with_a_zero_byte", 2, true, std::string("1\0", 2), false, ""},
};

class request_line_cases : public testing::TestWithParam<line_case> {};

TEST_P(request_line_cases, carries_only_what_the_wire_can_and_reads_back_as_meant) {
    const line_case& c = GetParam();
    std::string line = "untouched";
    ASSERT_EQ(control_request_line("tk_hdl", c.command, c.with_payload ? &c.payload : nullptr, &line), c.carried);
    EXPECT_EQ(line, c.carried ? c.line : "untouched");
    if (!c.carried) return;
    // What the endpoint reads back is what was meant.
    ipc_request request;
    std::string reason;
    ASSERT_TRUE(ipc_parse_request(std::string_view(line).substr(0, line.size() - 1), &request, &reason)) << reason;
    EXPECT_EQ(request.handler, "tk_hdl");
    EXPECT_EQ(request.number, c.command);
    EXPECT_EQ(request.payload, c.payload);
}

INSTANTIATE_TEST_SUITE_P(lines, request_line_cases, testing::ValuesIn(LINE_CASES),
                         [](const testing::TestParamInfo<line_case>& info) { return std::string(info.param.name); });

}  // namespace
