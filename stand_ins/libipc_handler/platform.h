// What the IPC handler registry and its clients need from the operating
// system: a local endpoint that only the agent's own user can reach (a Unix
// socket in a folder of mode 0700 on POSIX, a named pipe with an access list
// on Windows), the byte stream over it, and which module a code address
// belongs to.
//
// Every timeout is in milliseconds; a negative one waits without end.
#ifndef IPC_HANDLER_PLATFORM_H
#define IPC_HANDLER_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>

using ipc_socket = intptr_t;
constexpr ipc_socket IPC_NO_SOCKET = -1;

// ipc_receive's results besides a byte count.
constexpr long IPC_RECEIVE_ERROR = -1;
constexpr long IPC_RECEIVE_TIMEOUT = -2;

// ---- client side

// A connection to the endpoint at `address` (ipc_address.h), waiting at most
// `timeout_ms` while the endpoint is busy. IPC_NO_SOCKET on failure, with a
// one-line text in *error. When no endpoint is there at all (no socket file
// or pipe, or a socket file that nobody serves) the text begins with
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
// IPC_SEND_TIMEOUT_MS (on POSIX only on the registry's side: a client's
// send waits as long as it takes).
bool ipc_send_all(ipc_socket s, const char* data, size_t size);
// Closes a connection or a listener; IPC_NO_SOCKET is ignored.
void ipc_close(ipc_socket s);

// ---- registry side

constexpr int IPC_SEND_TIMEOUT_MS = 10000;

// Opens the endpoint at `address` for this process alone. POSIX: creates the
// socket's folder with mode 0700 when missing, the socket with mode 0600,
// replaces a socket file that nobody serves, and refuses (with a text that
// says so) when another process serves the address. Windows: creates the
// pipe as its first instance, local clients only, for the owner, SYSTEM and
// Administrators. IPC_NO_SOCKET with a one-line text in *error.
ipc_socket ipc_listen_local(const std::string& address, std::string* error);
// False, with the reason in *why, when the open endpoint at `address` has
// lost its first lock: a socket folder that existed before and lets other
// users in (the socket's mode and the peer check still keep them out).
bool ipc_endpoint_is_private(const std::string& address, std::string* why);
// The next connection; blocks until a client comes. IPC_NO_SOCKET with the
// error text when accepting failed (the listener stays usable).
ipc_socket ipc_accept_local(ipc_socket listener, std::string* error);
// True when the peer of an accepted connection runs as this process's user.
// *who describes the peer for a log record ("uid 65534, pid 4242"). On
// Windows the pipe's access list has decided before: always true, with the
// peer's process id.
bool ipc_peer_is_own_user(ipc_socket s, std::string* who);

// ---- threads

// Runs routine(argument) on a thread of its own that nobody waits for;
// false when no thread can be started. On Windows it is a thread of the
// system's own, let go of by closing its handle: the Windows build's thread
// library, linked into each module, recycles the record of a thread detached
// while it is still ending, and the thread's last steps then write into the
// record's next owner (see the README's Windows section).
bool ipc_start_thread(void (*routine)(void*), void* argument);

// ---- process

// The loaded module (executable or library) that holds `code`, as an
// identity; null when unknown.
const void* ipc_module_of(const void* code);

#endif
