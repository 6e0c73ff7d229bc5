// cl_ev in the recording fake: the worker thread, its event loop and timers
// that run only when the test says so, on the thread that armed them.
#include <algorithm>
#include <deque>
#include <memory>
#include <thread>

#include "fake_journal.h"

#if !defined(_WIN32)
#include <pthread.h>
#include <unistd.h>
#endif

using namespace fake_detail;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct cl_timer {
    uint64_t order = 0;
    uint64_t due_ms = 0;  // on the fake's clock
    uint32_t delay_ms = 0;
    cl_timer_cb callback = nullptr;
    void* arg = nullptr;
    std::thread::id thread;
};

namespace {

struct worker_start {
    cl_thread_routine routine;
    void* arg;
    bool recorded = false;  // the creation is in the journal; under the fake's lock
};

enum class loop_command_kind { fire_armed, advance };

struct loop_command {
    uint64_t id = 0;
    loop_command_kind kind = loop_command_kind::fire_armed;
    uint32_t ms = 0;
};

// Guarded by the fake's lock.
struct cl_ev_state {
    std::deque<cl_timer> timers;     // every timer ever armed; references stay valid
    std::vector<cl_timer*> armed;    // armed, not yet run
    uint64_t next_timer_order = 0;
    uint64_t clock_ms = 0;
    bool loop_entered = false;
    bool loop_returned = false;
    bool stop_requested = false;
    std::thread::id loop_thread;
    std::optional<loop_command> command;
    uint64_t next_command_id = 0;
    uint64_t done_command_id = 0;
    int done_command_runs = 0;

    std::vector<std::unique_ptr<worker_start>> worker_starts;
    HANDLE worker_handle = nullptr;
    HANDLE parked_thread = nullptr;
    bool parked_thread_waiting = false;
    std::optional<DWORD> worker_result;
};

cl_ev_state& cl_ev() {
    static cl_ev_state* instance = new cl_ev_state;
    return *instance;
}

void notify() { shared().changed.notify_all(); }

// A thread for a creation that fails but leaves a handle: it never runs the
// routine, only waits until the process ends. It waits outside any
// cancellation point, so that ending it (TerminateThread) only marks it ended
// on native builds: the unwinding of a cancelled thread is more than the
// thread sanitizer can follow. The creation returns only once the thread
// waits: a thread ended while it still starts up may hold the loader's lock
// on Windows, and the process could then never exit.
DWORD WINAPI parked_thread_main(LPVOID) {
#if !defined(_WIN32)
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
#endif
    with_lock([] {
        cl_ev().parked_thread_waiting = true;
        notify();
    });
#if defined(_WIN32)
    for (;;) Sleep(INFINITE);
#else
    for (;;) pause();
#endif
}

DWORD WINAPI worker_main(LPVOID raw) {
    // The creation comes before everything the worker does in the journal, as
    // it does in time, however the two threads are scheduled.
    worker_start start{};
    {
        std::unique_lock<std::mutex> lock(shared().mutex);
        auto* waiting = static_cast<worker_start*>(raw);
        shared().changed.wait_for(lock, FAKE_TIMEOUT, [&] { return waiting->recorded; });
        start = *waiting;
    }
    mark_worker_thread();
    const DWORD result = start.routine(start.arg);
    with_lock([&] { cl_ev().worker_result = result; });
    fake_call returned = new_call("fake:worker_returned");
    returned.result = static_cast<long long>(result);
    finish_call(std::move(returned));
    return result;
}

// Runs `timer` on the loop's thread, outside the fake's lock.
void run_timer(std::unique_lock<std::mutex>& lock, const cl_timer& timer) {
    lock.unlock();
    fake_call fired = new_call("fake:timer_fired");
    fired.delay_ms = timer.delay_ms;
    fired.callback = fake_address(timer.callback);
    fired.callback_arg = timer.arg;
    finish_call(std::move(fired));
    timer.callback(timer.arg);
    lock.lock();
}

// Removes and answers the timer of this thread that falls due first, up to
// `until_ms`, or null.
cl_timer* take_due_timer(cl_ev_state& s, uint64_t until_ms) {
    const std::thread::id self = std::this_thread::get_id();
    auto best = s.armed.end();
    for (auto it = s.armed.begin(); it != s.armed.end(); ++it) {
        if ((*it)->thread != self || (*it)->due_ms > until_ms) continue;
        if (best == s.armed.end() || (*it)->due_ms < (*best)->due_ms ||
            ((*it)->due_ms == (*best)->due_ms && (*it)->order < (*best)->order)) {
            best = it;
        }
    }
    if (best == s.armed.end()) return nullptr;
    cl_timer* timer = *best;
    s.armed.erase(best);
    return timer;
}

int run_command(std::unique_lock<std::mutex>& lock, const loop_command& command) {
    cl_ev_state& s = cl_ev();
    int runs = 0;
    if (command.kind == loop_command_kind::fire_armed) {
        std::vector<cl_timer*> batch;
        const std::thread::id self = std::this_thread::get_id();
        for (auto it = s.armed.begin(); it != s.armed.end();) {
            if ((*it)->thread == self) {
                batch.push_back(*it);
                it = s.armed.erase(it);
            } else {
                ++it;
            }
        }
        std::sort(batch.begin(), batch.end(),
                  [](const cl_timer* a, const cl_timer* b) { return a->order < b->order; });
        for (const cl_timer* timer : batch) {
            run_timer(lock, *timer);
            ++runs;
        }
        return runs;
    }
    const uint64_t until = s.clock_ms + command.ms;
    while (cl_timer* timer = take_due_timer(s, until)) {
        s.clock_ms = std::max(s.clock_ms, timer->due_ms);
        run_timer(lock, *timer);
        ++runs;
    }
    s.clock_ms = until;
    return runs;
}

// Sends a command to the worker's loop and waits for it to be done.
int send_command(loop_command_kind kind, uint32_t ms, milliseconds timeout) {
    cl_ev_state& s = cl_ev();
    std::unique_lock<std::mutex> lock(shared().mutex);
    if (s.loop_entered && s.loop_thread == std::this_thread::get_id()) {
        add_misuse_locked("a loop command was sent from the loop's own thread");
        return -1;
    }
    const auto deadline = steady_clock::now() + timeout;
    if (!shared().changed.wait_until(lock, deadline,
                                     [&] { return s.loop_entered || s.loop_returned; }))
        return -1;
    if (s.loop_returned || s.stop_requested) return -1;
    const uint64_t id = ++s.next_command_id;
    s.command = loop_command{id, kind, ms};
    notify();
    if (!shared().changed.wait_until(lock, deadline,
                                     [&] { return s.done_command_id >= id || s.loop_returned; }))
        return -1;
    return s.done_command_id >= id ? s.done_command_runs : -1;
}

void record_loop_returned() {
    error_state_keeper keeper;
    finish_call(new_call("fake:loop_returned"));
}

}  // namespace

