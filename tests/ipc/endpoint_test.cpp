// The registry stand-in and its endpoint, talked to over the local endpoint
// as a control client would: handlers get what was asked with a context of
// their own, replies reach the requester once, and the endpoint answers for
// itself when a request cannot reach a handler. Each case runs in a process
// of its own, with an agent root of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc_endpoint.h"
#include "ipc_test_support.h"
#include "libipc_handler.h"
#include "libzembase.h"
#include "libzemipc.h"
#include "ipc_test_support.h"
#include "scratch_root.h"
#include "platform.h"
#include "wire_address.h"
#include "wire_request.h"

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

// What the endpoint answers for itself, the connection going on. For a line
// the parser refuses the reason is the parser's own (control_request_test
// holds each to its text); these lines show it reaches the client through
// the line reader: an ordinary line, an empty one, one with a zero byte.
// Lines too long for the reader and requests that cannot reach a handler
// are the endpoint's own.
struct refusal_case {
    const char* name;
    std::string line;
    const char* error;  // null: the reason ipc_parse_request gives
};

void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }

class ipc_endpoint_refusal : public ::testing::TestWithParam<refusal_case> {
protected:
    void SetUp() override { use_fresh_agent_root(); }
};

TEST_P(ipc_endpoint_refusal, answers_for_itself_and_keeps_the_connection) {
    const refusal_case& c = GetParam();
    std::string expected = c.error ? c.error : "";
    if (!c.error) {
        ipc_request request;
        ASSERT_FALSE(ipc_parse_request(c.line, &request, &expected)) << "the parser takes it";
    }
    register_handler("tk_hdl", table(replying_request));
    register_handler("silent", table(silent_request));
    ipc_test_client control;
    const answer refused = control.ask(c.line);
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(refused.error, expected);
    const answer next = control.ask("REQUEST tk_hdl 1");
    EXPECT_EQ(next.code, 0) << "the connection serves the next request";
}

