// The modules' threads: each plan gets a thread that takes from its bucket
// until told to stop, and a thread the system will not make stops the
// starting there, with the system's reason, the ones made running on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "module_loop.h"

namespace {

// Far more than a thread needs to make its first take on a loaded machine.
constexpr auto FIRST_TAKE_BOUND = std::chrono::seconds(60);

std::atomic<int> takes_of_bucket[2];
std::atomic<int> answers;
std::atomic<int> threads_asked_for;
int failing_thread = 0;  // the one, counted from 1, that the fake system refuses

int fake_take(int bucket, int) {
    takes_of_bucket[bucket].fetch_add(1);
    return 1;
}

void count_answer(int, int) { answers.fetch_add(1); }

bool refuse_one_thread(std::function<void()> body, std::thread* thread, std::string* error) {
    if (threads_asked_for.fetch_add(1) + 1 == failing_thread) {
        *error = "Resource temporarily unavailable";
        return false;
    }
    return make_thread(std::move(body), thread, error);
}

bool wait_for(const std::atomic<int>& count, int at_least) {
    const auto deadline = std::chrono::steady_clock::now() + FIRST_TAKE_BOUND;
    while (count.load() < at_least) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

plugin_functions fake_plugin() {
    plugin_functions plugin;
    plugin.take = fake_take;
    return plugin;
}

TEST(module_loop, starts_a_thread_per_plan_that_takes_from_its_bucket_until_stopped) {
    const plugin_functions plugin = fake_plugin();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::string error;
    const std::vector<module_plan> plans = {{0, 1, 1000}, {1, 1, 1000}, {1, 1, 1000}};
    EXPECT_EQ(start_modules(plugin, plans, stop, count_answer, &threads, &error), 3u);
    EXPECT_EQ(error, "");
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_TRUE(wait_for(takes_of_bucket[0], 1));
    EXPECT_TRUE(wait_for(takes_of_bucket[1], 2));
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(answers.load(), takes_of_bucket[0].load() + takes_of_bucket[1].load());
}

TEST(module_loop, a_thread_the_system_will_not_make_ends_the_starting_with_its_reason) {
    const plugin_functions plugin = fake_plugin();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::string error;
    failing_thread = 3;
    const std::vector<module_plan> plans(5, module_plan{0, 1, 1000});
    EXPECT_EQ(start_modules(plugin, plans, stop, count_answer, &threads, &error, refuse_one_thread), 2u);
    EXPECT_EQ(error, "Resource temporarily unavailable");
    EXPECT_EQ(threads_asked_for.load(), 3) << "none asked for after the refusal";
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_TRUE(wait_for(takes_of_bucket[0], 2)) << "the two made run";
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
}

// Bursts: ten takes back to back, then nothing until the next burst, 20 s
// later at half a take a second; a stop is seen between bursts.
TEST(module_loop, a_module_with_bursts_makes_its_takes_back_to_back_then_waits) {
    const plugin_functions plugin = fake_plugin();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::string error;
    const std::vector<module_plan> plans = {{0, 1, 0.5, 10}};
    ASSERT_EQ(start_modules(plugin, plans, stop, count_answer, &threads, &error), 1u);
    ASSERT_TRUE(wait_for(takes_of_bucket[0], 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(takes_of_bucket[0].load(), 10);
    const auto stopping = std::chrono::steady_clock::now();
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(15));
    EXPECT_EQ(takes_of_bucket[0].load(), 10);
}

}  // namespace
