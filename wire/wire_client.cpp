#include "wire_client.h"

#include "os_clock.h"
#include "wire_server_identity.h"

control_outcome control_connect(control_connection* conn, const std::string& address, int timeout_ms,
                                std::string* detail) {
    conn->reader = reply_reader{};
    conn->socket = ipc_connect_local(address, timeout_ms, detail);
    if (conn->socket == IPC_NO_SOCKET) {
        return ipc_nobody_listens(*detail) ? control_outcome::no_agent : control_outcome::unreachable;
    }
    // Asked before a byte goes out: another user's server learns nothing
    // of the request either.
    if (!ipc_server_is_trusted(conn->socket, detail)) {
        control_disconnect(conn);
        return control_outcome::untrusted;
    }
    return control_outcome::answered;
}

control_outcome control_ask(control_connection* conn, const std::string& line, int timeout_ms,
                            reply_answer* answer, std::string* detail) {
    const steady_deadline deadline = deadline_after_ms(timeout_ms);
    if (!ipc_send_all(conn->socket, line.data(), line.size())) {
        *detail = "the connection broke while the request was sent";
        return control_outcome::closed;
    }
    reply_status status = reply_reader_next(&conn->reader);
    char chunk[16 * 1024];
    while (status == reply_status::incomplete) {
        const int left = deadline_ms_left(deadline);
        const long got = left > 0 ? ipc_receive(conn->socket, chunk, sizeof chunk, left) : IPC_RECEIVE_TIMEOUT;
        if (got == IPC_RECEIVE_TIMEOUT) {
            *detail = "no complete answer in time";
            return control_outcome::timed_out;
        }
        if (got <= 0) {
            *detail = got == 0 ? "the agent closed the connection before its answer"
                               : "the connection broke before the answer";
            return control_outcome::closed;
        }
        status = reply_reader_feed(&conn->reader, std::string_view(chunk, static_cast<size_t>(got)));
    }
    if (status == reply_status::malformed) {
        *detail = conn->reader.problem;
        return control_outcome::malformed;
    }
    *answer = conn->reader.answer;
    return control_outcome::answered;
}

void control_disconnect(control_connection* conn) {
    ipc_close(conn->socket);
    conn->socket = IPC_NO_SOCKET;
}

control_outcome control_exchange(const std::string& address, const std::string& line, int timeout_ms,
                                 reply_answer* answer, std::string* detail) {
    const steady_deadline deadline = deadline_after_ms(timeout_ms);
    control_connection conn;
    control_outcome outcome = control_connect(&conn, address, timeout_ms, detail);
    if (outcome == control_outcome::answered) {
        outcome = control_ask(&conn, line, deadline_ms_left(deadline), answer, detail);
    }
    control_disconnect(&conn);
    return outcome;
}
