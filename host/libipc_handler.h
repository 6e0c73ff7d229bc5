// libipc_handler: the agent's IPC handler registry and run-status output.
#ifndef HOST_LIBIPC_HANDLER_H
#define HOST_LIBIPC_HANDLER_H

#include <stdint.h>

#include "host_api.h"

#ifdef HOST_BUILDING_LIBIPC_HANDLER
#define IPC_HANDLER_API HOST_EXPORT
#define IPC_HANDLER_BY_ADDRESS_API HOST_EXPORT
#else
#define IPC_HANDLER_API HOST_IMPORT
#define IPC_HANDLER_BY_ADDRESS_API HOST_IMPORT_BY_ADDRESS
#endif

HOST_EXTERN_C_BEGIN

// Every handler gets the request context (connection, sequence, request id),
// which it passes back unchanged to zem_ipc_response.
typedef int (*ipc_status_change_fn)(void* conn, uint64_t seq, uint32_t req_id, int32_t status);
typedef int (*ipc_print_status_fn)(void* conn, uint64_t seq, uint32_t req_id);
typedef int (*ipc_on_request_fn)(void* conn, uint64_t seq, uint32_t req_id, int32_t cmd,
                                 const char* payload);

typedef struct ipc_handler_ops {
    ipc_status_change_fn status_change;
    ipc_print_status_fn print_status;
    ipc_on_request_fn on_request;
    void* reserved;  // null
} ipc_handler_ops;

// Registers `ops` under `name`; the registry keeps its own copy of the table
// (the caller's is short-lived) and accepts a null `reserved` slot. It calls
// on_request for command requests and print_status for run-status prints
// addressed to `name`. 0 on success, otherwise an error code.
IPC_HANDLER_API int32_t reg_ipc_handler(const char* name, const ipc_handler_ops* ops);
// Removes the calling module's registration.
IPC_HANDLER_API int unreg_ipc_handler(void);
// Adds text to the run status being reported under `tag`. The plug-in calls
// it while holding a bucket's mutex, so it returns without waiting for the
// buckets.
IPC_HANDLER_API int status_output(const char* tag, const char* format, ...) HOST_PRINTF(2, 3);
// The registry's default status-change handler. Modules without one of their
// own put its address in their table's status_change slot, and the registry
// may compare the slot with it: it is imported by address (see host_api.h).
IPC_HANDLER_BY_ADDRESS_API int handle_zem_status_change_default(void* conn, uint64_t seq, uint32_t req_id,
                                                     int32_t status);

HOST_EXTERN_C_END

#endif
