// Who serves the far end of a connection to the endpoint. Whoever can reach
// the endpoint's address can serve there (a socket file in a folder that
// others may write to, a pipe name that any process may create first), so
// a client asks this before it believes an answer.
#ifndef WIRE_WIRE_SERVER_IDENTITY_H
#define WIRE_WIRE_SERVER_IDENTITY_H

#include <string>

#include "wire_connection.h"

// True when the process serving connection `s` (from ipc_connect_local)
// runs as this process's own user, or as the account that can act as any
// user anyway: root on POSIX, SYSTEM on Windows. *who names the server for
// a message, and when it is refused also why: "uid 65534 (nobody), pid 4242,
// neither this user nor root". False too when the server's user cannot be
// read, with *who saying so.
bool ipc_server_is_trusted(ipc_socket s, std::string* who);

#endif
