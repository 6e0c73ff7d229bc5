// What the event-loop stand-in tells its own host of the isolated threads
// it made (cl_ev_create_isolated_thread), which the agent's library does
// not offer: the dev host learns from it which records of the shared log
// its own plug-in's worker wrote, and that the worker has returned, which
// the plug-in's worker does only when a stage of its start-up failed.
#ifndef CL_EV_THREADS_H
#define CL_EV_THREADS_H

#include <stdint.h>

#include "cl_ev.h"

HOST_EXTERN_C_BEGIN

// The `index`-th isolated thread this process made, 0 the first: 1 once it
// runs, with the id that the base library's log records carry for it in
// *thread_id, and *ended 1 with its routine's result in *result once the
// routine has returned (*ended 0 before); 0 while it has not started, or
// when there is no such thread.
CL_EV_API int cl_ev_isolated_thread_state(unsigned index, uint64_t* thread_id, int* ended, uint32_t* result);

HOST_EXTERN_C_END

#endif
