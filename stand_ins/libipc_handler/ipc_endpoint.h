// What the stand-in registry offers beyond the agent's operations: the reply
// path that the libzemipc stand-in sends through, the endpoint's address,
// and a look at what is registered, for tests.
//
// The registry serves its handlers on a local endpoint that only the
// agent's own user can reach (wire_address.h says where it is,
// platform.h how it is locked; wire format: wire_request.h and
// wire_reply.h). The first registration opens it;
// it stays open until the process ends. Each connection is served on a
// thread of its own, which is the thread its handlers run on; at most
// IPC_MAX_CONNECTIONS at once. A connection that completes no request line
// within the idle timeout (10 s, or ZEM_IPC_IDLE_MS) is closed.
#ifndef IPC_HANDLER_IPC_ENDPOINT_H
#define IPC_HANDLER_IPC_ENDPOINT_H

#include <stddef.h>
#include <stdint.h>

#include "libipc_handler.h"

#define IPC_MAX_CONNECTIONS 32
#define IPC_DEFAULT_IDLE_MS 10000
#define IPC_IDLE_SETTING "ZEM_IPC_IDLE_MS"

// reg_ipc_handler's error codes.
#define IPC_ERR_INVALID 22     // no name, a name the wire cannot carry, or no table
#define IPC_ERR_NAME_TAKEN 17  // a registration of that name exists
#define IPC_ERR_ENDPOINT 98    // the endpoint could not be opened (another registry serves its address, ...)

HOST_EXTERN_C_BEGIN

// Sends the reply of the request that the context names: 0 when sent; -1
// when the context names no request waiting for its reply (a second reply
// included), the text is missing or longer than 64 KiB, or the requester
// is gone.
IPC_HANDLER_API int ipc_endpoint_reply(void* conn, uint64_t seq, uint32_t req_id, int code,
                                       const char* text, int32_t length);
// The endpoint's address (a socket path or a pipe name); "" before it is
// open.
IPC_HANDLER_API const char* ipc_endpoint_address(void);
// 0 with a copy of the table registered under `name` in *out; -1 when there
// is none.
IPC_HANDLER_API int ipc_registered_ops(const char* name, ipc_handler_ops* out);

HOST_EXTERN_C_END

#endif
