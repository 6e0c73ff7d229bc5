#include "ipc_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ipc_endpoint.h"

// The address is asked for at construction, so the agent root must be set before a client is made.
ipc_test_client::ipc_test_client() : ipc_test_client(ipc_endpoint_address()) {}

ipc_test_client::ipc_test_client(const std::string& address) {
    std::string error;
    socket_ = ipc_connect_local(address, CLIENT_TIMEOUT_MS, &error);
    // ASSERT_NE cannot be used in a constructor; after a failure the object exists and connected()
    // is false.
    EXPECT_NE(socket_, IPC_NO_SOCKET) << error;
}

ipc_test_client::~ipc_test_client() { ipc_close(socket_); }

void ipc_test_client::send(const std::string& bytes) {
    EXPECT_TRUE(ipc_send_all(socket_, bytes.data(), bytes.size()));
}

answer ipc_test_client::ask(const std::string& line) {
    send(line + "\n");
    return read_answer();
}

// Gathers OUTPUT frames until a REPLY or an ERROR ends the answer. "OUTPUT out 3\nabcREPLY 0
// 2\nok" gives one output {"out", "abc"}, code 0 and text "ok".
answer ipc_test_client::read_answer() {
    answer result;
    for (;;) {
        const std::string head = read_line();
        // An ERROR has no length and no body: its text is the rest of the line.
        if (head.rfind("ERROR ", 0) == 0) {
            result.is_error = true;
            result.error = head.substr(6);
            return result;
        }
        // Without a first space, first + 1 wraps to 0 and the second search finds nothing either.
        // The empty line of a failed read_line ends up here too, leaving code at -1.
        const size_t first = head.find(' ');
        const size_t second = head.find(' ', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            ADD_FAILURE() << "not a frame: \"" << head << "\"";
            return result;
        }
        const std::string kind = head.substr(0, first);
        const std::string field = head.substr(first + 1, second - first - 1);
        // The body is taken by its length, so it may hold newlines itself.
        const std::string text = read_bytes(std::strtoul(head.c_str() + second + 1, nullptr, 10));
        if (kind == "OUTPUT") {
            result.outputs.emplace_back(field, text);
        } else if (kind == "REPLY") {
            result.code = std::atoi(field.c_str());
            result.text = text;
            return result;
        } else {
            ADD_FAILURE() << "unknown frame: \"" << head << "\"";
            return result;
        }
    }
}

bool ipc_test_client::closed_by_endpoint() {
    // Bytes already buffered were sent before any close, so the answer is no without a wait.
    if (!pending_.empty()) return false;
    char byte = 0;
    // A reset counts: the endpoint may close with bytes of ours unread.
    const long got = ipc_receive(socket_, &byte, 1, CLIENT_TIMEOUT_MS);
    return got == 0 || got == IPC_RECEIVE_ERROR;
}

bool ipc_test_client::send_raw(const std::string& bytes) {
    return ipc_send_all(socket_, bytes.data(), bytes.size());
}

// Makes one receive of up to 4096 bytes, which may hold part of a frame or several; callers loop
// until they have enough.
bool ipc_test_client::fill() {
    char chunk[4096];
    const long got = ipc_receive(socket_, chunk, sizeof chunk, CLIENT_TIMEOUT_MS);
    if (got <= 0) return false;
    pending_.append(chunk, static_cast<size_t>(got));
    return true;
}

std::string ipc_test_client::read_line() {
    size_t end;
    while ((end = pending_.find('\n')) == std::string::npos) {
        if (!fill()) {
            ADD_FAILURE() << "the endpoint sent no complete line";
            return {};
        }
    }
    // With "REPLY 0 2\nok" pending, end is 9: the line is "REPLY 0 2", ten bytes go, and "ok"
    // stays for read_bytes.
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return line;
}

// A count of 0 returns at once without a receive.
std::string ipc_test_client::read_bytes(size_t count) {
    while (pending_.size() < count) {
        if (!fill()) {
            ADD_FAILURE() << "the endpoint sent fewer bytes than its frame said";
            return {};
        }
    }
    std::string bytes = pending_.substr(0, count);
    pending_.erase(0, count);
    return bytes;
}
