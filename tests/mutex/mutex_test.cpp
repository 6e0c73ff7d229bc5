// The stand-in's lock: no two holders ever, and no waiter left behind, be it
// spinning or asleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "libzembase.h"

namespace {

using namespace std::chrono_literals;

constexpr auto DEADLINE = 60s;

struct exclusion_case {
    const char* name;
    int threads;
    int rounds;
    bool yield_inside;  // gives the holder's core away while it holds the lock
};

void PrintTo(const exclusion_case& c, std::ostream* out) { *out << c.name; }

class mutex_exclusion : public testing::TestWithParam<exclusion_case> {};

// Plain, unsynchronised data: only the lock keeps the updates whole (and
// ThreadSanitizer sees any hand-over that does not order them).
TEST_P(mutex_exclusion, every_update_under_the_lock_survives) {
    const exclusion_case& c = GetParam();
    th_mutex_t mutex = nullptr;
    ASSERT_EQ(th_mutex_init(&mutex), 0);
    ASSERT_NE(mutex, nullptr);

    int64_t counter = 0;
    bool inside = false;
    std::atomic<int> overlaps{0};
    std::atomic<bool> start{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
        threads.emplace_back([&] {
            while (!start.load()) std::this_thread::yield();
            for (int r = 0; r < c.rounds; ++r) {
                th_mutex_lock(mutex);
                if (inside) overlaps.fetch_add(1);
                inside = true;
                const int64_t seen = counter;
                if (c.yield_inside && r % 64 == 0) std::this_thread::yield();
                counter = seen + 1;
                inside = false;
                th_mutex_unlock(mutex);
            }
        });
    }
    start.store(true);
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, int64_t{c.threads} * c.rounds);
    EXPECT_EQ(th_mutex_destroy(mutex), 0);
}

INSTANTIATE_TEST_SUITE_P(
    contention, mutex_exclusion,
    testing::Values(exclusion_case{"two_threads", 2, 200000, false},
                    exclusion_case{"eight_threads", 8, 50000, false},
                    exclusion_case{"more_threads_than_cores", 64, 5000, false},
                    exclusion_case{"holders_that_lose_their_core", 8, 20000, true}),
    [](const testing::TestParamInfo<exclusion_case>& info) { return std::string(info.param.name); });

// Waits, with a deadline, for `done` to reach `expected`; on a miss the
// threads are left to the process's end, which the failure brings.
bool all_done(const std::atomic<int>& done, int expected) {
    const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    while (done.load() < expected) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class mutex_sleepers : public testing::TestWithParam<int> {};

// Held long enough for every waiter to give up spinning and sleep, first in
// line and the rest alike; one release must wake them in turn.
TEST_P(mutex_sleepers, a_release_after_a_long_hold_reaches_every_sleeper) {
    const int waiters = GetParam();
    th_mutex_t mutex = nullptr;
    ASSERT_EQ(th_mutex_init(&mutex), 0);

    for (int round = 0; round < 3; ++round) {
        th_mutex_lock(mutex);
        std::atomic<int> started{0};
        std::atomic<int> done{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < waiters; ++w) {
            threads.emplace_back([&] {
                started.fetch_add(1);
                th_mutex_lock(mutex);
                done.fetch_add(1);
                th_mutex_unlock(mutex);
            });
        }
        while (started.load() < waiters) std::this_thread::yield();
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(done.load(), 0) << "a waiter got a held lock";
        th_mutex_unlock(mutex);
        if (!all_done(done, waiters)) {
            for (std::thread& thread : threads) thread.detach();
            FAIL() << done.load() << " of " << waiters << " waiters got the lock in round " << round;
        }
        for (std::thread& thread : threads) thread.join();
    }
    EXPECT_EQ(th_mutex_destroy(mutex), 0);
}

INSTANTIATE_TEST_SUITE_P(waiters, mutex_sleepers, testing::Values(1, 2, 8),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_waiters";
                         });

// Holders that keep the lock for a moment, sleep and spin by turns, so that
// waiters pass from spinning to sleeping and back while others hand over.
TEST(mutex_sleepers, mixed_short_and_long_holds_leave_nobody_waiting) {
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 300;
    th_mutex_t mutex = nullptr;
    ASSERT_EQ(th_mutex_init(&mutex), 0);
    int64_t counter = 0;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < ROUNDS; ++r) {
                th_mutex_lock(mutex);
                ++counter;
                if ((r + t) % 50 == 0) std::this_thread::sleep_for(2ms);
                else if ((r + t) % 7 == 0) std::this_thread::sleep_for(50us);
                th_mutex_unlock(mutex);
            }
            done.fetch_add(1);
        });
    }
    if (!all_done(done, THREADS)) {
        for (std::thread& thread : threads) thread.detach();
        FAIL() << done.load() << " of " << THREADS << " threads finished";
    }
    for (std::thread& thread : threads) thread.join();
    th_mutex_lock(mutex);
    EXPECT_EQ(counter, int64_t{THREADS} * ROUNDS);
    th_mutex_unlock(mutex);
    EXPECT_EQ(th_mutex_destroy(mutex), 0);
}

TEST(mutex_handles, init_refuses_a_null_slot_and_destroy_a_null_handle) {
    EXPECT_EQ(th_mutex_init(nullptr), -1);
    EXPECT_EQ(th_mutex_destroy(nullptr), -1);
}

TEST(mutex_handles, locks_are_independent_and_far_apart) {
    th_mutex_t first = nullptr;
    th_mutex_t second = nullptr;
    ASSERT_EQ(th_mutex_init(&first), 0);
    ASSERT_EQ(th_mutex_init(&second), 0);
    th_mutex_lock(first);
    // Would block for ever if the two handles shared a lock.
    std::thread other([&] {
        th_mutex_lock(second);
        th_mutex_unlock(second);
    });
    other.join();
    th_mutex_unlock(first);
    // Each lock on a pair of cache lines of its own (the adjacent-line
    // prefetcher moves lines in such pairs).
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 128, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % 128, 0u);
    th_mutex_destroy(first);
    th_mutex_destroy(second);
}

}  // namespace
