// tbctl watch's exchanges on a thread of their own: each answer reaches the
// watch, and a stop while an answer is pending returns at once, leaving
// the exchange to end by itself. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "watch_asker.h"

namespace {

constexpr int POLL_MS = 5;

TEST(watch_asker, makes_one_exchange_each_time_it_is_asked) {
    std::atomic<int> made{0};
    watch_asker* asker = watch_asker_start([&made] {
        watch_exchange exchange;
        exchange.outcome = control_outcome::answered;
        exchange.detail = std::to_string(++made);
        return exchange;
    });
    for (int i = 1; i <= 3; ++i) {
        watch_exchange got;
        ASSERT_TRUE(watch_asker_ask(asker, [] { return false; }, POLL_MS, &got));
        EXPECT_EQ(got.outcome, control_outcome::answered);
        EXPECT_EQ(got.detail, std::to_string(i));
        EXPECT_FALSE(watch_asker_pending(asker));
    }
    watch_asker_end(asker);
    EXPECT_EQ(made.load(), 3);
}

// An endpoint that accepts and then says nothing: the exchange waits until
// the test lets it go, the stop does not.
TEST(watch_asker, a_stop_while_an_answer_is_pending_returns_without_it) {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool released = false;
    bool ended = false;
    watch_asker* asker = watch_asker_start([&] {
        std::unique_lock<std::mutex> lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        ended = true;
        changed.notify_all();
        return watch_exchange{};
    });
    const auto stop_once_started = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return started;
    };
    watch_exchange got;
    got.detail = "untouched";
    EXPECT_FALSE(watch_asker_ask(asker, stop_once_started, POLL_MS, &got));
    EXPECT_EQ(got.detail, "untouched");
    EXPECT_TRUE(watch_asker_pending(asker));
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_FALSE(ended);
        released = true;
        changed.notify_all();
        changed.wait(lock, [&] { return ended; });
    }
    // Once its exchange has ended, the asker can be ended as any other.
    while (watch_asker_pending(asker)) std::this_thread::yield();
    watch_asker_end(asker);
}

}  // namespace
