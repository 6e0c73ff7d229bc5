// The plug-in's worker thread: start-up stages, event loop and shutdown.
#ifndef TOKEN_BUCKET_WORKER_H
#define TOKEN_BUCKET_WORKER_H

#include "win_thread.h"

extern "C" {
// The worker's routine. Returns the thread's last error code when a start-up
// stage fails; after a complete start-up it ends the process instead.
DWORD WINAPI token_bucket_thread(LPVOID unused);
}

#endif
