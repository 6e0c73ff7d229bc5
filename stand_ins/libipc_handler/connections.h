// The registry's connections: a client's request lines served on the
// thread that the listener starts for it, with its handlers' replies and
// run-status texts (ipc_endpoint_reply, status_output) sent back to it.
#ifndef IPC_HANDLER_CONNECTIONS_H
#define IPC_HANDLER_CONNECTIONS_H

#include "wire_connection.h"

// Reads the connections' settings (the idle timeout, IPC_IDLE_SETTING),
// reporting one that is not usable; before the first connection is served.
void connections_read_settings();

// Serves the client on `s`, on the calling thread, until it leaves, speaks
// HTTP, takes none of its answers or completes no line within the idle
// timeout. `s` is the connection's from then on: it is closed once the
// last reply being sent on it is done. When it returns, the request slot
// the connection held is free for the next one.
void connections_serve(ipc_socket s);

#endif
