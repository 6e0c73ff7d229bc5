// The control client against a fake endpoint on the real local transport:
// what it sends, and what it makes of each way an endpoint can answer or
// fail to. The fake serves one connection on a thread of its own.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include <random>

#include "platform.h"
#include "wire_address.h"
#include "wire_client.h"
#include "wire_request.h"

namespace {

constexpr int GENEROUS_MS = 60000;

enum class fake_act { send_then_close, send_then_wait };

struct endpoint_case {
    const char* name;
    std::vector<std::string> pieces;  // sent one after another, after the request line came
    fake_act act;
    int timeout_ms;
    control_outcome outcome;
};

void PrintTo(const endpoint_case& c, std::ostream* os) { *os << c.name; }

const std::vector<endpoint_case> CASES = {
    {"answer_in_pieces",
     {"OUTPUT token_bucket 13\n1\nnot", " active\nREPLY 0 9\nrecv", "_succ"},
     fake_act::send_then_close, GENEROUS_MS, control_outcome::answered},
    {"refusal_by_the_endpoint", {"ERROR no handler tk_hdl\n"}, fake_act::send_then_close, GENEROUS_MS,
     control_outcome::answered},
    {"another_protocol", {"HTTP/1.1 400 Bad Request\r\n\r\n"}, fake_act::send_then_wait, GENEROUS_MS,
     control_outcome::malformed},
    {"end_in_the_middle_of_the_reply", {"REPLY 0 9\nrecv"}, fake_act::send_then_close, GENEROUS_MS,
     control_outcome::closed},
    {"end_without_a_byte", {}, fake_act::send_then_close, GENEROUS_MS, control_outcome::closed},
    {"silence", {}, fake_act::send_then_wait, 300, control_outcome::timed_out},
    {"half_an_answer_then_silence", {"OUTPUT token_bucket 13\n"}, fake_act::send_then_wait, 300,
     control_outcome::timed_out},
};

std::string unique_root() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("tbctl_") + info->name();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    // Random, since another build may run the same test at the same time.
    const std::filesystem::path base =
        std::filesystem::path(testing::TempDir()) / (name + "_" + std::to_string(std::random_device{}()));
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "bin");
    std::filesystem::create_directories(base / "var");
    return (base / "bin").string();
}

// Reads up to the end of the first line.
std::string read_line(ipc_socket s) {
    std::string line;
    char c = 0;
    while (ipc_receive(s, &c, 1, GENEROUS_MS) == 1) {
        line += c;
        if (c == '\n') break;
    }
    return line;
}

// A fake endpoint that serves one connection: takes the request line, sends
// the pieces, then either ends the connection or waits for the client to.
class fake_endpoint {
public:
    explicit fake_endpoint(std::vector<std::string> pieces, fake_act act) {
        std::string error;
        address_ = ipc_endpoint_address_for_root(unique_root());
        listener_ = ipc_listen_local(address_, &error);
        EXPECT_NE(listener_, IPC_NO_SOCKET) << error;
        thread_ = std::thread([this, pieces = std::move(pieces), act] {
            std::string error;
            const ipc_socket s = ipc_accept_local(listener_, &error);
            if (s == IPC_NO_SOCKET) return;
            request_ = read_line(s);
            for (const std::string& piece : pieces) {
                ipc_send_all(s, piece.data(), piece.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (act == fake_act::send_then_wait) {
                char sink[64];
                while (ipc_receive(s, sink, sizeof sink, GENEROUS_MS) > 0) {
                }
            }
            ipc_close(s);
        });
    }
    ~fake_endpoint() {
        finish();
        ipc_close_listener(listener_);
    }
    fake_endpoint(const fake_endpoint&) = delete;
    fake_endpoint& operator=(const fake_endpoint&) = delete;

    const std::string& address() const { return address_; }
    // The request line it received; waits for the connection to end.
    const std::string& finish() {
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    std::string address_;
    ipc_socket listener_ = IPC_NO_SOCKET;
    std::thread thread_;
    std::string request_;
};

class control_client_cases : public testing::TestWithParam<endpoint_case> {};

TEST_P(control_client_cases, tells_what_came_back) {
    const endpoint_case& c = GetParam();
    fake_endpoint endpoint(c.pieces, c.act);
    reply_answer answer;
    std::string detail;
    const control_outcome outcome =
        control_exchange(endpoint.address(), control_status_line("tk_hdl"), c.timeout_ms, &answer, &detail);
    EXPECT_EQ(outcome, c.outcome) << detail;
    if (outcome != control_outcome::answered) {
        EXPECT_FALSE(detail.empty());
    }
    EXPECT_EQ(endpoint.finish(), "STATUS tk_hdl\n");
}

INSTANTIATE_TEST_SUITE_P(endpoints, control_client_cases, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<endpoint_case>& info) { return std::string(info.param.name); });

TEST(control_client, sends_the_request_line_and_reads_the_whole_answer) {
    fake_endpoint endpoint({"OUTPUT token_bucket 13\n1\nnot active\nREPLY 0 9\n", "recv_succ"},
                           fake_act::send_then_wait);
    const std::string payload = " 7 x ";
    std::string line;
    ASSERT_TRUE(control_request_line("tk_hdl", -3, &payload, &line));
    reply_answer answer;
    std::string detail;
    ASSERT_EQ(control_exchange(endpoint.address(), line, GENEROUS_MS, &answer, &detail), control_outcome::answered)
        << detail;
    EXPECT_EQ(endpoint.finish(), "REQUEST tk_hdl -3  7 x \n");
    EXPECT_FALSE(answer.is_error);
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.text, "recv_succ");
    ASSERT_EQ(answer.outputs.size(), 1u);
    EXPECT_EQ(answer.outputs[0].tag, "token_bucket");
    EXPECT_EQ(answer.outputs[0].text, "1\nnot active\n");
}

TEST(control_client, asks_one_after_another_on_one_connection) {
    fake_endpoint endpoint({"REPLY 0 9\nrecv_succREPLY 1 9\nerr", "or cmd"}, fake_act::send_then_wait);
    control_connection conn;
    std::string detail;
    ASSERT_EQ(control_connect(&conn, endpoint.address(), GENEROUS_MS, &detail), control_outcome::answered) << detail;
    reply_answer first;
    reply_answer second;
    // The fake sends both replies after the first line: the second is read
    // from what the first read left over, and what follows.
    EXPECT_EQ(control_ask(&conn, "REQUEST tk_hdl 1\n", GENEROUS_MS, &first, &detail), control_outcome::answered);
    EXPECT_EQ(control_ask(&conn, "REQUEST tk_hdl 3\n", GENEROUS_MS, &second, &detail), control_outcome::answered);
    control_disconnect(&conn);
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.text, "recv_succ");
    EXPECT_EQ(second.code, 1);
    EXPECT_EQ(second.text, "error cmd");
}

TEST(control_client, no_endpoint_at_the_address_is_no_agent) {
    const std::string address = ipc_endpoint_address_for_root(unique_root());
    reply_answer answer;
    std::string detail;
    EXPECT_EQ(control_exchange(address, control_status_line("tk_hdl"), GENEROUS_MS, &answer, &detail),
              control_outcome::no_agent);
    EXPECT_NE(detail.find(address), std::string::npos) << detail;
}

}  // namespace
