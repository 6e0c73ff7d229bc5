// The take recorder against the event-loop stand-in's own timers: modules on
// three threads take while a tick, armed like the plug-in's, runs every
// 20 ms of a test clock. Each recorded line must place its take after
// exactly the ticks that had run when the take was made, and the lines must
// come in the order of the takes. The tick count the fake take reads is a
// plain integer: only the recorder's turn keeps the takes and the tick
// apart, which ThreadSanitizer checks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cl_ev.h"
#include "cl_ev_stop.h"
#include "process_environment.h"
#include "scratch_root.h"
#include "take_recorder.h"

namespace {

int64_t table_ticks = 0;  // written by the tick, read by the takes
std::atomic<int> ticks_seen{0};  // for the test's own wait
struct made_take {
    int64_t ticks_before;
    int bucket;
    int tokens;
};
std::vector<made_take> made;  // in the order the fake plug-in saw them

void tick(void*) {
    ++table_ticks;
    ticks_seen.fetch_add(1);
    cl_timer_start(RECORDED_TICK_MS, tick, nullptr);
}

// A heartbeat-like timer of another delay: not a tick.
void other_timer(void*) { cl_timer_start(3000, other_timer, nullptr); }

int fake_take(int bucket, int tokens) {
    made.push_back({table_ticks, bucket, tokens});
    return tokens;
}

TEST(take_recorder, each_take_is_placed_after_exactly_the_ticks_that_ran_before_it) {
    set_environment("CL_EV_TIMER_SCALE", "50");  // a tick every 20 ms
    const std::filesystem::path folder = make_scratch_folder(temporary_folder(), "take_recorder_test");
    const std::filesystem::path trace = folder / "trace.csv";
    plugin_functions plugin;
    plugin.take = fake_take;
    std::string error;
    ASSERT_TRUE(take_recorder_start(trace.string(), plugin, &error)) << error;

    std::thread loop([] {
        cl_timer_start(3000, other_timer, nullptr);
        cl_timer_start(RECORDED_TICK_MS, tick, nullptr);
        cl_event_loop();
    });
    std::atomic<bool> stop{false};
    std::vector<std::thread> modules;
    for (int m = 0; m < 3; ++m) {
        modules.emplace_back([m, &stop] {
            while (!stop.load()) {
                take_recorder_take(m % 2, m + 1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    // Until a good many ticks have run, however slow the machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ticks_seen.load() < 8 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop.store(true);
    for (std::thread& module : modules) module.join();
    cl_event_loop_stop_all();
    loop.join();
    recorded_takes recorded;
    ASSERT_TRUE(take_recorder_finish(&recorded, &error)) << error;

    std::ifstream in(trace);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "time,bucket,tokens");
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "0.000000,0,0");  // the activation
    size_t index = 0;
    double last_time = 0;
    while (std::getline(in, line)) {
        ASSERT_LT(index, made.size());
        std::istringstream fields(line);
        double time = 0;
        char comma = 0;
        int bucket = -1, tokens = 0;
        fields >> time >> comma >> bucket >> comma >> tokens;
        EXPECT_EQ(static_cast<int64_t>(time), made[index].ticks_before) << "line " << index + 3 << ": " << line;
        EXPECT_EQ(bucket, made[index].bucket) << line;
        EXPECT_EQ(tokens, made[index].tokens) << line;
        EXPECT_GE(time, last_time) << line;
        last_time = time;
        ++index;
    }
    EXPECT_EQ(index, made.size());
    EXPECT_EQ(recorded.takes, static_cast<int64_t>(made.size()));
    EXPECT_EQ(recorded.ticks, table_ticks);
    EXPECT_GE(recorded.ticks, 3) << "too few ticks to tell";
    EXPECT_EQ(recorded.granted[0] + recorded.granted[1], recorded.takes);
    remove_scratch(folder);
}

}  // namespace
