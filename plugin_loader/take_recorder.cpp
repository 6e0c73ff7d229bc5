#include "take_recorder.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "agent_timer_scale.h"
#include "cl_ev_observe.h"
#include "token_bucket.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr size_t FLUSH_BYTES = 1 << 20;
constexpr int64_t US_PER_S = 1000000;

// Held by each recorded take, and by the refill tick from before it runs
// until after it has returned.
std::mutex turn;
std::atomic<bool> activated{false};
cl_timer_cb refill = nullptr;  // written before `activated`, read after it
// Guarded by `turn`:
steady::time_point since;  // the activation, then the end of the last tick
int64_t ticks = 0;
std::FILE* file = nullptr;
std::string pending;
std::string write_error;
plugin_functions recorded;
recorded_takes answers;
// How long a tick's second lasts here: a test clock makes it shorter.
int64_t second_ns = 1000000000;

void flush_pending() {
    if (!file || pending.empty()) return;
    if (write_error.empty() && std::fwrite(pending.data(), 1, pending.size(), file) != pending.size()) {
        write_error = std::strerror(errno);
    }
    pending.clear();
}

void observe(cl_timer_event event, uint32_t delay_ms, cl_timer_cb callback, void*) {
    if (event == CL_TIMER_ARMED) {
        // The first tick's arming is the activation; later ones come from
        // within the tick itself, which holds the turn.
        if (activated.load(std::memory_order_acquire) || delay_ms != RECORDED_TICK_MS) return;
        std::lock_guard<std::mutex> lock(turn);
        refill = callback;
        since = steady::now();
        activated.store(true, std::memory_order_release);
        return;
    }
    if (!activated.load(std::memory_order_acquire) || callback != refill) return;
    if (event == CL_TIMER_RUNNING) {
        turn.lock();
        return;
    }
    ++ticks;
    ++answers.ticks;
    since = steady::now();
    turn.unlock();
}

}  // namespace

bool take_recorder_start(const std::string& path, const plugin_functions& plugin, std::string* error) {
    file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *error = std::strerror(errno);
        return false;
    }
    recorded = plugin;
    second_ns = 1000000000 / static_cast<int64_t>(timer_scale_setting());
    pending = "time,bucket,tokens\n0.000000,0,0\n";
    cl_timer_observe(observe, nullptr);
    return true;
}

int take_recorder_take(int bucket, int tokens) {
    std::lock_guard<std::mutex> lock(turn);
    const int answer = recorded.take(bucket, tokens);
    if (answer == TB_ERR_NOT_READY) return answer;
    // The ready flag is set just before the first tick is armed: a take in
    // between is at the activation.
    int64_t into_us = 0;
    if (activated.load(std::memory_order_relaxed)) {
        const int64_t elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - since).count();
        into_us = elapsed_ns * US_PER_S / second_ns;
        if (into_us < 0) into_us = 0;
        // A tick late by a busy loop: the take is still before it.
        if (into_us >= US_PER_S) into_us = US_PER_S - 1;
    }
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%" PRId64 ".%06" PRId64 ",%d,%d\n", ticks, into_us, bucket, tokens);
    pending.append(line, static_cast<size_t>(length));
    if (pending.size() >= FLUSH_BYTES) flush_pending();
    ++answers.takes;
    if (tokens > 0 && answer == tokens) ++answers.granted[bucket & 1];
    if (tokens > 0 && answer == 0) ++answers.refused[bucket & 1];
    return answer;
}

bool take_recorder_finish(recorded_takes* takes, std::string* error) {
    cl_timer_observe(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(turn);
    flush_pending();
    if (file && std::fclose(file) != 0 && write_error.empty()) write_error = std::strerror(errno);
    file = nullptr;
    *takes = answers;
    if (!write_error.empty()) *error = write_error;
    return write_error.empty();
}