INSTANTIATE_TEST_SUITE_P(
    requests, ipc_endpoint_refusal,
    ::testing::Values(refusal_case{"unknown_handler", "REQUEST nobody 1", "no handler nobody"},
                      refusal_case{"no_such_slot", "STATUS tk_hdl", "the handler takes no such request"},
                      refusal_case{"no_reply", "REQUEST silent 1", "the handler sent no reply"},
                      refusal_case{"not_a_request", "HELLO", nullptr},
                      refusal_case{"line_too_long", "REQUEST tk_hdl 2 " + std::string(10000, '7'),
                                   "line too long"},
                      refusal_case{"one_byte_too_long", "REQUEST tk_hdl 2 " + std::string(IPC_MAX_LINE - 16, '7'),
                                   "line too long"},
                      refusal_case{"empty_line", "", nullptr},
                      refusal_case{"zero_byte", std::string("REQUEST tk_hdl 1\0", 17), nullptr}),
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

int replying_seven(void* conn, uint64_t seq, uint32_t req_id, int32_t, const char*) {
    return zem_ipc_response(conn, seq, req_id, 7, "second table", 12);
}

// A connection that stays open meets every change of the registrations at
// its next request, not the table it met first.
TEST_F(ipc_endpoint, registrations_take_effect_on_a_connection_that_stays_open) {
    register_handler("tk_hdl", table(replying_request));
    ipc_test_client control;
    EXPECT_EQ(control.ask("REQUEST tk_hdl 1").text, "recv_succ");

    EXPECT_EQ(unreg_ipc_handler(), 0);
    EXPECT_EQ(control.ask("REQUEST tk_hdl 1").error, "no handler tk_hdl");

    register_handler("tk_hdl", table(replying_seven));
    const answer again = control.ask("REQUEST tk_hdl 1");
    EXPECT_EQ(again.code, 7);
    EXPECT_EQ(again.text, "second table");
}


// ---- handlers that show concurrency

// Lets `expected` handlers meet: each waits until all are in, so a test
// that passes it shows that they ran at the same time. The wait is bounded
// so that a registry serving one at a time fails the test instead of
// hanging it.
struct meeting {
    std::mutex mutex;
    std::condition_variable all_in;
    int expected = 0;
    int arrived = 0;

    bool attend() {
        std::unique_lock<std::mutex> lock(mutex);
        ++arrived;
        all_in.notify_all();
        return all_in.wait_for(lock, std::chrono::milliseconds(CLIENT_TIMEOUT_MS / 2),
                               [this] { return arrived >= expected; });
    }
};
meeting handlers_meet;

// Command 1 replies with its payload; command 5 first meets the others.
int echoing_request(void* conn, uint64_t seq, uint32_t req_id, int32_t cmd, const char* payload) {
    if (cmd == 5 && !handlers_meet.attend()) return zem_ipc_response(conn, seq, req_id, 1, "alone", 5);
    return zem_ipc_response(conn, seq, req_id, 0, payload, static_cast<int32_t>(std::strlen(payload)));
}

// A print whose two outputs straddle the other print's: each reply must
// carry only its own.
int meeting_print(const char* tag, void* conn, uint64_t seq, uint32_t req_id) {
    status_output(tag, "%s first", tag);
    const bool met = handlers_meet.attend();
    status_output(tag, "%s second", tag);
    return zem_ipc_response(conn, seq, req_id, met ? 0 : 1, "recv_succ", 9);
}
int left_print(void* conn, uint64_t seq, uint32_t req_id) { return meeting_print("left", conn, seq, req_id); }
int right_print(void* conn, uint64_t seq, uint32_t req_id) { return meeting_print("right", conn, seq, req_id); }

// Replies from a thread of its own, as a handler that hands work off may.
int replying_from_another_thread(void* conn, uint64_t seq, uint32_t req_id, int32_t, const char*) {
    int result = -1;
    std::thread([&] { result = zem_ipc_response(conn, seq, req_id, 0, "recv_succ", 9); }).join();
    return result;
}

// The first line the endpoint sends on a connection of its own that asks
// `line`; "" when the connection failed or ended without a line.
std::string first_answer_line(const std::string& line) {
    std::string error;
    const ipc_socket s = ipc_connect_local(ipc_endpoint_address(), CLIENT_TIMEOUT_MS, &error);
    if (s == IPC_NO_SOCKET) return "";
    const std::string request = line + "\n";
    ipc_send_all(s, request.data(), request.size());
    std::string received;
    char chunk[256];
    long got = 0;
    while (received.find('\n') == std::string::npos &&
           (got = ipc_receive(s, chunk, sizeof chunk, CLIENT_TIMEOUT_MS)) > 0) {
        received.append(chunk, static_cast<size_t>(got));
    }
    ipc_close(s);
    return received.substr(0, received.find('\n'));
}

// ---- lines that end the connection
//
// Which lines look like HTTP is ipc_looks_like_http's (control_request_test
// holds every kind to it); here, that the endpoint ends the connection on a
// request line and on a header line alike, and on one too long for its
// line reader, and reads nothing after it.

struct http_case {
    const char* name;
    std::string line;
};

void PrintTo(const http_case& c, std::ostream* out) { *out << c.name; }

class ipc_endpoint_http : public ::testing::TestWithParam<http_case> {
protected:
    void SetUp() override { use_fresh_agent_root(); }
};

TEST_P(ipc_endpoint_http, closes_that_connection_at_once_and_serves_the_others) {
    register_handler("tk_hdl", table(replying_request));
    ipc_test_client bystander;
    ASSERT_EQ(bystander.ask("REQUEST tk_hdl 1").code, 0);

    ipc_test_client browser;
    // What follows the HTTP line must never be read as a request.
    browser.send(GetParam().line + "\r\nREQUEST tk_hdl 1\r\n");
    EXPECT_TRUE(browser.closed_by_endpoint()) << "no answer at all, and the end of the connection";
    EXPECT_TRUE(seen_calls().size() == 1) << "the request behind the HTTP line reached a handler";

    EXPECT_EQ(bystander.ask("REQUEST tk_hdl 1").code, 0);
    ipc_test_client newcomer;
    EXPECT_EQ(newcomer.ask("REQUEST tk_hdl 7").code, 1);
}

INSTANTIATE_TEST_SUITE_P(
    lines, ipc_endpoint_http,
    ::testing::Values(http_case{"get", "GET / HTTP/1.1"}, http_case{"host_header", "Host: localhost"},
                      http_case{"too_long_request_line", "GET /" + std::string(2 * IPC_MAX_LINE, 'a') + " HTTP/1.1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ipc_endpoint, the_longest_line_is_still_served) {
    register_handler("echo", table(echoing_request));
    ipc_test_client control;
    const std::string head = "REQUEST echo 1 ";
    const std::string payload(IPC_MAX_LINE - head.size(), 'p');
    const answer echoed = control.ask(head + payload);
    EXPECT_FALSE(echoed.is_error) << echoed.error;
    EXPECT_EQ(echoed.text, payload);
}

// ---- connections at once

TEST_F(ipc_endpoint, sixteen_clients_at_once_each_get_exactly_their_own_replies) {
    register_handler("echo", table(echoing_request));
    constexpr int CLIENTS = 16;
    constexpr int REQUESTS = 25;
    handlers_meet.expected = CLIENTS;
    std::vector<std::string> wrong(CLIENTS);
    std::vector<std::thread> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        clients.emplace_back([i, &wrong] {
            ipc_test_client control;
            for (int n = 0; n < REQUESTS; ++n) {
                // Half-way every client's handler waits for all the others.
                const std::string mine = "client " + std::to_string(i) + " request " + std::to_string(n);
                const answer got = control.ask("REQUEST echo " + std::string(n == REQUESTS / 2 ? "5 " : "1 ") + mine);
                if (got.code != 0 || got.text != mine) {
                    wrong[i] += "asked \"" + mine + "\", got " + std::to_string(got.code) + " \"" + got.text + "\"; ";
                }
            }
        });
    }
    for (std::thread& t : clients) t.join();
    for (int i = 0; i < CLIENTS; ++i) EXPECT_EQ(wrong[i], "") << "client " << i;
}

// A connection whose client has gone before it is accepted, or whose thread
// ends at once, while the next ones are being taken in: the endpoint must
// neither stop serving nor lose a thread's work on the way.
TEST_F(ipc_endpoint, clients_that_connect_and_leave_at_once_in_a_loop_leave_the_others_served) {
    // Threads that have returned stay a while in their end, as in the agent.
    slow_down_thread_ends();
    register_handler("echo", table(echoing_request));
    constexpr int LEAVERS = 6;
    constexpr int VISITS = 300;
    constexpr int REQUESTS = 150;
    // Taken in before the others come: its answer shows it holds a place
    // within the endpoint's bound.
    ipc_test_client kept;
    ASSERT_EQ(kept.ask("REQUEST echo 1 in").text, "in");
    const int threads_before = thread_count();

    const std::string address = ipc_endpoint_address();
    std::atomic<int> unreachable{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < LEAVERS; ++i) {
        threads.emplace_back([&] {
            for (int visit = 0; visit < VISITS; ++visit) {
                std::string error;
                const ipc_socket s = ipc_connect_local(address, CLIENT_TIMEOUT_MS, &error);
                if (s == IPC_NO_SOCKET) unreachable.fetch_add(1);
                ipc_close(s);
            }
        });
    }
    // One client asks on a connection it keeps throughout, the other on a
    // connection of its own for each request; past the connection limit the
    // endpoint may turn that one away, and it asks again.
    std::string kept_wrong;
    threads.emplace_back([&] {
        for (int n = 0; n < REQUESTS; ++n) {
            const std::string mine = "kept " + std::to_string(n);
            const answer got = kept.ask("REQUEST echo 1 " + mine);
            if (got.code != 0 || got.text != mine) kept_wrong += "asked " + mine + ", got \"" + got.text + "\"; ";
        }
    });
    std::string fresh_wrong;
    threads.emplace_back([&] {
        for (int n = 0; n < REQUESTS; ++n) {
            const std::string mine = "fresh " + std::to_string(n);
            const std::string expected = "REPLY 0 " + std::to_string(mine.size());
            std::string line;
            while ((line = first_answer_line("REQUEST echo 1 " + mine)) == "ERROR too many connections") {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (line != expected) fresh_wrong += "asked " + mine + ", got \"" + line + "\"; ";
        }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(kept_wrong, "");
    EXPECT_EQ(fresh_wrong, "");
    EXPECT_EQ(unreachable.load(), 0) << "a visitor found no endpoint";
    wait_for_threads_at_most(threads_before, 60);
}

TEST_F(ipc_endpoint, two_prints_at_once_each_reply_with_only_their_own_run_status) {
    register_handler("left", table(replying_request, left_print));
    register_handler("right", table(replying_request, right_print));
    handlers_meet.expected = 2;
    answer left;
    answer right;
    std::thread other([&] {
        ipc_test_client control;
        right = control.ask("STATUS right");
    });
    {
        ipc_test_client control;
        left = control.ask("STATUS left");
    }
    other.join();
    using output = std::pair<std::string, std::string>;
    EXPECT_EQ(left.code, 0) << "the two prints ran one after the other";
    EXPECT_EQ(left.outputs, (std::vector<output>{{"left", "left first"}, {"left", "left second"}}));
    EXPECT_EQ(right.outputs, (std::vector<output>{{"right", "right first"}, {"right", "right second"}}));
}

TEST_F(ipc_endpoint, a_reply_from_another_thread_reaches_the_requester) {
    register_handler("handoff", table(replying_from_another_thread));
    ipc_test_client control;
    const answer reply = control.ask("REQUEST handoff 1");
    EXPECT_FALSE(reply.is_error) << reply.error;
    EXPECT_EQ(reply.text, "recv_succ");
}

TEST_F(ipc_endpoint, past_the_connection_limit_a_client_is_told_so_and_a_later_one_is_served) {
    register_handler("echo", table(echoing_request));
    std::vector<std::unique_ptr<ipc_test_client>> admitted;
    for (int i = 0; i < IPC_MAX_CONNECTIONS; ++i) {
        admitted.push_back(std::make_unique<ipc_test_client>());
        // An answer shows the endpoint has taken the connection in.
        ASSERT_EQ(admitted.back()->ask("REQUEST echo 1 in").text, "in") << "connection " << i;
    }
    ipc_test_client one_too_many;
    EXPECT_EQ(one_too_many.read_line(), "ERROR too many connections");
    EXPECT_TRUE(one_too_many.closed_by_endpoint());

    admitted.pop_back();
    admitted.pop_back();
    // The endpoint notices a client has left when its thread ends: until
    // then a newcomer may still be turned away.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CLIENT_TIMEOUT_MS);
    while ((line = first_answer_line("REQUEST echo 1 later")) != "REPLY 0 5" &&
           std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(line, "ERROR too many connections");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(line, "REPLY 0 5");
    EXPECT_EQ(admitted.front()->ask("REQUEST echo 1 still").text, "still");
}

// ---- idle clients

TEST_F(ipc_endpoint, clients_that_send_nothing_or_stall_mid_line_time_out_while_others_are_served) {
    // Long enough that the client which is served sends its line in time
    // even on a loaded machine; the idle ones wait for it in any case.
    set_environment(IPC_IDLE_SETTING, "2000");
    register_handler("echo", table(echoing_request));
    ipc_test_client silent;
    ipc_test_client stalled;
    stalled.send("REQUEST echo 1 unfinish");
    ipc_test_client busy;
    EXPECT_EQ(busy.ask("REQUEST echo 1 served").text, "served");
    EXPECT_TRUE(silent.closed_by_endpoint());
    EXPECT_TRUE(stalled.closed_by_endpoint());
    EXPECT_TRUE(seen_calls().empty()) << "the unfinished line was never served";
}

TEST_F(ipc_endpoint, a_trickle_of_bytes_without_a_line_end_does_not_keep_the_connection) {
    set_environment(IPC_IDLE_SETTING, "300");
    register_handler("echo", table(echoing_request));
    ipc_test_client trickle;
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        // One byte every 20 ms, for far longer than the idle timeout.
        for (int i = 0; i < 3000 && !stop.load() && trickle.send_raw("x"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const bool closed = trickle.closed_by_endpoint();
    stop.store(true);
    sender.join();
    EXPECT_TRUE(closed);
}

TEST_F(ipc_endpoint, stalled_clients_do_not_hold_up_another) {
    // An hour: a registry that served one connection at a time would keep
    // the last client waiting far beyond its own timeout.
    set_environment(IPC_IDLE_SETTING, "3600000");
    register_handler("echo", table(echoing_request));
    ipc_test_client silent;
    ipc_test_client stalled;
    stalled.send("REQUEST echo 1 unfinish");
    ipc_test_client busy;
    EXPECT_EQ(busy.ask("REQUEST echo 1 served").text, "served");
    ipc_test_client another;
    EXPECT_EQ(another.ask("REQUEST echo 1 too").text, "too");
}

TEST_F(ipc_endpoint, a_client_that_reads_none_of_its_answers_loses_its_connection_and_holds_up_nobody) {
    register_handler("echo", table(echoing_request));
    ipc_test_client deaf;
    std::atomic<bool> cut_off{false};
    std::thread flood([&] {
        // Requests whose answers fill every buffer between the two ends,
        // until the endpoint gives up sending and closes.
        const std::string line = "REQUEST echo 1 " + std::string(2000, 'r') + "\n";
        std::string lines;
        for (int i = 0; i < 32; ++i) lines += line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CLIENT_TIMEOUT_MS);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!deaf.send_raw(lines)) {
                cut_off.store(true);
                return;
            }
        }
    });
    ipc_test_client other;
    EXPECT_EQ(other.ask("REQUEST echo 1 meanwhile").text, "meanwhile");
    flood.join();
    EXPECT_TRUE(cut_off.load()) << "the endpoint kept a client that takes no answers";
    ipc_test_client later;
    EXPECT_EQ(later.ask("REQUEST echo 1 after").text, "after");
}

struct kept_context {
    void* conn;
    uint64_t seq;
    uint32_t req_id;
};
std::mutex kept_mutex;
std::vector<kept_context> kept;

// Keeps the context and returns without a reply, as a handler that means to
// reply later would.
int keeping_request(void* conn, uint64_t seq, uint32_t req_id, int32_t, const char*) {
    std::lock_guard<std::mutex> lock(kept_mutex);
    kept.push_back({conn, seq, req_id});
    return 0;
}

TEST_F(ipc_endpoint, a_reply_after_its_request_ended_is_refused_even_once_the_connection_is_gone) {
    register_handler("late", table(keeping_request));
    {
        ipc_test_client control;
        EXPECT_EQ(control.ask("REQUEST late 1").error, "the handler sent no reply");
        kept_context first{};
        {
            std::lock_guard<std::mutex> lock(kept_mutex);
            ASSERT_EQ(kept.size(), 1u);
            first = kept[0];
        }
        EXPECT_EQ(zem_ipc_response(first.conn, first.seq, first.req_id, 0, "recv_succ", 9), -1);
        EXPECT_EQ(control.ask("REQUEST late 1").error, "the handler sent no reply") << "nothing else came";
    }
    // The client has left and its connection goes with it: the context may
    // now name memory that is gone, and must never be followed.
    ipc_test_client next;
    EXPECT_EQ(next.ask("REQUEST late 1").error, "the handler sent no reply");
    std::lock_guard<std::mutex> lock(kept_mutex);
    for (const kept_context& context : kept) {
        EXPECT_EQ(zem_ipc_response(context.conn, context.seq, context.req_id, 0, "recv_succ", 9), -1);
    }
}

// ---- the endpoint's address

TEST_F(ipc_endpoint, a_client_is_told_when_nobody_listens) {
    std::string error;
    EXPECT_EQ(ipc_connect_local(ipc_default_endpoint_address(), 1000, &error), IPC_NO_SOCKET);
    EXPECT_TRUE(ipc_nobody_listens(error)) << error;
    EXPECT_NE(error.find(ipc_default_endpoint_address()), std::string::npos) << error;
}

TEST_F(ipc_endpoint, serves_at_the_address_derived_from_the_agent_root) {
    register_handler("tk_hdl", table(replying_request));
    EXPECT_EQ(ipc_endpoint_address(), ipc_default_endpoint_address());
    char root[4096];
    ASSERT_EQ(dirutils_path_transform("@", root, sizeof root), 0);
    EXPECT_EQ(ipc_endpoint_address(), ipc_endpoint_address_for_root(root));
    ipc_test_client control(ipc_endpoint_address_for_root(root));
    EXPECT_EQ(control.ask("REQUEST tk_hdl 1").code, 0);
}

TEST_F(ipc_endpoint, the_endpoint_setting_overrides_the_derived_address) {
    const std::string derived = ipc_default_endpoint_address();
    const std::string chosen = ipc_endpoint_address_for_root(agent_bin(use_fresh_agent_root()).string());
    set_environment(IPC_ENDPOINT_SETTING, chosen);
    set_environment("ZEM_AGENT_ROOT", "");
    register_handler("tk_hdl", table(replying_request));
    EXPECT_EQ(ipc_endpoint_address(), chosen);
    EXPECT_NE(chosen, derived);
    ipc_test_client control(chosen);
    EXPECT_EQ(control.ask("REQUEST tk_hdl 1").code, 0);
}

TEST_F(ipc_endpoint, a_live_endpoint_at_the_address_is_not_taken_over) {
    std::string error;
    const ipc_socket other = ipc_listen_local(ipc_default_endpoint_address(), &error);
    ASSERT_NE(other, IPC_NO_SOCKET) << error;
    ipc_handler_ops ops = table(replying_request);
    EXPECT_EQ(reg_ipc_handler("tk_hdl", &ops), IPC_ERR_ENDPOINT);
    EXPECT_STREQ(ipc_endpoint_address(), "");
    EXPECT_NE(ipc_registered_ops("tk_hdl", &ops), 0) << "a refused registration is not kept";

    // Once the other one has gone, the address is free (a socket file left
    // behind included).
    ipc_close_listener(other);
    register_handler("tk_hdl", table(replying_request));
    ipc_test_client control;
    EXPECT_EQ(control.ask("REQUEST tk_hdl 1").code, 0);
}

TEST_F(ipc_endpoint, nobody_else_can_take_the_address_while_the_registry_serves) {
    register_handler("tk_hdl", table(replying_request));
    std::string error;
    const ipc_socket squatter = ipc_listen_local(ipc_endpoint_address(), &error);
    EXPECT_EQ(squatter, IPC_NO_SOCKET);
    ipc_close_listener(squatter);
    EXPECT_NE(error.find("already serves"), std::string::npos) << error;
    ipc_test_client control;
    EXPECT_EQ(control.ask("REQUEST tk_hdl 1").code, 0);
}

TEST_F(ipc_endpoint, tells_which_table_is_registered_under_a_name) {
    ipc_handler_ops ops = table(replying_request, printing_status, handle_zem_status_change_default);
    ASSERT_EQ(reg_ipc_handler("tk_hdl", &ops), 0);
    ipc_handler_ops copy{};
    ASSERT_EQ(ipc_registered_ops("tk_hdl", &copy), 0);
    EXPECT_EQ(copy.status_change, &handle_zem_status_change_default);
    EXPECT_EQ(copy.print_status, &printing_status);
    EXPECT_EQ(copy.on_request, &replying_request);
    EXPECT_EQ(copy.reserved, nullptr);
    EXPECT_EQ(ipc_registered_ops("other", &copy), -1);
    EXPECT_EQ(unreg_ipc_handler(), 0);
    EXPECT_EQ(ipc_registered_ops("tk_hdl", &copy), -1);
}

}  // namespace
