// What the IPC handler registry needs from the operating system besides a
// connection's byte stream (wire_connection.h): a local endpoint that
// only the agent's own user can reach (a Unix socket in a folder of mode
// 0700 on POSIX, a named pipe with an access list on Windows), accepting
// its clients, and which module a code address belongs to.
//
// Every timeout is in milliseconds; a negative one waits without end.
#ifndef IPC_HANDLER_PLATFORM_H
#define IPC_HANDLER_PLATFORM_H

#include <string>

#include "wire_connection.h"

// ---- registry side

// Opens the endpoint at `address` for this process alone. POSIX: the
// socket's folder, when it is the agent's "@/../var/run", is made and
// refused by the rule of the agent's folders (agent_folder.h); another
// folder (ZEM_IPC_ENDPOINT) is made with mode 0700 when missing and taken
// as it is otherwise. The socket gets mode 0600;
// replaces a socket file that nobody serves, and refuses (with a text that
// says so) when another process serves the address. Windows: creates the
// pipe as its first instance, local clients only, for the owner, SYSTEM and
// Administrators. IPC_NO_SOCKET with a one-line text in *error.
ipc_socket ipc_listen_local(const std::string& address, std::string* error);
// Closes a listener; IPC_NO_SOCKET is ignored. Clients that it accepted
// stay connected.
void ipc_close_listener(ipc_socket listener);
// False, with the reason in *why, when the open endpoint at `address` has
// lost its first lock: a socket folder that existed before and lets other
// users in (the socket's mode and the peer check still keep them out).
bool ipc_endpoint_is_private(const std::string& address, std::string* why);
// The next connection, whose sends give up after IPC_SEND_TIMEOUT_MS;
// blocks until a client comes. IPC_NO_SOCKET with the error text when
// accepting failed (the listener stays usable).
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
// record's next owner (see docs/windows.md).
bool ipc_start_thread(void (*routine)(void*), void* argument);

// ---- process

// The loaded module (executable or library) that holds `code`, as an
// identity; null when unknown.
const void* ipc_module_of(const void* code);

#endif
