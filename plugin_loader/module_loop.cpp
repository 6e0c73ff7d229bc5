#include "module_loop.h"

#include <chrono>
#include <thread>

void run_module_loop(const plugin_functions& plugin, int bucket, int tokens, double rate,
                     const std::atomic<bool>& stop, void (*on_answer)(int bucket, int answer)) {
    if (rate <= 0) return;
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / rate));
    auto next = std::chrono::steady_clock::now();
    while (!stop.load(std::memory_order_relaxed)) {
        on_answer(bucket, plugin.take(bucket, tokens));
        next += period;
        const auto now = std::chrono::steady_clock::now();
        if (next < now - std::chrono::milliseconds(100)) next = now;
        std::this_thread::sleep_until(next);
    }
}
