// The calling thread's id as the system numbers it: what the base library's
// log records carry, and how the event-loop stand-in tells the dev host
// which records its plug-in's worker wrote.
#ifndef COMMON_THREAD_ID_H
#define COMMON_THREAD_ID_H

#include <cstdint>

uint64_t this_thread_id();

#endif
