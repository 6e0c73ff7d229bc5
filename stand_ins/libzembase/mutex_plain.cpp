// The lock's plain form, for the ThreadSanitizer build: a POSIX mutex, whose
// every hand-over the sanitizer sees. The fast lock (mutex_linux.cpp) orders
// a release against a sleeper by fences and membarrier, which the sanitizer
// does not model: under it a race in the plug-in's buckets could pass as
// ordered by the lock. What the sanitizer checks is the plug-in's use of
// the lock, not the lock itself, whose own suite runs in the other builds.
#include <pthread.h>

#include <new>

#include "libzembase.h"
#include "mutex.h"

namespace {

struct alignas(MUTEX_ALIGNMENT) platform_mutex {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
};

}  // namespace

extern "C" int th_mutex_init(th_mutex_t* slot) {
    if (!slot) return -1;
    *slot = nullptr;
    auto* lock = new (std::nothrow) platform_mutex;
    if (!lock) return -1;
    *slot = lock;
    return 0;
}

extern "C" int th_mutex_lock(th_mutex_t mutex) {
    return pthread_mutex_lock(&static_cast<platform_mutex*>(mutex)->lock) == 0 ? 0 : -1;
}

extern "C" int th_mutex_unlock(th_mutex_t mutex) {
    return pthread_mutex_unlock(&static_cast<platform_mutex*>(mutex)->lock) == 0 ? 0 : -1;
}

extern "C" int th_mutex_destroy(th_mutex_t mutex) {
    auto* lock = static_cast<platform_mutex*>(mutex);
    if (!lock) return -1;
    pthread_mutex_destroy(&lock->lock);
    delete lock;
    return 0;
}
