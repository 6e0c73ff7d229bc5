// A barrier that spins instead of sleeping, so that threads released
// together start within nanoseconds of each other, as timed batches need.
#ifndef BENCHMARKS_SPIN_BARRIER_H
#define BENCHMARKS_SPIN_BARRIER_H

#include <atomic>

class spin_barrier {
public:
    explicit spin_barrier(int parties) : parties_(parties) {}

    // The last to arrive runs `on_release` before letting the others go.
    template <typename Action>
    void arrive_and_wait(Action on_release) {
        const int generation = generation_.load(std::memory_order_acquire);
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == parties_) {
            arrived_.store(0, std::memory_order_relaxed);
            on_release();
            generation_.store(generation + 1, std::memory_order_release);
            return;
        }
        while (generation_.load(std::memory_order_acquire) == generation) cpu_relax();
    }
    void arrive_and_wait() {
        arrive_and_wait([] {});
    }

private:
    static constexpr int LINE = 64;

    static void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    const int parties_;
    // Apart, so that arrivals do not disturb the spinning readers' line.
    alignas(LINE) std::atomic<int> arrived_{0};
    alignas(LINE) std::atomic<int> generation_{0};
};

#endif
