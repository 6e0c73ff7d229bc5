#include <windows.h>

#include "thread_id.h"

uint64_t this_thread_id() { return GetCurrentThreadId(); }