// ============================================================ test API

bool fake_wait_for_event_loop(milliseconds timeout) {
    std::unique_lock<std::mutex> lock(shared().mutex);
    return shared().changed.wait_for(lock, timeout, [] { return cl_ev().loop_entered; });
}

int fake_fire_timers(milliseconds timeout) {
    return send_command(loop_command_kind::fire_armed, 0, timeout);
}

int fake_advance_time(uint32_t ms, milliseconds timeout) {
    return send_command(loop_command_kind::advance, ms, timeout);
}

size_t fake_pending_timers(const void* callback) {
    return with_lock([&] {
        const auto& armed = cl_ev().armed;
        return static_cast<size_t>(std::count_if(armed.begin(), armed.end(), [&](const cl_timer* timer) {
            return !callback || fake_address(timer->callback) == callback;
        }));
    });
}

bool fake_end_event_loop(milliseconds timeout) {
    cl_ev_state& s = cl_ev();
    std::unique_lock<std::mutex> lock(shared().mutex);
    if (!shared().changed.wait_for(lock, timeout, [&] { return s.loop_entered || s.loop_returned; }))
        return false;
    s.stop_requested = true;
    notify();
    return true;
}

std::optional<DWORD> fake_wait_for_worker_return(milliseconds timeout) {
    std::unique_lock<std::mutex> lock(shared().mutex);
    shared().changed.wait_for(lock, timeout, [] { return cl_ev().worker_result.has_value(); });
    return cl_ev().worker_result;
}

HANDLE fake_worker_handle() {
    return with_lock([] { return cl_ev().worker_handle; });
}

HANDLE fake_parked_thread() {
    return with_lock([] { return cl_ev().parked_thread; });
}

