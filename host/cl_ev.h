// cl_ev: the agent's event library (threads, per-thread event loops, timers).
#ifndef HOST_CL_EV_H
#define HOST_CL_EV_H

#include <stddef.h>
#include <stdint.h>

#include "host_api.h"
#include "win_thread.h"

#ifdef HOST_BUILDING_CL_EV
#define CL_EV_API HOST_EXPORT
#else
#define CL_EV_API HOST_IMPORT
#endif

HOST_EXTERN_C_BEGIN

// The Windows thread-routine form.
typedef DWORD(WINAPI* cl_thread_routine)(LPVOID arg);

// Starts `routine(arg)` on a new thread that may run an event loop of its own.
// 0 on success, with the thread's handle in *handle and its id in
// *thread_id; otherwise non-zero. The plug-in passes null attributes, stack
// size 0 and flags 0.
CL_EV_API int cl_ev_create_isolated_thread(HANDLE* handle, void* attributes, size_t stack_size,
                                           cl_thread_routine routine, void* arg, DWORD flags,
                                           DWORD* thread_id);

// Runs the calling thread's event loop, delivering the timers armed on this
// thread; returns only when the loop ends.
CL_EV_API int cl_event_loop(void);

typedef void (*cl_timer_cb)(void* arg);
typedef struct cl_timer cl_timer;

// Arms one expiry: `callback(arg)` runs once, `delay_ms` after this call,
// driven by the event loop of the thread that armed it. A non-null timer
// reference on success (owned by the library), null on failure.
CL_EV_API cl_timer* cl_timer_start(uint32_t delay_ms, cl_timer_cb callback, void* arg);

HOST_EXTERN_C_END

#endif
