// What the stand-in registry offers beyond the agent's operations: the reply
// path that the libzemipc stand-in sends through, and the endpoint's port.
//
// The registry serves its handlers on a TCP endpoint of the loopback
// interface (wire format: wire.h), opened by the first registration and kept
// until the process ends. Its port is the environment setting ZEM_IPC_PORT,
// by default IPC_DEFAULT_PORT; 0 takes any free port, which
// ipc_endpoint_port then tells. Requests are served one at a time, on the
// endpoint's own thread, which is the thread the handlers run on.
#ifndef IPC_HANDLER_IPC_ENDPOINT_H
#define IPC_HANDLER_IPC_ENDPOINT_H

#include <stdint.h>

#include "libipc_handler.h"

#define IPC_DEFAULT_PORT 47210

// reg_ipc_handler's error codes.
#define IPC_ERR_INVALID 22     // no name, a name the wire cannot carry, or no table
#define IPC_ERR_NAME_TAKEN 17  // a registration of that name exists
#define IPC_ERR_ENDPOINT 98    // the endpoint could not be opened

HOST_EXTERN_C_BEGIN

// Sends the reply of the request that the context names: 0 when sent; -1
// when the context names no request waiting for its reply (a second reply
// included), or the text is missing or longer than 64 KiB.
IPC_HANDLER_API int ipc_endpoint_reply(void* conn, uint64_t seq, uint32_t req_id, int code,
                                       const char* text, int32_t length);
// The endpoint's port; 0 before it is open.
IPC_HANDLER_API int ipc_endpoint_port(void);

HOST_EXTERN_C_END

#endif
