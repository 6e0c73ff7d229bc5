// glibc's adaptive mutex spins briefly before it sleeps: the bucket locks are
// held for a comparison and a subtraction, far shorter than a sleep.
#include <pthread.h>

#include <new>

#include "libzembase.h"
#include "mutex.h"

namespace {

struct alignas(MUTEX_ALIGNMENT) platform_mutex {
    pthread_mutex_t mutex;
};

}  // namespace

extern "C" int th_mutex_init(th_mutex_t* slot) {
    if (!slot) return -1;
    *slot = nullptr;
    auto* lock = new (std::nothrow) platform_mutex;
    if (!lock) return -1;

    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    const int failed = pthread_mutex_init(&lock->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (failed) {
        delete lock;
        return -1;
    }
    *slot = lock;
    return 0;
}

extern "C" int th_mutex_lock(th_mutex_t mutex) {
    return pthread_mutex_lock(&static_cast<platform_mutex*>(mutex)->mutex);
}

extern "C" int th_mutex_unlock(th_mutex_t mutex) {
    return pthread_mutex_unlock(&static_cast<platform_mutex*>(mutex)->mutex);
}

extern "C" int th_mutex_destroy(th_mutex_t mutex) {
    auto* lock = static_cast<platform_mutex*>(mutex);
    if (!lock) return -1;
    const int result = pthread_mutex_destroy(&lock->mutex);
    delete lock;
    return result;
}