bool fake_thread_handle_closed(HANDLE thread, milliseconds timeout) {
    const auto deadline = steady_clock::now() + timeout;
    for (;;) {
        DWORD code = 0;
        SetLastError(0);
        if (!GetExitCodeThread(thread, &code)) return GetLastError() == ERROR_INVALID_HANDLE;
        // The thread has ended and the handle still answers: nobody closed it.
        if (code != STILL_ACTIVE) return false;
        if (steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
}

// ============================================================ cl_ev

extern "C" int cl_ev_create_isolated_thread(HANDLE* handle, void* attributes, size_t stack_size,
                                            cl_thread_routine routine, void* arg, DWORD flags,
                                            DWORD* thread_id) {
    recorded_call recorded = begin_call("cl_ev_create_isolated_thread");
    fake_call& call = recorded.call;
    const std::optional<fake_failure>& failure = recorded.failure;
    call.routine = fake_address(routine);
    call.routine_arg = arg;
    call.stack_size = stack_size;
    call.flags = flags;
    if (attributes) add_misuse("cl_ev_create_isolated_thread: attributes must be null");
    if (flags != 0) add_misuse("cl_ev_create_isolated_thread: flags must be 0");
    int result = 0;
    worker_start* start = nullptr;
    if (!handle || !routine) {
        add_misuse("cl_ev_create_isolated_thread: no handle slot or no routine");
        result = -1;
    } else if (failure) {
        result = static_cast<int>(failure->result);
        if (failure->leave_handle) {
            HANDLE parked = CreateThread(nullptr, 0, parked_thread_main, nullptr, 0, thread_id);
            *handle = parked;
            std::unique_lock<std::mutex> lock(shared().mutex);
            cl_ev().parked_thread = parked;
            shared().changed.wait_for(lock, FAKE_TIMEOUT, [] { return cl_ev().parked_thread_waiting; });
        }
    } else {
        start = with_lock([&] {
            auto& starts = cl_ev().worker_starts;
            starts.push_back(std::make_unique<worker_start>(worker_start{routine, arg}));
            return starts.back().get();
        });
        HANDLE thread = CreateThread(nullptr, stack_size, worker_main, start, 0, thread_id);
        if (thread) {
            *handle = thread;
            with_lock([&] { cl_ev().worker_handle = thread; });
        } else {
            result = -1;
        }
    }
    call.result = result;
    finish(recorded);
    if (start) {
        with_lock([&] {
            start->recorded = true;
            notify();
        });
    }
    return result;
}

extern "C" int cl_event_loop(void) {
    std::optional<fake_failure> failure;
    {
        // The caller's error state comes back at once: a scripted one is set
        // only when the loop returns.
        recorded_call recorded = begin_call("cl_event_loop");
        failure = recorded.failure;
        recorded.call.result = scripted_int(failure);
        finish_call(std::move(recorded.call));
    }
    cl_ev_state& s = cl_ev();
    std::unique_lock<std::mutex> lock(shared().mutex);
    if (failure) {
        // A loop that cannot run returns at once.
        s.loop_returned = true;
        notify();
        lock.unlock();
        error_state_keeper keeper;
        finish_call(new_call("fake:loop_returned"));
        keeper.apply(failure);
        return static_cast<int>(failure->result);
    }
    if (s.loop_entered) {
        add_misuse_locked("cl_event_loop: a second loop while one runs");
        return -1;
    }
    s.loop_entered = true;
    s.loop_thread = std::this_thread::get_id();
    notify();
    for (;;) {
        shared().changed.wait(lock, [&] { return s.stop_requested || s.command.has_value(); });
        if (s.stop_requested) break;
        const loop_command command = *s.command;
        s.command.reset();
        const int runs = run_command(lock, command);
        s.done_command_id = command.id;
        s.done_command_runs = runs;
        notify();
    }
    s.loop_entered = false;
    s.loop_returned = true;
    notify();
    lock.unlock();
    record_loop_returned();
    return 0;
}

extern "C" void cl_event_loop_stop_all(void) {
    recorded_call recorded = begin_call("cl_event_loop_stop_all");
    finish(recorded);
    with_lock([] {
        cl_ev().stop_requested = true;
        notify();
    });
}

extern "C" cl_timer* cl_timer_start(uint32_t delay_ms, cl_timer_cb callback, void* arg) {
    recorded_call recorded = begin_call("cl_timer_start", fake_address(callback));
    fake_call& call = recorded.call;
    const std::optional<fake_failure>& failure = recorded.failure;
    call.delay_ms = delay_ms;
    call.callback = fake_address(callback);
    call.callback_arg = arg;
    cl_timer* timer = with_lock([&]() -> cl_timer* {
        cl_ev_state& s = cl_ev();
        if (!callback) {
            add_misuse_locked("cl_timer_start: null callback");
            return nullptr;
        }
        if (failure) return nullptr;
        cl_timer& armed = s.timers.emplace_back();
        armed.order = s.next_timer_order++;
        armed.due_ms = s.clock_ms + delay_ms;
        armed.delay_ms = delay_ms;
        armed.callback = callback;
        armed.arg = arg;
        armed.thread = std::this_thread::get_id();
        s.armed.push_back(&armed);
        return &armed;
    });
    call.result = timer ? 1 : 0;
    finish(recorded);
    return timer;
}
