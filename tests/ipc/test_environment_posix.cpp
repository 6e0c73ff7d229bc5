/*
 * Counts this process's threads through /proc and polls that count until it is low enough or the
 * time is up.
 */
#include <chrono>
#include <filesystem>
#include <thread>

#include "ipc_test_support.h"

void slow_down_thread_ends() {}

int thread_count() {
    std::error_code error;
    int count = 0;
    // One entry per thread. If the folder cannot be opened the count is 0, which ends a wait at
    // once.
    for (std::filesystem::directory_iterator task("/proc/self/task", error), end; !error && task != end;
         task.increment(error))
        ++count;
    return count;
}

void wait_for_threads_at_most(int count, int bound_s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bound_s);
    while (thread_count() > count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
