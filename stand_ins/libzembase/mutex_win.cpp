// A slim reader/writer lock, taken exclusively: Windows' lightest lock, and
// one that needs no clean-up of its own.
#include <windows.h>

#include <new>

#include "libzembase.h"
#include "mutex.h"

namespace {

struct alignas(MUTEX_ALIGNMENT) platform_mutex {
    SRWLOCK lock;
};

}  // namespace

extern "C" int th_mutex_init(th_mutex_t* slot) {
    if (!slot) return -1;
    *slot = nullptr;
    auto* lock = new (std::nothrow) platform_mutex;
    if (!lock) return -1;
    InitializeSRWLock(&lock->lock);
    *slot = lock;
    return 0;
}

extern "C" int th_mutex_lock(th_mutex_t mutex) {
    AcquireSRWLockExclusive(&static_cast<platform_mutex*>(mutex)->lock);
    return 0;
}

extern "C" int th_mutex_unlock(th_mutex_t mutex) {
    ReleaseSRWLockExclusive(&static_cast<platform_mutex*>(mutex)->lock);
    return 0;
}

extern "C" int th_mutex_destroy(th_mutex_t mutex) {
    auto* lock = static_cast<platform_mutex*>(mutex);
    if (!lock) return -1;
    delete lock;
    return 0;
}
