#include "module_loop.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace {

constexpr auto STOP_CHECK = std::chrono::milliseconds(50);

}  // namespace

void run_module_loop(const plugin_functions& plugin, int bucket, int tokens, double rate,
                     const std::atomic<bool>& stop, void (*on_answer)(int bucket, int answer), int burst) {
    if (rate <= 0) return;
    if (burst < 1) burst = 1;
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(burst / rate));
    auto next = std::chrono::steady_clock::now();
    while (!stop.load(std::memory_order_relaxed)) {
        for (int take = 0; take < burst && !stop.load(std::memory_order_relaxed); ++take) {
            on_answer(bucket, plugin.take(bucket, tokens));
        }
        next += period;
        const auto now = std::chrono::steady_clock::now();
        if (next < now - std::chrono::milliseconds(100)) next = now;
        // In short steps, so that a stop is seen soon even between bursts
        // seconds apart.
        while (!stop.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < next) {
            std::this_thread::sleep_until(std::min(next, std::chrono::steady_clock::now() + STOP_CHECK));
        }
    }
}

bool make_thread(std::function<void()> body, std::thread* thread, std::string* error) {
    // std::thread tells of a thread the system would not make only by
    // throwing; the callers want an answer.
    try {
        *thread = std::thread(std::move(body));
        return true;
    } catch (const std::exception& failure) {
        *error = failure.what();
        return false;
    }
}

size_t start_modules(const plugin_functions& plugin, const std::vector<module_plan>& plans,
                     const std::atomic<bool>& stop, void (*on_answer)(int bucket, int answer),
                     std::vector<std::thread>* threads, std::string* error, thread_maker make) {
    size_t made = 0;
    for (const module_plan& plan : plans) {
        std::thread thread;
        const auto body = [&plugin, plan, &stop, on_answer] {
            run_module_loop(plugin, plan.bucket, plan.tokens, plan.rate, stop, on_answer, plan.burst);
        };
        if (!make(body, &thread, error)) break;
        threads->push_back(std::move(thread));
        ++made;
    }
    return made;
}
