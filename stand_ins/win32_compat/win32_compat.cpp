// Native stand-ins for the Windows thread services, for development builds.
// Handles are indices into a small table with a generation count, so that a
// closed or unknown handle is reported as invalid, as Windows does, instead
// of being dereferenced.
#include <pthread.h>

#include <cstdint>
#include <mutex>

#include "win_thread.h"

namespace {

constexpr unsigned MAX_THREADS = 256;

// A slot is free while refs is 0. Apart from the thread's own read of routine and arg, its fields
// are used under table_mutex.
struct thread_slot {
    pthread_t thread;
    LPTHREAD_START_ROUTINE routine;
    LPVOID arg;
    uint16_t generation;
    int refs;  // one for the handle, one for the running thread
    bool finished;
    DWORD exit_code;
};

std::mutex table_mutex;
thread_slot slots[MAX_THREADS];
// Per thread, as on Windows: a failure in one thread does not disturb the code another is about to
// read.
thread_local DWORD last_error = 0;

HANDLE make_handle(unsigned index) {
    // Generation above, slot number plus one below: slot 2 in generation 3 gives 0x30003. The plus
    // one keeps slot 0 in generation 0 from looking like a null handle.
    const uintptr_t value = (uintptr_t{slots[index].generation} << 16) | (index + 1);
    return reinterpret_cast<HANDLE>(value);
}

// Call with table_mutex held; null for a handle that names no live slot.
thread_slot* find_slot(HANDLE handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    // Low bits of zero wrap around to a huge index, which the range check then rejects.
    const uintptr_t index = (value & 0xFFFF) - 1;
    if (value == 0 || index >= MAX_THREADS) return nullptr;
    thread_slot& slot = slots[index];
    if (slot.refs == 0 || slot.generation != (value >> 16)) return nullptr;
    return &slot;
}

void release(thread_slot& slot) {
    // The last reference frees the slot and moves its generation on, so handles to the old thread
    // stop matching once the slot is reused.
    if (--slot.refs == 0) ++slot.generation;
}

void finish(thread_slot& slot, DWORD exit_code) {
    std::lock_guard<std::mutex> lock(table_mutex);
    // An exit code already set by TerminateThread stays; the thread's own end then only gives back
    // its reference.
    if (!slot.finished) {
        slot.finished = true;
        slot.exit_code = exit_code;
    }
    release(slot);
}

// Runs when the thread is cancelled, in place of the finish call at the end of trampoline, so the
// running thread's reference is still given back.
void on_cancel(void* slot) { finish(*static_cast<thread_slot*>(slot), 0); }

void* trampoline(void* raw) {
    thread_slot& slot = *static_cast<thread_slot*>(raw);
    // Declared before the push, because the push and pop macros enclose a block of their own.
    DWORD exit_code = 0;
    pthread_cleanup_push(on_cancel, raw);
    exit_code = slot.routine(slot.arg);
    // Zero removes the handler without running it; otherwise a normal return would release the
    // slot twice.
    pthread_cleanup_pop(0);
    finish(slot, exit_code);
    return nullptr;
}

BOOL invalid_handle() {
    last_error = ERROR_INVALID_HANDLE;
    return 0;
}

}  // namespace

extern "C" HANDLE CreateThread(LPSECURITY_ATTRIBUTES, size_t stack_size, LPTHREAD_START_ROUTINE routine,
                               LPVOID arg, DWORD, DWORD* thread_id) {
    // Held across pthread_create, so a thread that ends at once waits in finish until its slot is
    // fully set up.
    std::lock_guard<std::mutex> lock(table_mutex);
    for (unsigned index = 0; index < MAX_THREADS; ++index) {
        thread_slot& slot = slots[index];
        if (slot.refs != 0) continue;
        slot.routine = routine;
        slot.arg = arg;
        slot.refs = 2;
        slot.finished = false;
        slot.exit_code = STILL_ACTIVE;

        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // Nobody joins these threads: waiting goes through the slot's finished flag.
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if (stack_size != 0) pthread_attr_setstacksize(&attr, stack_size);
        const int failed = pthread_create(&slot.thread, &attr, trampoline, &slot);
        pthread_attr_destroy(&attr);
        if (failed) {
            // No handle was given out yet, so the slot is freed directly and the generation can
            // stay.
            slot.refs = 0;
            last_error = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        if (thread_id) *thread_id = index + 1;
        return make_handle(index);
    }
    last_error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
}

extern "C" BOOL CloseHandle(HANDLE handle) {
    std::lock_guard<std::mutex> lock(table_mutex);
    thread_slot* slot = find_slot(handle);
    if (!slot) return invalid_handle();
    release(*slot);
    return 1;
}

extern "C" BOOL TerminateThread(HANDLE handle, DWORD exit_code) {
    std::lock_guard<std::mutex> lock(table_mutex);
    thread_slot* slot = find_slot(handle);
    if (!slot) return invalid_handle();
    // A thread that has finished keeps its exit code, and its pthread_t is no longer used, since a
    // detached thread's id may be gone.
    if (!slot->finished) {
        slot->finished = true;
        slot->exit_code = exit_code;
        pthread_cancel(slot->thread);
    }
    return 1;
}

extern "C" BOOL GetExitCodeThread(HANDLE handle, DWORD* exit_code) {
    std::lock_guard<std::mutex> lock(table_mutex);
    thread_slot* slot = find_slot(handle);
    if (!slot) return invalid_handle();
    *exit_code = slot->exit_code;
    return 1;
}

extern "C" DWORD WaitForSingleObject(HANDLE handle, DWORD timeout_ms) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(table_mutex);
            thread_slot* slot = find_slot(handle);
            if (!slot) {
                invalid_handle();
                return WAIT_FAILED;
            }
            if (slot->finished) return WAIT_OBJECT_0;
            if (timeout_ms == 0) return WAIT_TIMEOUT;
        }
        // The lock is dropped before yielding, so that the thread waited for can enter finish.
        sched_yield();
    }
}

extern "C" DWORD GetLastError(void) { return last_error; }

extern "C" void SetLastError(DWORD code) { last_error = code; }
