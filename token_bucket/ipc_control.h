// The control handler "tk_hdl": its registration with the agent's IPC
// registry, the command requests and the run-status print.
#ifndef TOKEN_BUCKET_IPC_CONTROL_H
#define TOKEN_BUCKET_IPC_CONTROL_H

#include <cstdint>

extern "C" {
// Registers "tk_hdl": 0, or -1 (logged) when the registry refuses it.
int init_ipc_handle(void);

// The table's on_request: command 1 is acknowledged, command 2 writes a
// bucket's count to the log, any other number is answered "error cmd".
// Returns what the reply returned.
int token_bucket_ipc_request(void* conn, uint64_t seq, uint32_t req_id, int32_t cmd,
                             const char* payload);

// The table's print_status: both buckets' settings and counts through
// status_output, then the reply. Safe at any stage of the start-up: buckets
// that are not active yet are reported as such, without touching their locks.
int token_bucket_print_status(void* conn, uint64_t seq, uint32_t req_id);

// Command 2: logs the count of the bucket the payload names (at level 3).
void log_curr_token_num(const char* payload);
}

// A command-2 payload as a bucket type: the leading decimal number, read as
// strtol reads it and cut to 32 bits; a null payload reads as the empty text.
int32_t token_bucket_payload_type(const char* payload);

#endif
