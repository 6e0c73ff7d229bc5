// The few Windows thread services the plug-in uses. On Windows they are the
// system's own; native development builds get equivalents with the same
// meaning from a small compatibility library, so the plug-in's code is the
// same on both targets.
#ifndef HOST_WIN_THREAD_H
#define HOST_WIN_THREAD_H

#if defined(_WIN32)
#include <windows.h>
#else
#include <stddef.h>
#include <stdint.h>

#include "host_api.h"

typedef void* HANDLE;
typedef uint32_t DWORD;
typedef int BOOL;
typedef void* LPVOID;
typedef void* LPSECURITY_ATTRIBUTES;
#define WINAPI
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID);

HOST_EXTERN_C_BEGIN
// attributes must be null; creation flags must be 0.
HOST_EXPORT HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, size_t stack_size,
                                LPTHREAD_START_ROUTINE routine, LPVOID arg, DWORD flags, DWORD* thread_id);
HOST_EXPORT BOOL CloseHandle(HANDLE handle);
// Marks the thread ended with exit_code and cancels it at its next
// cancellation point; development builds only ever end blocked threads.
HOST_EXPORT BOOL TerminateThread(HANDLE handle, DWORD exit_code);
HOST_EXPORT BOOL GetExitCodeThread(HANDLE handle, DWORD* exit_code);
// Only INFINITE and 0 are supported as timeouts.
HOST_EXPORT DWORD WaitForSingleObject(HANDLE handle, DWORD timeout_ms);
HOST_EXPORT DWORD GetLastError(void);
HOST_EXPORT void SetLastError(DWORD code);
HOST_EXTERN_C_END
#endif

#endif
