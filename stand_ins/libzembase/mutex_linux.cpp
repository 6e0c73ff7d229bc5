// A lock built for the bucket locks: held for a comparison and a
// subtraction, taken on every log record by many threads at once, and fair
// between them over any stretch longer than a few tens of microseconds.
//
// - Release is a plain store. A read-modify-write there would double the cost
//   of every uncontended lock and unlock pair; the price is that a thread
//   about to sleep must see every release that did not see it, which an
//   asymmetric barrier (membarrier) buys on the sleeper's side alone.
// - A thread that releases and takes again keeps the cache line, and the
//   lock is free most of the time; a lock that lets every waiter compete for
//   it hands the line over on nearly every take and moves more lines than it
//   moves takes. So the holder may take again freely for a short while: its
//   run of takes on its own line is what makes the lock fast.
// - Waiters queue in ticket order; only the first in line watches the lock
//   word, the others watch the queue on a line of their own, so that they
//   do not pull the lock's line away from the holder. Once the first in line
//   has waited HANDOFF_AFTER_NS it asks for the lock, and the next release
//   reserves the lock for it: a fast take then fails and queues behind it.
//   Each thread thereby gets the lock in turn for a run of about that long,
//   and a take waits at most about one run per waiting thread. With 8
//   threads on one lock (BENCHMARKS.md): runs of 3 us move the one wait per
//   run below the 99th percentile but make it 26 us, longer than a
//   std::mutex's 99.9th percentile (24 us); runs of 0.3 us cut it to 8 us
//   but lose a fifth of the takes to handing the line over; 1 us gives
//   13 us at 50 million takes a second.
// - A waiter that has not got the lock after a long spin sleeps on a futex;
//   that happens when the holder is descheduled, which is what a machine
//   with more threads than cores does. While the first in line sleeps, every
//   release makes a wake-up call.
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <new>

#include "libzembase.h"
#include "mutex.h"

namespace {

constexpr int64_t HANDOFF_AFTER_NS = 1000;
// A waiter that has waited this long sleeps instead of spinning.
constexpr int64_t SLEEP_AFTER_NS = 200 * 1000;
// Pauses between readings of the clock while the first in line waits.
constexpr unsigned QUIET_PAUSES = 8;

constexpr uint32_t FREE = 0;
constexpr uint32_t HELD = 1;
constexpr uint32_t RESERVED = 2;  // released to the first in line: only it may take it

struct alignas(MUTEX_ALIGNMENT) platform_mutex {
    // The holder's line.
    std::atomic<uint32_t> state{FREE};        // the futex word of the first in line
    std::atomic<uint32_t> handoff{0};         // 1: the first in line asks for the lock
    std::atomic<uint32_t> state_sleepers{0};  // first in line between deciding to sleep and owning
    // The waiters' line.
    alignas(MUTEX_ALIGNMENT / 2) std::atomic<uint32_t> next_ticket{0};
    std::atomic<uint32_t> now_serving{0};     // the futex word of the others in line
    std::atomic<uint32_t> queue_sleepers{0};
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the futex words must be plain 32-bit words");
static_assert(sizeof(platform_mutex) == MUTEX_ALIGNMENT, "a lock fills its lines, no more");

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

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t* word(std::atomic<uint32_t>& atomic_word) { return reinterpret_cast<uint32_t*>(&atomic_word); }

void futex_wait(std::atomic<uint32_t>& atomic_word, uint32_t while_value) {
    syscall(SYS_futex, word(atomic_word), FUTEX_WAIT_PRIVATE, while_value, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<uint32_t>& atomic_word, int waiters) {
    syscall(SYS_futex, word(atomic_word), FUTEX_WAKE_PRIVATE, waiters, nullptr, nullptr, 0);
}

bool try_claim(platform_mutex* lock, uint32_t from) {
    return lock->state.compare_exchange_strong(from, HELD, std::memory_order_acquire,
                                               std::memory_order_relaxed);
}

// Any free or reserved lock: only the first in line calls this.
bool try_claim_as_first(platform_mutex* lock) {
    const uint32_t seen = lock->state.load(std::memory_order_relaxed);
    return seen != HELD && try_claim(lock, seen);
}

void wait_for_turn(platform_mutex* lock, uint32_t ticket) {
    const int64_t since = now_ns();
    for (;;) {
        for (int spin = 0; spin < 64; ++spin) {
            if (lock->now_serving.load(std::memory_order_acquire) == ticket) return;
            cpu_pause();
        }
        if (now_ns() - since < SLEEP_AFTER_NS) continue;
        // The count and the check inside the futex call against the
        // serving side's advance and its read of the count: each side's
        // read-modify-write comes first, so one of them sees the other.
        lock->queue_sleepers.fetch_add(1, std::memory_order_seq_cst);
        const uint32_t serving = lock->now_serving.load(std::memory_order_seq_cst);
        if (serving != ticket) futex_wait(lock->now_serving, serving);
        lock->queue_sleepers.fetch_sub(1, std::memory_order_relaxed);
    }
}

void sleep_until_claimed(platform_mutex* lock) {
    // Counted first, then the barrier: a release that read no sleeper is
    // thereby visible to the reads below, and every later release reads
    // this thread's count.
    lock->state_sleepers.fetch_add(1, std::memory_order_relaxed);
    heavy_barrier();
    while (!try_claim_as_first(lock)) futex_wait(lock->state, HELD);
    lock->state_sleepers.fetch_sub(1, std::memory_order_relaxed);
}

// The first in line leaves the lock's line alone for HANDOFF_AFTER_NS: the
// holder is in its run, and a waiter that read the lock word now would find
// it free between two of the holder's takes as often as not, cut the run
// short and move the line. Then it asks, and the next release is its own.
void claim_as_first(platform_mutex* lock) {
    const int64_t since = now_ns();
    while (now_ns() - since < HANDOFF_AFTER_NS) {
        for (unsigned i = 0; i < QUIET_PAUSES; ++i) cpu_pause();
    }
    lock->handoff.store(1, std::memory_order_relaxed);
    while (!try_claim_as_first(lock)) {
        if (now_ns() - since >= SLEEP_AFTER_NS) {
            sleep_until_claimed(lock);
            break;
        }
        cpu_pause();
    }
    // Cleared by the new holder before the next in line can ask: a request
    // is never lost, and none is left behind to reserve the lock for nobody.
    lock->handoff.store(0, std::memory_order_relaxed);
}

void lock_contended(platform_mutex* lock) {
    const uint32_t ticket = lock->next_ticket.fetch_add(1, std::memory_order_relaxed);
    wait_for_turn(lock, ticket);
    claim_as_first(lock);
    lock->now_serving.fetch_add(1, std::memory_order_seq_cst);
    if (lock->queue_sleepers.load(std::memory_order_seq_cst) != 0) futex_wake(lock->now_serving, INT_MAX);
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
    if (!try_claim(lock, FREE)) lock_contended(lock);
    return 0;
}

extern "C" int th_mutex_unlock(th_mutex_t mutex) {
    auto* lock = static_cast<platform_mutex*>(mutex);
    const bool asked = lock->handoff.load(std::memory_order_relaxed) != 0;
    lock->state.store(asked ? RESERVED : FREE, std::memory_order_release);
    light_barrier();
    if (lock->state_sleepers.load(std::memory_order_relaxed) != 0) futex_wake(lock->state, 1);
    return 0;
}

extern "C" int th_mutex_destroy(th_mutex_t mutex) {
    auto* lock = static_cast<platform_mutex*>(mutex);
    if (!lock) return -1;
    delete lock;
    return 0;
}
