// A connection to the agent's local IPC endpoint (wire_address.h says
// where it is) and the byte stream over it: what the control clients open,
// and what the endpoint serves each accepted client on. Opening the
// endpoint itself and accepting are the registry's own.
//
// Every timeout is in milliseconds; a negative one waits without end.
#ifndef WIRE_WIRE_CONNECTION_H
#define WIRE_WIRE_CONNECTION_H

#include <cstddef>
#include <cstdint>
#include <string>

// A connected socket's descriptor on POSIX, the pipe's handle on Windows.
using ipc_socket = intptr_t;
constexpr ipc_socket IPC_NO_SOCKET = -1;

// ipc_receive's results besides a byte count.
constexpr long IPC_RECEIVE_ERROR = -1;
constexpr long IPC_RECEIVE_TIMEOUT = -2;

// How long a send may find the peer taking none of its bytes.
constexpr int IPC_SEND_TIMEOUT_MS = 10000;

// A connection to the endpoint at `address`, waiting at most `timeout_ms`
// while the endpoint is busy. IPC_NO_SOCKET on failure, with a one-line
// text in *error. When no endpoint is there at all (no socket file or pipe,
// or a socket file that nobody serves) the text begins with
// IPC_NOBODY_LISTENS; ipc_nobody_listens tells that case from the others
// (access denied, a timeout, an address that is not usable).
ipc_socket ipc_connect_local(const std::string& address, int timeout_ms, std::string* error);
constexpr const char IPC_NOBODY_LISTENS[] = "nobody listens at ";
inline bool ipc_nobody_listens(const std::string& connect_error) {
    return connect_error.rfind(IPC_NOBODY_LISTENS, 0) == 0;
}

// Bytes received (at most `size`), 0 at the peer's end, IPC_RECEIVE_ERROR (-1)
// on an error, IPC_RECEIVE_TIMEOUT (-2) when nothing came within `timeout_ms`.
long ipc_receive(ipc_socket s, char* buffer, size_t size, int timeout_ms);
// False when the connection broke, or the peer took none of the bytes for
// IPC_SEND_TIMEOUT_MS (on POSIX only on the registry's side, which sets
// that timeout on the connections it accepts: a client's send waits as long
// as it takes).
bool ipc_send_all(ipc_socket s, const char* data, size_t size);
// Closes a connection; IPC_NO_SOCKET is ignored.
void ipc_close(ipc_socket s);

#endif
