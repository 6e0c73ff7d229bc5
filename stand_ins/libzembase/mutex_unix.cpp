// A lock built for the bucket locks: held for a comparison and a
// subtraction, and taken on every log record by many threads at once.
//
// - Release is a plain store. A read-modify-write there would double the cost
//   of every uncontended lock and unlock pair; the price is that a thread
//   about to sleep must see every release that did not see it, which an
//   asymmetric barrier (membarrier) buys on the sleeper's side alone.
// - A waiter does not hammer the lock word: every read it makes pulls the
//   line away from the holder and stalls it for far longer than the lock is
//   held, and since the lock is free most of the time, nearly every read
//   ends in a hand-over. A waiter therefore reads only after long and
//   growing pauses, so that the holder takes and releases many times on its
//   own line between hand-overs. This is unfair and trades a waiter's
//   latency (tens of microseconds) for the throughput of all.
// - A waiter that has not got the lock after its spin sleeps on a futex;
//   that happens when the holder is descheduled, which is what a machine
//   with more threads than cores does. While anyone sleeps, every release
//   makes a wake-up call.
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "libzembase.h"
#include "mutex.h"

namespace {

// A pause costs from a few to some tens of nanoseconds depending on the
// processor (27 ns on the machines the benchmarks were tuned on): the first
// read comes some tens of microseconds after the lock was found held, the
// sleep below a millisecond later. Shorter waits cost more hand-overs than
// they save (BENCHMARKS.md).
constexpr unsigned FIRST_BACKOFF_PAUSES = 1024;
constexpr unsigned MAX_BACKOFF_PAUSES = 4096;
constexpr int SPIN_READS = 8;

struct alignas(MUTEX_ALIGNMENT) platform_mutex {
    std::atomic<uint32_t> locked{0};    // the futex word: 1 while held
    std::atomic<uint32_t> sleepers{0};  // threads between deciding to sleep and owning the lock
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the futex word must be a plain 32-bit word");

// Set once, by the first th_mutex_init, before any mutex exists; without
// membarrier both sides fall back to a full fence.
constinit std::atomic<bool> asymmetric_barrier{false};

bool register_barrier() {
    const bool registered =
        syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    asymmetric_barrier.store(registered, std::memory_order_relaxed);
    return registered;
}

// The release side of the barrier: a compiler fence is enough once the
// sleeper's side makes every thread's accesses ordered.
void light_barrier() {
    if (asymmetric_barrier.load(std::memory_order_relaxed)) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
}

void heavy_barrier() {
    if (asymmetric_barrier.load(std::memory_order_relaxed)) {
        syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
    } else {
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
}

void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

uint32_t* futex_word(platform_mutex* lock) { return reinterpret_cast<uint32_t*>(&lock->locked); }

bool try_claim(platform_mutex* lock) {
    uint32_t expected = 0;
    return lock->locked.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                std::memory_order_relaxed);
}

void lock_contended(platform_mutex* lock) {
    unsigned pauses = FIRST_BACKOFF_PAUSES;
    for (int read = 0; read < SPIN_READS; ++read) {
        for (unsigned i = 0; i < pauses; ++i) cpu_pause();
        if (pauses < MAX_BACKOFF_PAUSES) pauses *= 2;
        if (lock->locked.load(std::memory_order_relaxed) == 0 && try_claim(lock)) return;
    }

    // Counted first, then the barrier: a release that read no sleeper is
    // thereby visible to the exchange below, and every later release reads
    // this thread's count.
    lock->sleepers.fetch_add(1, std::memory_order_relaxed);
    heavy_barrier();
    while (lock->locked.exchange(1, std::memory_order_acquire) != 0) {
        syscall(SYS_futex, futex_word(lock), FUTEX_WAIT_PRIVATE, 1, nullptr, nullptr, 0);
    }
    lock->sleepers.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" int th_mutex_init(th_mutex_t* slot) {
    if (!slot) return -1;
    *slot = nullptr;
    static const bool barrier_registered = register_barrier();
    (void)barrier_registered;
    auto* lock = new (std::nothrow) platform_mutex;
    if (!lock) return -1;
    *slot = lock;
    return 0;
}

extern "C" int th_mutex_lock(th_mutex_t mutex) {
    auto* lock = static_cast<platform_mutex*>(mutex);
    if (!try_claim(lock)) lock_contended(lock);
    return 0;
}

extern "C" int th_mutex_unlock(th_mutex_t mutex) {
    auto* lock = static_cast<platform_mutex*>(mutex);
    lock->locked.store(0, std::memory_order_release);
    light_barrier();
    if (lock->sleepers.load(std::memory_order_relaxed) != 0) {
        syscall(SYS_futex, futex_word(lock), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
    return 0;
}

extern "C" int th_mutex_destroy(th_mutex_t mutex) {
    auto* lock = static_cast<platform_mutex*>(mutex);
    if (!lock) return -1;
    delete lock;
    return 0;
}
