// The registry stand-in and its endpoint, talked to over the local endpoint
// as a control client would: handlers get what was asked with a context of
// their own, replies reach the requester once, and the endpoint answers for
// itself when a request cannot reach a handler. Each case runs in a process
// of its own, with an agent root of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ipc_endpoint.h"
#include "libipc_handler.h"
#include "libzemipc.h"
#include "ipc_test_support.h"
#include "platform.h"

namespace {

// Every case serves at an address of its own.
class ipc_endpoint : public ::testing::Test {
protected:
    void SetUp() override { use_fresh_agent_root(); }
};

// What the handlers below saw; they run on the connections' threads.
struct seen_call {
    std::string slot;
    void* conn;
    uint64_t seq;
    uint32_t req_id;
    int32_t number;
    std::string payload;
};
std::mutex seen_mutex;
std::vector<seen_call> seen;

void record(seen_call call) {
    std::lock_guard<std::mutex> lock(seen_mutex);
    seen.push_back(std::move(call));
}

std::vector<seen_call> seen_calls() {
    std::lock_guard<std::mutex> lock(seen_mutex);
    return seen;
}

int replying_request(void* conn, uint64_t seq, uint32_t req_id, int32_t cmd, const char* payload) {
    record({"on_request", conn, seq, req_id, cmd, payload});
    return cmd == 1 ? zem_ipc_response(conn, seq, req_id, 0, "recv_succ", 9)
                    : zem_ipc_response(conn, seq, req_id, 1, "error cmd", 9);
}

int printing_status(void* conn, uint64_t seq, uint32_t req_id) {
    record({"print_status", conn, seq, req_id, 0, ""});
    status_output("token_bucket", "%d\nmax_token: %d\n", 0, 200);
    status_output("token_bucket", "%d\nmax_token: %d\n", 1, 131027);
    return zem_ipc_response(conn, seq, req_id, 0, "recv_succ", 9);
}

int silent_request(void*, uint64_t, uint32_t, int32_t, const char*) { return 0; }

int misdirected_replies(void* conn, uint64_t seq, uint32_t req_id, int32_t cmd, const char*) {
    int wrong = 0;
    switch (cmd) {
    case 1: wrong = zem_ipc_response(conn, seq + 1, req_id, 0, "recv_succ", 9); break;
    case 2: wrong = zem_ipc_response(conn, seq, req_id + 1, 0, "recv_succ", 9); break;
    case 3: wrong = zem_ipc_response(reinterpret_cast<char*>(conn) + 8, seq, req_id, 0, "recv_succ", 9); break;
    default: wrong = zem_ipc_response(conn, seq, req_id, 0, nullptr, 9); break;
    }
    record({"wrong_reply_result", conn, seq, req_id, wrong, ""});
    return 0;
}

int replying_twice(void* conn, uint64_t seq, uint32_t req_id, int32_t, const char*) {
    const int first = zem_ipc_response(conn, seq, req_id, 0, "recv_succ", 9);
    const int second = zem_ipc_response(conn, seq, req_id, 1, "error cmd", 9);
    record({"replies", conn, seq, req_id, first * 10 + second, ""});
    return first;
}

ipc_handler_ops table(ipc_on_request_fn on_request, ipc_print_status_fn print_status = nullptr,
                      ipc_status_change_fn status_change = nullptr) {
    ipc_handler_ops ops{};
    ops.status_change = status_change;
    ops.print_status = print_status;
    ops.on_request = on_request;
    return ops;
}

void register_handler(const char* name, ipc_handler_ops ops) {
    ASSERT_EQ(reg_ipc_handler(name, &ops), 0);
    // The registry keeps a copy: the caller's table may go at once.
    std::memset(&ops, 0xA5, sizeof ops);
    ASSERT_STRNE(ipc_endpoint_address(), "");
}

TEST_F(ipc_endpoint, a_command_reaches_its_handler_and_the_reply_the_requester) {
    register_handler("tk_hdl", table(replying_request));
    ipc_test_client control;
    const answer first = control.ask("REQUEST tk_hdl 1 anything");
    EXPECT_FALSE(first.is_error) << first.error;
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.text, "recv_succ");
    const answer second = control.ask("REQUEST tk_hdl 7 1\r");
    EXPECT_EQ(second.code, 1);
    EXPECT_EQ(second.text, "error cmd");

    const std::vector<seen_call> calls = seen_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].slot, "on_request");
    EXPECT_EQ(calls[0].number, 1);
    EXPECT_EQ(calls[0].payload, "anything");
    EXPECT_EQ(calls[1].number, 7);
    EXPECT_EQ(calls[1].payload, "1") << "a CRLF line end is not part of the payload";
    EXPECT_NE(calls[0].seq, calls[1].seq);
    EXPECT_NE(calls[0].req_id, calls[1].req_id);
}

