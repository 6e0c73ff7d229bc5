// The time-stamp counter, for timings too short for the steady clock, and
// its calibration against the steady clock.
#ifndef BENCHMARKS_TICK_CLOCK_H
#define BENCHMARKS_TICK_CLOCK_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "sample_stats.h"

inline uint64_t ticks_now() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

struct tick_calibration {
    double ns_per_tick = 1.0;    // nanoseconds per tick of ticks_now()
    double clock_pair_ns = 0.0;  // what reading it twice costs
};

// Counts ticks over 200 ms of the steady clock, then times 100000 pairs of
// reads with nothing between them.
inline tick_calibration calibrate_ticks() {
    using steady = std::chrono::steady_clock;
    tick_calibration calibration;
    const auto wall_start = steady::now();
    const uint64_t tick_start = ticks_now();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const uint64_t tick_end = ticks_now();
    const double wall_ns = std::chrono::duration<double, std::nano>(steady::now() - wall_start).count();
    calibration.ns_per_tick = wall_ns / static_cast<double>(tick_end - tick_start);

    std::vector<uint64_t> pairs(100000);
    for (uint64_t& pair : pairs) {
        const uint64_t start = ticks_now();
        std::atomic_signal_fence(std::memory_order_seq_cst);
        pair = ticks_now() - start;
    }
    calibration.clock_pair_ns = median(pairs) * calibration.ns_per_tick;
    return calibration;
}

#endif
