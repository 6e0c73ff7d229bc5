// What the event-loop stand-in offers beyond the agent's library: a way to
// end the loops, for the dev host, the soak host and the tests. The agent
// ends its loops in its own way, which the plug-in never sees.
#ifndef CL_EV_STOP_H
#define CL_EV_STOP_H

#include "cl_ev.h"

HOST_EXTERN_C_BEGIN

// Ends every thread's event loop, those that have not started yet included:
// each cl_event_loop returns after the callback it is running, if any.
CL_EV_API void cl_event_loop_stop_all(void);

HOST_EXTERN_C_END

#endif
