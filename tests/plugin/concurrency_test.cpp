// Many threads take from both buckets, from before the start-up on, while the
// worker refills them: no token is handed out twice or lost, no count leaves
// its bounds. Run under ThreadSanitizer this is also the check that the
// buckets' state is published and guarded as it must be.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "plugin_test_support.h"

namespace {

constexpr int TAKERS = 4;
constexpr int TICKS = 200;
// Bucket 0 never fills up, so every token it received is either handed out
// or still in it; bucket 1 is full most of the time, so its refills are cut.
constexpr int32_t TPS0 = 1000;
constexpr int32_t MAX0 = INT32_MAX;
constexpr int32_t TPS1 = 300;
constexpr int32_t MAX1 = 500;
constexpr int32_t MAX_TOKEN[2] = {MAX0, MAX1};

struct taker_result {
    long long taken[2] = {0, 0};
    long long violations = 0;
};

class concurrency : public plugin_test {};

TEST_F(concurrency, takes_never_hand_out_more_than_the_buckets_received) {
    // Journaling every lock would put one lock of the fake's around all the
    // threads, and hide what the sanitizer is here to see.
    fake_record_mutex_calls(false);

    std::atomic<bool> stop{false};
    std::atomic<long long> successful_takes{0};
    std::vector<taker_result> results(TAKERS);
    std::vector<std::thread> takers;
    for (int t = 0; t < TAKERS; ++t) {
        takers.emplace_back([&, t] {
            taker_result& mine = results[t];
            bool live = false;
            for (unsigned n = static_cast<unsigned>(t); !stop.load(std::memory_order_relaxed); ++n) {
                for (int type = 0; type < 2; ++type) {
                    const int amount = 1 + static_cast<int>((n * 7 + type) % 97);
                    const int answer = _get_token_bucket(type, amount);
                    if (answer == TB_ERR_NOT_READY) {
                        if (live) ++mine.violations;  // the flag is never cleared
                        continue;
                    }
                    live = true;
                    if (answer == amount) {
                        mine.taken[type] += amount;
                        successful_takes.fetch_add(1, std::memory_order_relaxed);
                    } else if (answer != 0) {
                        ++mine.violations;  // never a partial take
                    }
                    const int count = _get_curr_token_num(type);
                    if (count < 0 || count > MAX_TOKEN[type]) ++mine.violations;
                }
            }
        });
    }

    start_plugin_with(TPS0, MAX0, TPS1, MAX1);
    for (int tick_number = 0; tick_number < TICKS; ++tick_number) {
        const long long before = successful_takes.load(std::memory_order_relaxed);
        ASSERT_GE(fake_advance_time(TICK_MS), 1) << "the tick, and now and then the heartbeat";
        // The takers get at the new tokens before the next tick comes.
        const auto deadline = std::chrono::steady_clock::now() + FAKE_TIMEOUT;
        while (successful_takes.load(std::memory_order_relaxed) == before &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_GT(successful_takes.load(std::memory_order_relaxed), before);
        for (int type = 0; type < 2; ++type) {
            const int count = _get_curr_token_num(type);
            ASSERT_GE(count, 0);
            ASSERT_LE(count, MAX_TOKEN[type]);
        }
    }
    stop.store(true);
    for (std::thread& t : takers) t.join();

    taker_result total;
    for (const taker_result& r : results) {
        total.taken[0] += r.taken[0];
        total.taken[1] += r.taken[1];
        total.violations += r.violations;
    }
    EXPECT_EQ(total.violations, 0);
    EXPECT_EQ(total.taken[0] + _get_curr_token_num(0), static_cast<long long>(TICKS) * TPS0)
        << "bucket 0 never filled up, so every token it received must be accounted for";
    EXPECT_LE(total.taken[1] + _get_curr_token_num(1), static_cast<long long>(TICKS) * TPS1);
    EXPECT_GT(total.taken[1], 0);
}

}  // namespace
