// A control client of the agent's IPC endpoint: sends one request line
// (wire_request.h writes them) and reads its answer, all within one time
// budget. tbctl uses it for every command; the tests and the benchmarks
// talk to the endpoint through it.
#ifndef WIRE_WIRE_CLIENT_H
#define WIRE_WIRE_CLIENT_H

#include <string>

#include "wire_connection.h"
#include "wire_reply.h"

enum class control_outcome {
    answered,     // a REPLY, or the endpoint's ERROR line, in control_exchange's answer
    no_agent,     // nobody listens at the address
    unreachable,  // the address is there but refused or failed the connection
    untrusted,    // someone serves there, but not as this user nor root (SYSTEM on Windows)
    timed_out,    // no complete answer within the time
    closed,       // the connection ended (or broke) before the answer was complete
    malformed,    // what came back is not an answer
};

// One connection for one or more requests, one at a time.
struct control_connection {
    ipc_socket socket = IPC_NO_SOCKET;
    reply_reader reader;
};

// Connects within `timeout_ms`: answered when the connection is open (the
// outcome the other calls give for success); no_agent or unreachable, with
// *detail saying why, when it is not; untrusted, with *detail naming the
// server (wire_server_identity.h), when another user serves the
// address, and then nothing was sent to it.
control_outcome control_connect(control_connection* conn, const std::string& address, int timeout_ms,
                                std::string* detail);
// Sends `line` and reads its answer into *answer within `timeout_ms`.
control_outcome control_ask(control_connection* conn, const std::string& line, int timeout_ms,
                            reply_answer* answer, std::string* detail);
void control_disconnect(control_connection* conn);

// Connect, ask once, disconnect, all within `timeout_ms`.
control_outcome control_exchange(const std::string& address, const std::string& line, int timeout_ms,
                                 reply_answer* answer, std::string* detail);

#endif
