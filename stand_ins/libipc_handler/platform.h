// What the IPC handler registry needs from the operating system: a TCP
// endpoint on the loopback interface, and which module a code address
// belongs to.
#ifndef IPC_HANDLER_PLATFORM_H
#define IPC_HANDLER_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>

using ipc_socket = intptr_t;
constexpr ipc_socket IPC_NO_SOCKET = -1;

// A socket listening on 127.0.0.1 at `port` (0: any free port), with the
// port it got in *bound; IPC_NO_SOCKET with the system's error text.
ipc_socket ipc_listen_loopback(uint16_t port, uint16_t* bound, std::string* error);
// A connection to 127.0.0.1 at `port`; IPC_NO_SOCKET with the error text.
ipc_socket ipc_connect_loopback(uint16_t port, std::string* error);
// True when `listener` has a connection waiting within `timeout_ms`.
bool ipc_wait_for_connection(ipc_socket listener, int timeout_ms);
ipc_socket ipc_accept(ipc_socket listener);
// Receives fail after `timeout_ms` without data.
void ipc_set_receive_timeout(ipc_socket socket, int timeout_ms);
// Bytes received, 0 at the peer's end, -1 on an error or a timeout.
long ipc_receive(ipc_socket socket, char* buffer, size_t size);
bool ipc_send_all(ipc_socket socket, const char* data, size_t size);
void ipc_close(ipc_socket socket);

// The loaded module (executable or library) that holds `code`, as an
// identity; null when unknown.
const void* ipc_module_of(const void* code);
// The value of an environment setting; empty when unset.
std::string ipc_getenv(const char* name);

#endif
