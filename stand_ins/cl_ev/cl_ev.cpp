// Threads, per-thread event loops and one-shot timers. Every thread has a
// loop of its own, made when the thread first arms a timer or runs its loop;
// timers are kept and fired only by the thread that armed them.
#include "agent_timer_scale.h"
#include "cl_ev.h"
#include "cl_ev_observe.h"
#include "cl_ev_stop.h"
#include "cl_ev_threads.h"
#include "os_process.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <new>
#include <mutex>
#include <queue>
#include <vector>

using steady = std::chrono::steady_clock;

struct cl_timer {
    steady::time_point due;
    uint64_t order;  // keeps timers with the same due time in arming order
    cl_timer_cb callback;
    void* arg;
    uint32_t delay_ms;  // as armed, before the scale
};

namespace {

struct fires_later {
    bool operator()(const cl_timer* a, const cl_timer* b) const {
        return a->due != b->due ? a->due > b->due : a->order > b->order;
    }
};

struct event_loop {
    std::mutex mutex;
    std::condition_variable wake;
    std::priority_queue<cl_timer*, std::vector<cl_timer*>, fires_later> timers;
    uint64_t next_order = 0;
    bool stop = false;
};

std::mutex loops_mutex;
// Every loop ever made; a loop lives as long as the process, and so does
// the list: a worker may still arm timers while the process runs its exit
// handlers.
std::vector<event_loop*>& loops = *new std::vector<event_loop*>;
bool stop_requested = false;

thread_local event_loop* this_thread_loop = nullptr;

// The one observer of the timers; set before they run, read by every loop.
std::atomic<cl_timer_observer> timer_observer{nullptr};
std::atomic<void*> timer_observer_context{nullptr};

void tell_observer(cl_timer_event event, const cl_timer& timer) {
    const cl_timer_observer observer = timer_observer.load(std::memory_order_acquire);
    if (observer) observer(event, timer.delay_ms, timer.callback, timer_observer_context.load(std::memory_order_relaxed));
}

// Read once, at the first arming: the delays of one run keep one scale.
uint32_t timer_scale() {
    static const uint32_t scale = timer_scale_setting();
    return scale;
}

event_loop* current_loop() {
    if (this_thread_loop) return this_thread_loop;
    auto* loop = new event_loop;
    std::lock_guard<std::mutex> lock(loops_mutex);
    loop->stop = stop_requested;
    loops.push_back(loop);
    this_thread_loop = loop;
    return loop;
}

}  // namespace

namespace {

// What became of each isolated thread, for cl_ev_isolated_thread_state;
// the first few of a process are kept, which is all a host makes.
struct isolated_record {
    std::atomic<bool> running{false};
    std::atomic<bool> ended{false};
    uint64_t thread_id = 0;  // set before running
    uint32_t result = 0;     // set before ended
};
constexpr unsigned KEPT_ISOLATED = 8;
isolated_record isolated[KEPT_ISOLATED];
std::atomic<unsigned> isolated_made{0};

struct isolated_start {
    cl_thread_routine routine;
    void* arg;
    isolated_record* record;  // null past the kept ones
};

DWORD WINAPI run_isolated(LPVOID start_arg) {
    const isolated_start start = *static_cast<isolated_start*>(start_arg);
    delete static_cast<isolated_start*>(start_arg);
    if (start.record) {
        start.record->thread_id = this_thread_id();
        start.record->running.store(true);
    }
    const DWORD result = start.routine(start.arg);
    if (start.record) {
        start.record->result = result;
        start.record->ended.store(true);
    }
    return result;
}

}  // namespace

extern "C" int cl_ev_create_isolated_thread(HANDLE* handle, void* attributes, size_t stack_size,
                                            cl_thread_routine routine, void* arg, DWORD flags,
                                            DWORD* thread_id) {
    if (!handle || !routine) return -1;
    const unsigned index = isolated_made.fetch_add(1);
    auto* start = new (std::nothrow) isolated_start{routine, arg, index < KEPT_ISOLATED ? &isolated[index] : nullptr};
    if (!start) return -1;
    *handle = CreateThread(static_cast<LPSECURITY_ATTRIBUTES>(attributes), stack_size, run_isolated,
                           start, flags, thread_id);
    if (!*handle) {
        const DWORD error = GetLastError();
        delete start;
        return error != 0 ? static_cast<int>(error) : -1;
    }
    return 0;
}

extern "C" int cl_ev_isolated_thread_state(unsigned index, uint64_t* thread_id, int* ended, uint32_t* result) {
    if (index >= KEPT_ISOLATED || index >= isolated_made.load() || !isolated[index].running.load()) return 0;
    *thread_id = isolated[index].thread_id;
    *ended = isolated[index].ended.load() ? 1 : 0;
    if (*ended) *result = isolated[index].result;
    return 1;
}

namespace {

int run_event_loop(void) {
    event_loop* loop = current_loop();
    std::unique_lock<std::mutex> lock(loop->mutex);
    while (!loop->stop) {
        if (loop->timers.empty()) {
            loop->wake.wait(lock);
            continue;
        }
        cl_timer* next = loop->timers.top();
        if (steady::now() < next->due) {
            loop->wake.wait_until(lock, next->due);
            continue;
        }
        loop->timers.pop();
        lock.unlock();
        tell_observer(CL_TIMER_RUNNING, *next);
        next->callback(next->arg);
        tell_observer(CL_TIMER_RAN, *next);
        delete next;
        lock.lock();
    }
    return 0;
}

}  // namespace

extern "C" int cl_event_loop(void) {
    try {
        return run_event_loop();
    } catch (...) {
        // Out of memory for this thread's loop: the loop cannot run.
        return -1;
    }
}

extern "C" void cl_event_loop_stop_all(void) {
    std::lock_guard<std::mutex> lock(loops_mutex);
    stop_requested = true;
    for (event_loop* loop : loops) {
        std::lock_guard<std::mutex> loop_lock(loop->mutex);
        loop->stop = true;
        loop->wake.notify_all();
    }
}

namespace {

cl_timer* start_timer(uint32_t delay_ms, cl_timer_cb callback, void* arg) {
    if (!callback) return nullptr;
    event_loop* loop = current_loop();
    const auto delay = std::chrono::milliseconds(delay_ms / timer_scale());
    auto* timer = new (std::nothrow) cl_timer{steady::now() + delay, 0, callback, arg, delay_ms};
    if (!timer) return nullptr;
    tell_observer(CL_TIMER_ARMED, *timer);
    std::lock_guard<std::mutex> lock(loop->mutex);
    timer->order = loop->next_order++;
    loop->timers.push(timer);
    loop->wake.notify_all();
    return timer;
}

}  // namespace

extern "C" void cl_timer_observe(cl_timer_observer observer, void* context) {
    timer_observer_context.store(context, std::memory_order_relaxed);
    timer_observer.store(observer, std::memory_order_release);
}

extern "C" cl_timer* cl_timer_start(uint32_t delay_ms, cl_timer_cb callback, void* arg) {
    try {
        return start_timer(delay_ms, callback, arg);
    } catch (...) {
        // Out of memory for the timer queue: no timer.
        return nullptr;
    }
}