TEST_F(ipc_endpoint, a_status_print_sends_the_handlers_outputs_in_order_before_its_reply) {
    register_handler("tk_hdl", table(replying_request, printing_status));
    ipc_test_client control;
    const answer status = control.ask("STATUS tk_hdl");
    ASSERT_FALSE(status.is_error) << status.error;
    ASSERT_EQ(status.outputs.size(), 2u);
    EXPECT_EQ(status.outputs[0], std::make_pair(std::string("token_bucket"), std::string("0\nmax_token: 200\n")));
    EXPECT_EQ(status.outputs[1], std::make_pair(std::string("token_bucket"), std::string("1\nmax_token: 131027\n")));
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.text, "recv_succ");
    // Outside a print there is no run status to add to.
    EXPECT_EQ(status_output("token_bucket", "%d", 1), -1);
}

TEST_F(ipc_endpoint, a_status_change_goes_to_the_default_handler_which_acknowledges_it) {
    register_handler("tk_hdl", table(replying_request, nullptr, handle_zem_status_change_default));
    ipc_test_client control;
    const answer change = control.ask("CHANGE tk_hdl 3");
    EXPECT_FALSE(change.is_error) << change.error;
    EXPECT_EQ(change.code, 0);
    EXPECT_EQ(change.text, "");
}

struct refusal_case {
    const char* name;
    std::string line;
    const char* error;
};

class ipc_endpoint_refusal : public ::testing::TestWithParam<refusal_case> {
protected:
    void SetUp() override { use_fresh_agent_root(); }
};

TEST_P(ipc_endpoint_refusal, answers_for_itself_and_keeps_the_connection) {
    register_handler("tk_hdl", table(replying_request));
    register_handler("silent", table(silent_request));
    ipc_test_client control;
    const answer refused = control.ask(GetParam().line);
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(refused.error, GetParam().error);
    const answer next = control.ask("REQUEST tk_hdl 1");
    EXPECT_EQ(next.code, 0) << "the connection serves the next request";
}

INSTANTIATE_TEST_SUITE_P(
    requests, ipc_endpoint_refusal,
    ::testing::Values(refusal_case{"unknown_handler", "REQUEST nobody 1", "no handler nobody"},
                      refusal_case{"no_such_slot", "STATUS tk_hdl", "the handler takes no such request"},
                      refusal_case{"no_reply", "REQUEST silent 1", "the handler sent no reply"},
                      refusal_case{"not_a_request", "HELLO", "unknown request"},
                      refusal_case{"bad_command", "REQUEST tk_hdl one", "bad command number"},
                      refusal_case{"line_too_long", "REQUEST tk_hdl 2 " + std::string(10000, '7'),
                                   "line too long"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ipc_endpoint, a_reply_must_name_the_pending_request_exactly_and_comes_once) {
    register_handler("wrong", table(misdirected_replies));
    register_handler("twice", table(replying_twice));
    ipc_test_client control;
    for (const char* line : {"REQUEST wrong 1", "REQUEST wrong 2", "REQUEST wrong 3", "REQUEST wrong 4"}) {
        const answer refused = control.ask(line);
        EXPECT_TRUE(refused.is_error) << line;
        EXPECT_EQ(refused.error, "the handler sent no reply") << line;
    }
    const answer once = control.ask("REQUEST twice 1");
    EXPECT_EQ(once.code, 0);
    EXPECT_EQ(once.text, "recv_succ");
    // Nothing more arrives for that request: the next answer is the next request's.
    const answer next = control.ask("REQUEST nobody 1");
    EXPECT_EQ(next.error, "no handler nobody");

    const std::vector<seen_call> calls = seen_calls();
    ASSERT_EQ(calls.size(), 5u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(calls[i].number, -1) << "wrong reply " << i;
    EXPECT_EQ(calls[4].number, 0 * 10 + -1) << "first reply sent, second refused";
}

TEST_F(ipc_endpoint, refuses_bad_registrations_and_unregisters_its_callers_handlers) {
    ipc_handler_ops ops = table(replying_request);
    EXPECT_EQ(reg_ipc_handler(nullptr, &ops), IPC_ERR_INVALID);
    EXPECT_EQ(reg_ipc_handler("tk_hdl", nullptr), IPC_ERR_INVALID);
    EXPECT_EQ(reg_ipc_handler("", &ops), IPC_ERR_INVALID);
    EXPECT_EQ(reg_ipc_handler("tk hdl", &ops), IPC_ERR_INVALID);
    EXPECT_EQ(unreg_ipc_handler(), -1) << "nothing registered yet";

    EXPECT_EQ(reg_ipc_handler("tk_hdl", &ops), 0);
    EXPECT_EQ(reg_ipc_handler("tk_hdl", &ops), IPC_ERR_NAME_TAKEN);
    EXPECT_EQ(reg_ipc_handler("other", &ops), 0);
    {
        ipc_test_client control;
        EXPECT_EQ(control.ask("REQUEST other 1").code, 0);
    }
    EXPECT_EQ(unreg_ipc_handler(), 0);
    ipc_test_client control;
    EXPECT_EQ(control.ask("REQUEST tk_hdl 1").error, "no handler tk_hdl");
    EXPECT_EQ(control.ask("REQUEST other 1").error, "no handler other");
    // The name is free again; the endpoint stays where it was.
    const std::string address = ipc_endpoint_address();
    EXPECT_EQ(reg_ipc_handler("tk_hdl", &ops), 0);
    EXPECT_EQ(ipc_endpoint_address(), address);
    EXPECT_EQ(control.ask("REQUEST tk_hdl 1").code, 0);
}

}  // namespace
