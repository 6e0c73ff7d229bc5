// What the endpoint tests share: an agent root of the case's own
// (case_root.h), so that each case serves and connects at an address no
// other case uses, and a control client that reads the endpoint's frames.
#ifndef TESTS_IPC_TEST_SUPPORT_H
#define TESTS_IPC_TEST_SUPPORT_H

#include <string>
#include <utility>
#include <vector>

#include "case_root.h"
#include "platform.h"
#include "process_environment.h"

// Generous: these bound a wait for the endpoint, never a speed.
constexpr int CLIENT_TIMEOUT_MS = 60000;

// Makes the end of every thread of this process slow, as in a host process
// with many modules: on Windows a module that waits a moment at each
// thread's end is loaded after the agent's libraries, so that it is told
// before them. Elsewhere nothing changes.
void slow_down_thread_ends();
// The threads this process has now.
int thread_count();
// Waits, for `bound_s` at the most, until this process has no more than
// `count` threads: a case that made hundreds of the endpoint's threads lets
// them end before the process does, since a process that ends while that
// many are still ending has been seen to crash under Wine after its tests
// passed.
void wait_for_threads_at_most(int count, int bound_s);

struct answer {
    std::vector<std::pair<std::string, std::string>> outputs;  // tag, text
    bool is_error = false;
    std::string error;
    int code = -1;
    std::string text;
};

// A control client: one connection, one request at a time. Failures to
// connect or to read a whole answer are test failures.
class ipc_test_client {
public:
    // Connects to the registry's endpoint (or to `address`).
    ipc_test_client();
    explicit ipc_test_client(const std::string& address);
    ~ipc_test_client();
    ipc_test_client(const ipc_test_client&) = delete;
    ipc_test_client& operator=(const ipc_test_client&) = delete;

    bool connected() const { return socket_ != IPC_NO_SOCKET; }
    void send(const std::string& bytes);
    // Like send, but a failure is only the result.
    bool send_raw(const std::string& bytes);
    answer ask(const std::string& line);
    answer read_answer();
    // True when the endpoint ends the connection (or resets it) without
    // sending anything more, within CLIENT_TIMEOUT_MS.
    bool closed_by_endpoint();
    // One whole line the endpoint sent, without its "\n"; empty when none.
    std::string read_line();

private:
    bool fill();
    std::string read_bytes(size_t count);

    ipc_socket socket_ = IPC_NO_SOCKET;
    std::string pending_;
};

#endif
