// libzemipc: the agent's IPC replies.
#ifndef HOST_LIBZEMIPC_H
#define HOST_LIBZEMIPC_H

#include <stdint.h>

#include "host_api.h"

#ifdef HOST_BUILDING_LIBZEMIPC
#define ZEMIPC_API HOST_EXPORT
#else
#define ZEMIPC_API HOST_IMPORT
#endif

HOST_EXTERN_C_BEGIN

// Sends the reply (code and `text` of `length` bytes) to the requester that
// the context identifies; the context is the one the registry handed the
// handler, passed back unchanged.
ZEMIPC_API int zem_ipc_response(void* conn, uint64_t seq, uint32_t req_id, int code,
                                const char* text, int32_t length);

HOST_EXTERN_C_END

#endif
