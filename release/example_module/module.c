/* An example module of the agent: it takes a token of bucket 0 for the first
   record it would write, as a module does once the agent's host has started
   it. Built against the release package alone (its header and import
   library, found by its CMake package: CMakeLists.txt beside this file) and
   run with the developer kit's run-module, which calls module_start().

   The plug-in may still be starting when a module starts: its takes answer
   TB_ERR_NOT_READY. Once started, its buckets hold no token for a second,
   until their first refill: takes answer 0, as for an empty bucket. This
   module keeps its record and asks again every PAUSE_MS, never in a loop
   without a pause, and gives up after PATIENCE_MS. (A module with many
   records would drop or keep those refused by its own rule, and ask again
   on its own thread rather than the host's.)

   It calls nothing but the plug-in and a pause, so that it builds with any
   C compiler and no C runtime; on Windows the pause is kernel32's Sleep,
   declared here as <windows.h> declares it. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include "token_bucket.h"

#if defined(_WIN32)
#define MODULE_EXPORT __declspec(dllexport)
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
static void pause_ms(unsigned long milliseconds) { Sleep(milliseconds); }
#else
#include <time.h>
#define MODULE_EXPORT __attribute__((visibility("default")))
static void pause_ms(unsigned long milliseconds) {
    struct timespec pause;
    pause.tv_sec = (time_t)(milliseconds / 1000);
    pause.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
    nanosleep(&pause, 0);
}
#endif

#define PAUSE_MS 10
/* The plug-in's start-up and its first second, on a loaded machine. */
#define PATIENCE_MS 60000

/* 0 once bucket 0 granted the record's token; TB_ERR_INVALID_PARAM, which
   waiting does not mend; -1 when no token came within PATIENCE_MS (the
   plug-in's start-up failed, or the bucket stayed empty). */
MODULE_EXPORT int module_start(void) {
    unsigned long waited;
    for (waited = 0; waited < PATIENCE_MS; waited += PAUSE_MS) {
        int taken = _get_token_bucket(0, 1);
        if (taken == 1) return 0;
        if (taken != 0 && taken != TB_ERR_NOT_READY) return taken;
        pause_ms(PAUSE_MS);
    }
    return -1;
}
