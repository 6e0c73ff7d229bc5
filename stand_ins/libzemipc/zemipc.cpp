// Replies travel on the connection that the registry's endpoint holds for
// the request; this library hands them over to it.
#include "ipc_endpoint.h"
#include "libzemipc.h"

extern "C" int zem_ipc_response(void* conn, uint64_t seq, uint32_t req_id, int code,
                                const char* text, int32_t length) {
    return ipc_endpoint_reply(conn, seq, req_id, code, text, length);
}
