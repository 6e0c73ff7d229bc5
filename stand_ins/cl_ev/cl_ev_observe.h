// What the event-loop stand-in offers beyond the agent's library: word of
// each timer armed and of each timer callback as it runs, for the dev host,
// which records its modules' takes against the plug-in's refill ticks. The
// agent's library has no such thing, and the plug-in never calls it.
#ifndef CL_EV_OBSERVE_H
#define CL_EV_OBSERVE_H

#include "cl_ev.h"

HOST_EXTERN_C_BEGIN

enum cl_timer_event {
    CL_TIMER_ARMED,    // cl_timer_start armed it, on the arming thread
    CL_TIMER_RUNNING,  // its callback is about to run, on the loop's thread
    CL_TIMER_RAN,      // its callback has returned, on the same thread
};

// Told of every timer of every loop: the event, the delay it was armed
// with (as asked, before any test clock's scale) and its callback.
typedef void (*cl_timer_observer)(enum cl_timer_event event, uint32_t delay_ms, cl_timer_cb callback, void* context);

// Sets the one observer (null for none), before the timers it is to see are
// armed: an observer set while timers run may miss some of their events.
CL_EV_API void cl_timer_observe(cl_timer_observer observer, void* context);

HOST_EXTERN_C_END

#endif
