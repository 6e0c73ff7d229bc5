// The futex lock takes turns: a holder may take the lock again and again,
// but a waiter gets it after about a microsecond of waiting, however eagerly
// the holder comes back. Counted in the holder's takes, not in time: a
// holder that keeps the lock for at least HOLD each time can have taken it
// only a few times while a waiter waits its turn, whatever the machine's
// speed; a lock that only lets waiters try their luck now and then lets it
// take the lock hundreds of times.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "libzembase.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr auto HOLD = 200ns;
constexpr int TRIALS = 201;
// About five takes of HOLD fit in the microsecond before a waiter asks; the
// rest is room for a waiter that loses its core now and then.
constexpr int64_t MOST_TAKES_WHILE_WAITING = 40;

TEST(mutex_turns, a_holder_that_takes_again_at_once_keeps_a_waiter_out_only_briefly) {
    th_mutex_t mutex = nullptr;
    ASSERT_EQ(th_mutex_init(&mutex), 0);
    std::atomic<int64_t> holder_takes{0};
    std::atomic<bool> stop{false};

    std::thread holder([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            th_mutex_lock(mutex);
            holder_takes.fetch_add(1, std::memory_order_relaxed);
            const auto until = steady::now() + HOLD;
            while (steady::now() < until) {
            }
            th_mutex_unlock(mutex);
        }
    });
    while (holder_takes.load() < 1000) std::this_thread::yield();

    std::vector<int64_t> takes_while_waiting;
    for (int trial = 0; trial < TRIALS; ++trial) {
        const int64_t before = holder_takes.load(std::memory_order_relaxed);
        th_mutex_lock(mutex);
        const int64_t after = holder_takes.load(std::memory_order_relaxed);
        th_mutex_unlock(mutex);
        takes_while_waiting.push_back(after - before);
        // Lets the holder run alone for a while: each trial finds it in a run.
        std::this_thread::sleep_for(100us);
    }
    stop.store(true);
    holder.join();

    std::nth_element(takes_while_waiting.begin(), takes_while_waiting.begin() + TRIALS / 2,
                     takes_while_waiting.end());
    const int64_t median = takes_while_waiting[TRIALS / 2];
    EXPECT_LE(median, MOST_TAKES_WHILE_WAITING)
        << "the holder took the lock " << median << " times (median) while a waiter waited";
    EXPECT_GT(holder_takes.load(), 1000);
    EXPECT_EQ(th_mutex_destroy(mutex), 0);
}

}  // namespace
