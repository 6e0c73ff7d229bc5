// What the base-services stand-in offers beyond the agent's library: the
// table of system calls through which it reaches the agent's files and
// folders (os_file_calls.h), so that a test can make one of them fail
// inside the library, as a full disk or a refused rename would. The
// agent's library has no such thing, and the plug-in never calls it.
#ifndef ZEMBASE_FILE_CALLS_H
#define ZEMBASE_FILE_CALLS_H

#include "libzembase.h"
#include "os_file_calls.h"

HOST_EXTERN_C_BEGIN

// The library's own table, which its log, keepalive resource, liveness
// registry and ini files call through; a test changes its entries only
// while none of those is in use.
ZEMBASE_API os_file_call_table* zembase_file_calls(void);

HOST_EXTERN_C_END

#endif
