// The recording fake of the agent's services: see fake_host.h.
#include "fake_host.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#if !defined(_WIN32)
#include <pthread.h>
#include <unistd.h>
#endif

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Lets a test run plug-in code against services that record what they are asked and answer as
// scripted. A service typically builds a fake_call, asks take_failure for a scripted failure, does
// its small piece of work on the shared state and hands the call to finish_call, which journals
// it, wakes waiters and runs the hooks. The state sits behind one mutex and one condition
// variable, so the test API can wait for what other threads do. Timers run only while a thread
// sits in cl_event_loop and the test sends a command through send_command. Failures and hooks
// affect only calls made after they are set.
struct cl_timer {
    uint64_t order = 0;
    uint64_t due_ms = 0;  // on the fake's clock
    uint32_t delay_ms = 0;
    cl_timer_cb callback = nullptr;
    void* arg = nullptr;
    std::thread::id thread;
};

struct ini_file {
    // ini_file_get answers pointers into these strings, so they stay valid until ini_file_free
    // clears the list. The ini_file itself is not deleted, which is why a later use of the handle
    // can still read freed.
    std::vector<fake_ini_entry> entries;  // cleared by ini_file_free
    bool freed = false;
};

namespace {

struct fake_mutex {
    std::mutex lock;
    // The default id means that nobody holds the mutex. A thread stores its own id only after
    // taking lock and clears it before letting go, so comparing with one's own id gives a reliable
    // answer without holding lock.
    std::atomic<std::thread::id> owner{};
    std::atomic<bool> destroyed{false};
};

// Hands the routine and its argument from the creating thread to worker_main. It lives in a
// unique_ptr inside state::worker_starts, so its address holds when that vector grows.
struct worker_start {
    cl_thread_routine routine;
    void* arg;
    bool recorded = false;  // the creation is in the journal; under state::mutex
};

enum class loop_command_kind { fire_armed, advance };

// One order from the test to the loop. The ids start at 1, since send_command increments before
// use, so a done_command_id of 0 means that no command has been done yet.
struct loop_command {
    uint64_t id = 0;
    loop_command_kind kind = loop_command_kind::fire_armed;
    uint32_t ms = 0;
};

// Slots are not reused after a destroy, so this bounds the mutexes made over the whole process,
// not those alive at once: the 257th th_mutex_init reports a misuse and answers -1.
constexpr size_t MAX_MUTEXES = 256;

// Services that answer something, and so can be made to fail.
const std::set<std::string, std::less<>> FAILABLE = {
    "error_output",       "autolog_init",
    "autolog_deinit",     "th_mutex_init",
    "th_mutex_lock",      "th_mutex_unlock",
    "th_mutex_destroy",   "dirutils_path_transform",
    "str_snprintf",       "ini_file_load",
    "ini_file_get",       "load_keepalive_resource",
    "reg_module",         "update_module_time",
    "cl_ev_create_isolated_thread", "cl_event_loop",
    "cl_timer_start",     "reg_ipc_handler",
    "unreg_ipc_handler",  "status_output",
    "handle_zem_status_change_default", "zem_ipc_response",
};

// Everything the fake remembers for the process. The plain fields are read and written under
// mutex; the atomics exist for the mutex services, which look up handles and the recording switch
// without it.
struct state {
    std::mutex mutex;
    // Serves every kind of wait here: journal growth, loop state, commands, the worker's start and
    // its result. Waiters with different conditions share it, so a change must be announced with
    // notify_all; notify_one could wake the wrong one.
    std::condition_variable changed;

    std::vector<fake_call> journal;
    std::vector<std::string> misuses;
    // Calls seen per service, counted from 1 by take_failure. Mutex calls made while recording is
    // off return before that and are not counted.
    std::map<std::string, int, std::less<>> call_counts;
    // Scripted failures are not removed once used. Several may stand for one service, and
    // take_failure takes the first match in the order they were added.
    std::multimap<std::string, fake_failure, std::less<>> failures;
    std::map<std::string, std::vector<std::function<void(const fake_call&)>>, std::less<>> hooks;
    std::atomic<bool> record_mutex_calls{true};

    std::string agent_root = FAKE_AGENT_ROOT;

    // Every mutex ever made; never freed, so that a stale handle stays
    // recognisable instead of naming reused memory.
    std::atomic<fake_mutex*> mutexes[MAX_MUTEXES] = {};
    // Published after the slot it covers, so a reader that sees index + 1 here also finds the
    // pointer stored in slot index.
    std::atomic<size_t> mutex_count{0};
    std::vector<th_mutex_t> destroyed_mutexes;

    std::vector<fake_ini_entry> ini_entries;
    std::vector<fake_ini_lookup> ini_lookups;
    std::set<const ini_file*> ini_files;  // every handle ever answered
    int ini_free_count = 0;
    // Loads less valid frees. Refused frees raise ini_free_count but leave this alone, so a leak
    // shows here as a number above 0.
    int ini_open_count = 0;
    bool log_open = false;

    // Event loop and timers.
    std::deque<cl_timer> timers;     // every timer ever armed; references stay valid
    std::vector<cl_timer*> armed;    // armed, not yet run
    uint64_t next_timer_order = 0;
    uint64_t clock_ms = 0;
    bool loop_entered = false;
    // Stays true once set, also after a scripted loop failure; from then on send_command answers
    // -1 at once.
    bool loop_returned = false;
    // Not cleared again, so a stop requested before the loop starts makes cl_event_loop leave
    // before it takes a command.
    bool stop_requested = false;
    std::thread::id loop_thread;
    // A single slot, not a queue: the loop empties it before running the command, and a new
    // command replaces one that has not been picked up.
    std::optional<loop_command> command;
    uint64_t next_command_id = 0;
    uint64_t done_command_id = 0;
    int done_command_runs = 0;

    // Threads.
    std::vector<std::unique_ptr<worker_start>> worker_starts;
    HANDLE worker_handle = nullptr;
    HANDLE parked_thread = nullptr;
    std::optional<DWORD> worker_result;

    std::map<std::string, ipc_handler_ops, std::less<>> ipc_handlers;

    size_t dump_count = 0;
    bool dump_registered = false;
};

// Never destroyed: the plug-in's threads may still call in while the process
// exits.
state& fake() {
    static state* instance = new state;
    return *instance;
}

// Set by worker_main on its own thread and copied into calls by new_call, so the journal can tell
// the worker's calls from the test's. Timer callbacks count as the worker's when the loop runs on
// the worker.
thread_local bool on_worker_thread = false;

// Keeps the caller's last error and errno across the fake's own work, and
// sets the scripted ones on the way out.
class error_state_keeper {
public:
    error_state_keeper() : last_error_(GetLastError()), errno_(errno) {}
    // The real restore happens here, so a service must build its keeper before other work and let
    // it live until the return. Journalling, allocation and hooks in between may all change both
    // values.
    ~error_state_keeper() {
        SetLastError(last_error_);
        errno = errno_;
    }
    error_state_keeper(const error_state_keeper&) = delete;
    error_state_keeper& operator=(const error_state_keeper&) = delete;

    // Only replaces the saved values; the caller sees them when the destructor runs. A failure
    // that leaves one of the two unset keeps the caller's own value for it.
    void apply(const std::optional<fake_failure>& failure) {
        if (!failure) return;
        if (failure->last_error) last_error_ = *failure->last_error;
        if (failure->errno_value) errno_ = *failure->errno_value;
    }

private:
    DWORD last_error_;
    int errno_;
};

std::string text_of(const char* text) { return text ? text : "(null)"; }

// Formats in two passes, first to measure and then to write. With "%d" and 42 the measured length
// is 2, the buffer gets 3 bytes for the terminator, and the final resize drops it again.
std::string format_text(const char* format, va_list args) {
    if (!format) return "(null)";
    va_list copy;
    // The measuring pass uses up the list it is given, so it works on a copy; the second pass
    // would otherwise read arguments that are already spent.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) return "(unformattable)";
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

// For callers that already hold the state's mutex. That mutex is not recursive, so calling
// add_misuse from inside with_state would lock it twice on one thread.
void add_misuse_locked(state& s, std::string what) {
    s.misuses.push_back(std::move(what));
    s.changed.notify_all();
}

void add_misuse(std::string what) {
    state& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    add_misuse_locked(s, std::move(what));
}

std::string pointer_text(const void* pointer) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", pointer);
    return buffer;
}

fake_call new_call(const char* name) {
    fake_call call;
    call.name = name;
    call.on_worker = on_worker_thread;
    return call;
}

// Counts the call and answers the failure scripted for it, if any.
std::optional<fake_failure> take_failure(std::string_view name) {
    state& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto count = s.call_counts.find(name);
    if (count == s.call_counts.end()) count = s.call_counts.emplace(std::string(name), 0).first;
    // Counting from 1 makes a script with call 2 hit the second call, while call 0 matches each
    // one. With scripts for 2 and then 0 added in that order, call 1 gets the second script and
    // call 2 the first.
    const int nth = ++count->second;
    const auto [first, last] = s.failures.equal_range(name);
    for (auto it = first; it != last; ++it) {
        if (it->second.call == nth || it->second.call == 0) return it->second;
    }
    return std::nullopt;
}

// Records the call, then runs its hooks outside the fake's lock.
void finish_call(fake_call call) {
    state& s = fake();
    std::vector<std::function<void(const fake_call&)>> actions;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        call.index = s.journal.size();
        s.journal.push_back(call);
        const auto hooks = s.hooks.find(call.name);
        // The list is copied so that it can run without the lock. A hook may then use the fake
        // itself, even add another hook, which takes part from the next matching call on.
        if (hooks != s.hooks.end()) actions = hooks->second;
        s.changed.notify_all();
    }
    for (const auto& action : actions) action(call);
}

// Records the call and answers its result, with the scripted error state.
int answer(fake_call call, error_state_keeper& keeper, const std::optional<fake_failure>& failure) {
    // Read before the move hands the call over. The scripted error state is applied after
    // finish_call, and reaches the caller when the service's keeper is destroyed.
    const int result = static_cast<int>(call.result);
    finish_call(std::move(call));
    keeper.apply(failure);
    return result;
}

// Runs `work` on the fake's state under its lock; answers a copy of what
// it answers.
template <typename Work>
auto with_state(Work work) {
    state& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    return work(s);
}

// Journals something the fake did itself, under a name starting with "fake:". It skips
// take_failure, so it is neither counted nor failed, but hooks and waits by name work on it as on
// a service call.
void record_event(const char* name, long long number = 0, const void* pointer = nullptr,
                  const void* pointer2 = nullptr) {
    fake_call call = new_call(name);
    call.number = number;
    call.pointer = pointer;
    call.pointer2 = pointer2;
    finish_call(std::move(call));
}

// Compares addresses only and never follows the handle, so a wild or null handle just finds no
// match. It runs without the state's mutex; the acquire loads pair with the release stores in
// make_mutex.
fake_mutex* find_mutex(th_mutex_t handle) {
    state& s = fake();
    const size_t count = s.mutex_count.load(std::memory_order_acquire);
    for (size_t i = 0; i < count && i < MAX_MUTEXES; ++i) {
        fake_mutex* mutex = s.mutexes[i].load(std::memory_order_acquire);
        if (mutex == handle) return mutex;
    }
    return nullptr;
}

fake_mutex* make_mutex() {
    state& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    const size_t index = s.mutex_count.load(std::memory_order_relaxed);
    if (index >= MAX_MUTEXES) {
        add_misuse_locked(s, "th_mutex_init: more mutexes than the fake holds");
        return nullptr;
    }
    auto* mutex = new fake_mutex;
    // The slot must be stored before the count goes up, because find_mutex reads without the lock
    // and trusts the slots below the count to be filled. The lock taken above keeps two creations
    // from choosing the same index.
    s.mutexes[index].store(mutex, std::memory_order_release);
    s.mutex_count.store(index + 1, std::memory_order_release);
    return mutex;
}

// A live mutex for `handle`, or null after reporting the misuse.
fake_mutex* live_mutex(const char* service, th_mutex_t handle) {
    fake_mutex* mutex = find_mutex(handle);
    if (!mutex) {
        add_misuse(std::string(service) + ": unknown handle " + pointer_text(handle));
        return nullptr;
    }
    if (mutex->destroyed.load(std::memory_order_acquire)) {
        add_misuse(std::string(service) + ": destroyed handle " + pointer_text(handle));
        return nullptr;
    }
    return mutex;
}

// A scripted result wins over the service's own outcome; without a script the caller's success
// value, which may itself be an error code, goes through unchanged.
int scripted_int(const std::optional<fake_failure>& failure, int success = 0) {
    return failure ? static_cast<int>(failure->result) : success;
}

// A thread for a creation that fails but leaves a handle: it never runs the
// routine, only waits until the process ends. It waits outside any
// cancellation point, so that ending it (TerminateThread) only marks it ended
// on native builds: the unwinding of a cancelled thread is more than the
// thread sanitizer can follow.
DWORD WINAPI parked_thread_main(LPVOID) {
#if defined(_WIN32)
    for (;;) Sleep(INFINITE);
#else
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    for (;;) pause();
#endif
}

DWORD WINAPI worker_main(LPVOID raw) {
    // The creation comes before everything the worker does in the journal, as
    // it does in time, however the two threads are scheduled.
    worker_start start{};
    {
        state& s = fake();
        std::unique_lock<std::mutex> lock(s.mutex);
        auto* shared = static_cast<worker_start*>(raw);
        // The creating thread sets recorded only after its journal entry and that entry's hooks
        // are done. A hook on the creation that waits for the worker therefore holds the worker
        // back until FAKE_TIMEOUT, after which it goes on regardless.
        s.changed.wait_for(lock, FAKE_TIMEOUT, [&] { return shared->recorded; });
        start = *shared;
    }
    on_worker_thread = true;
    const DWORD result = start.routine(start.arg);
    // Stores the result before the event is journalled. with_state wakes nobody, so it is the
    // notification in record_event that lets fake_wait_for_worker_return see the value.
    with_state([&](state& s) {
        s.worker_result = result;
    });
    record_event("fake:worker_returned", static_cast<long long>(result));
    return result;
}

void dump_at_exit() {
    // Taken first, before locking, querying the parked thread or printing can overwrite the last
    // error that the exiting thread had left.
    const DWORD last_error = GetLastError();
    state& s = fake();
    size_t count = 0;
    HANDLE parked = nullptr;
    {
        // The lock covers only the two reads, because fake_journal_tail below takes the same
        // mutex.
        std::lock_guard<std::mutex> lock(s.mutex);
        count = s.dump_count;
        parked = s.parked_thread;
    }
    std::string parked_code = "none";
    if (parked) {
        DWORD code = 0;
        parked_code = GetExitCodeThread(parked, &code) ? std::to_string(code) : "invalid";
    }
    std::fprintf(stderr, "fake at exit: last_error=%lu parked_exit_code=%s tail: %s ; <exit>\n",
                 static_cast<unsigned long>(last_error), parked_code.c_str(),
                 fake_journal_tail(count).c_str());
    std::fflush(stderr);
}

// Runs `timer` on the loop's thread, outside the fake's lock.
void run_timer(std::unique_lock<std::mutex>& lock, const cl_timer& timer) {
    // The callback may arm timers or call other services that need the state's mutex. The
    // reference to the timer holds meanwhile, since adding to the end of a deque does not move its
    // elements.
    lock.unlock();
    // Journalled before the callback runs, so what the callback does appears after its firing.
    record_event("fake:timer_fired", timer.delay_ms, fake_address(timer.callback), timer.arg);
    timer.callback(timer.arg);
    lock.lock();
}

// Removes and answers the timer of this thread that falls due first, up to
// `until_ms`, or null.
cl_timer* take_due_timer(state& s, uint64_t until_ms) {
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
    state& s = fake();
    int runs = 0;
    if (command.kind == loop_command_kind::fire_armed) {
        // The timers are taken out before the first one runs, so one that a callback arms waits
        // for the next command. Without that, a timer that arms itself again would keep this
        // command going for ever. The clock does not move here.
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
    // Searches afresh after each run, because a callback may have armed a timer that is also due.
    // A 30 ms timer that arms itself again, advanced by 100 from clock 0, runs at 30, 60 and 90:
    // three runs, with the next due at 120.
    while (cl_timer* timer = take_due_timer(s, until)) {
        // The clock stands at the timer's due time while its callback runs, so a new delay counts
        // from there and not from the end of the advance. The max keeps the clock from going back.
        s.clock_ms = std::max(s.clock_ms, timer->due_ms);
        run_timer(lock, *timer);
        ++runs;
    }
    // Moves the clock over the rest of the span, also when no timer was due.
    s.clock_ms = until;
    return runs;
}

// Sends a command to the worker's loop and waits for it to be done.
int send_command(loop_command_kind kind, uint32_t ms, milliseconds timeout) {
    state& s = fake();
    std::unique_lock<std::mutex> lock(s.mutex);
    // The loop's own thread, for example inside a timer callback, would wait here for a command
    // that only it can carry out.
    if (s.loop_entered && s.loop_thread == std::this_thread::get_id()) {
        add_misuse_locked(s, "a loop command was sent from the loop's own thread");
        return -1;
    }
    // One deadline covers both waits, so the time spent waiting for the loop to start is taken
    // from the time left for the command.
    const auto deadline = steady_clock::now() + timeout;
    if (!s.changed.wait_until(lock, deadline, [&] { return s.loop_entered || s.loop_returned; }))
        return -1;
    if (s.loop_returned || s.stop_requested) return -1;
    const uint64_t id = ++s.next_command_id;
    s.command = loop_command{id, kind, ms};
    s.changed.notify_all();
    if (!s.changed.wait_until(lock, deadline,
                              [&] { return s.done_command_id >= id || s.loop_returned; }))
        return -1;
    // The loop may have returned before taking the command, which also ends the wait. Comparing
    // ids tells that case from a finished command and keeps the result of an earlier one from
    // being taken for this one.
    return s.done_command_id >= id ? s.done_command_runs : -1;
}

}  // namespace

// ============================================================ test API

std::vector<fake_call> fake_journal() {
    return with_state([](state& s) { return s.journal; });
}

std::vector<fake_call> fake_calls(std::string_view name) {
    state& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<fake_call> calls;
    for (const fake_call& call : s.journal)
        if (call.name == name) calls.push_back(call);
    return calls;
}

size_t fake_count(std::string_view name) {
    state& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<size_t>(std::count_if(s.journal.begin(), s.journal.end(),
                                             [&](const fake_call& c) { return c.name == name; }));
}

std::vector<fake_call> fake_logs() { return fake_calls("error_output"); }

size_t fake_log_count(int level, std::string_view message) {
    size_t count = 0;
    for (const fake_call& call : fake_logs())
        if (call.level == level && call.text == message) ++count;
    return count;
}

// Counts from the start of the journal, not from this call, so entries already there can satisfy
// it at once. To wait for one more call, pass the present count plus one.
bool fake_wait_for_calls(std::string_view name, size_t count, milliseconds timeout) {
    state& s = fake();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&] {
        return static_cast<size_t>(std::count_if(s.journal.begin(), s.journal.end(),
                                                 [&](const fake_call& c) { return c.name == name; })) >= count;
    });
}

// Writes a call as one line and leaves out empty texts, zero numbers, null pointers and a zero
// result. A reg_module call on the worker with text "x", number 30 and result 0 reads w/reg_module
// "x" 30. Line breaks are escaped so that the entry stays on one line.
std::string fake_describe(const fake_call& call) {
    auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (const char c : text) {
            if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else out += c;
        }
        return out + "\"";
    };
    std::string out = call.on_worker ? "w/" : "";
    out += call.name;
    // Log calls show only level and finished message; the raw format, which error_output keeps in
    // text2, would mostly repeat the message.
    if (call.name == "error_output") {
        return out + " " + std::to_string(call.level) + " " + quoted(call.text);
    }
    if (!call.text.empty()) out += " " + quoted(call.text);
    if (!call.text2.empty()) out += " " + quoted(call.text2);
    if (call.number != 0) out += " " + std::to_string(call.number);
    if (call.number2 != 0) out += " " + std::to_string(call.number2);
    if (call.pointer) out += " " + pointer_text(call.pointer);
    if (call.pointer2) out += " " + pointer_text(call.pointer2);
    if (call.result != 0) out += " -> " + std::to_string(call.result);
    return out;
}

std::string fake_journal_tail(size_t count) {
    const std::vector<fake_call> journal = fake_journal();
    // The sizes are compared before subtracting because the types are unsigned and would wrap.
    // With 5 entries, a count of 2 starts at index 3 and a count of 10 starts at 0.
    const size_t first = journal.size() > count ? journal.size() - count : 0;
    std::string out;
    for (size_t i = first; i < journal.size(); ++i) {
        if (!out.empty()) out += " ; ";
        out += fake_describe(journal[i]);
    }
    return out;
}

std::vector<std::string> fake_misuses() {
    return with_state([](state& s) { return s.misuses; });
}

// Hooks for one name add up and run in the order they were added, on the thread that made the call
// and before the service returns to its caller.
void fake_on_call(std::string_view service, std::function<void(const fake_call&)> action) {
    state& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.hooks[std::string(service)].push_back(std::move(action));
}

void fake_record_mutex_calls(bool on) { fake().record_mutex_calls.store(on); }

void fake_dump_journal_at_exit(size_t count) {
    state& s = fake();
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.dump_count = count;
        // Lets the handler be registered once, however often this is called; later calls only
        // change how many entries are printed.
        first = !s.dump_registered;
        s.dump_registered = true;
    }
    if (first) std::atexit(dump_at_exit);
}

void fake_fail(std::string_view service, fake_failure failure) {
    // A service outside the list never asks take_failure, so its script would silently do nothing.
    // Stopping the test here shows the mistake where it is made.
    if (FAILABLE.find(service) == FAILABLE.end()) {
        std::fprintf(stderr, "fake_fail: %.*s answers nothing and cannot fail\n",
                     static_cast<int>(service.size()), service.data());
        std::abort();
    }
    state& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failures.emplace(std::string(service), failure);
}

void fake_set_agent_root(std::string root) {
    state& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.agent_root = std::move(root);
}

std::vector<th_mutex_t> fake_destroyed_mutexes() {
    return with_state([](state& s) { return s.destroyed_mutexes; });
}

bool fake_mutex_is_live(th_mutex_t handle) {
    const fake_mutex* mutex = find_mutex(handle);
    return mutex && !mutex->destroyed.load(std::memory_order_acquire);
}

// ini_file_load copies these entries into the handle, so a change here reaches later loads only
// and leaves open handles as they are.
void fake_ini_set(std::vector<fake_ini_entry> entries) {
    state& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.ini_entries = std::move(entries);
}

// Call 0 matches each load, so every later ini_file_load answers null.
void fake_ini_fail_load() { fake_fail("ini_file_load", fake_failure{.call = 0}); }

std::vector<fake_ini_lookup> fake_ini_lookups() {
    return with_state([](state& s) { return s.ini_lookups; });
}

int fake_ini_free_count() {
    return with_state([](state& s) { return s.ini_free_count; });
}

int fake_ini_open_count() {
    return with_state([](state& s) { return s.ini_open_count; });
}

bool fake_wait_for_event_loop(milliseconds timeout) {
    state& s = fake();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&] { return s.loop_entered; });
}

int fake_fire_timers(milliseconds timeout) {
    return send_command(loop_command_kind::fire_armed, 0, timeout);
}

int fake_advance_time(uint32_t ms, milliseconds timeout) {
    return send_command(loop_command_kind::advance, ms, timeout);
}

// Counts timers of all threads. The fire_armed command takes its whole batch out first, so a
// callback that asks here no longer sees the batch's timers that have yet to run.
size_t fake_pending_timers() {
    return with_state([](state& s) { return s.armed.size(); });
}

// True means that the stop was requested, not that the loop has ended. Unlike
// cl_event_loop_stop_all, it leaves no call in the journal.
bool fake_end_event_loop(milliseconds timeout) {
    state& s = fake();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.changed.wait_for(lock, timeout, [&] { return s.loop_entered || s.loop_returned; }))
        return false;
    s.stop_requested = true;
    s.changed.notify_all();
    return true;
}

std::optional<DWORD> fake_wait_for_worker_return(milliseconds timeout) {
    state& s = fake();
    std::unique_lock<std::mutex> lock(s.mutex);
    // The outcome of the wait is not needed: after a timeout worker_result is still empty, and
    // that is the answer.
    s.changed.wait_for(lock, timeout, [&] { return s.worker_result.has_value(); });
    return s.worker_result;
}

HANDLE fake_worker_handle() {
    return with_state([](state& s) { return s.worker_handle; });
}

HANDLE fake_parked_thread() {
    return with_state([](state& s) { return s.parked_thread; });
}

// Nothing announces the closing of a handle, so this asks once a millisecond while the thread is
// active. Clearing the last error first keeps an old ERROR_INVALID_HANDLE from passing for a new
// one.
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

void fake_block_until_exit(milliseconds timeout) {
    state& s = fake();
    std::unique_lock<std::mutex> lock(s.mutex);
    // The condition is never true, so notifications do not end the wait; only the timeout does, if
    // the process has not exited by then.
    s.changed.wait_for(lock, timeout, [] { return false; });
}

std::optional<ipc_handler_ops> fake_ipc_handler(std::string_view name) {
    state& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.ipc_handlers.find(name);
    if (it == s.ipc_handlers.end()) return std::nullopt;
    return it->second;
}

// ============================================================ libzembase

extern "C" int error_output(int level, const char* file, int line, const char* format, ...) {
    error_state_keeper keeper;
    fake_call call = new_call("error_output");
    call.level = level;
    call.file = text_of(file);
    call.line = line;
    call.text2 = text_of(format);
    va_list args;
    va_start(args, format);
    call.text = format_text(format, args);
    va_end(args);
    const auto failure = take_failure("error_output");
    call.result = scripted_int(failure);
    return answer(std::move(call), keeper, failure);
}

extern "C" int autolog_init(const char* path, int max_level) {
    error_state_keeper keeper;
    fake_call call = new_call("autolog_init");
    call.text = text_of(path);
    call.number = max_level;
    const auto failure = take_failure("autolog_init");
    call.result = scripted_int(failure);
    with_state([&](state& s) {
        if (!path) add_misuse_locked(s, "autolog_init: null path");
        s.log_open = true;
    });
    return answer(std::move(call), keeper, failure);
}

extern "C" int autolog_deinit(void) {
    error_state_keeper keeper;
    fake_call call = new_call("autolog_deinit");
    const auto failure = take_failure("autolog_deinit");
    call.result = scripted_int(failure);
    with_state([&](state& s) {
        if (!s.log_open) add_misuse_locked(s, "autolog_deinit: no log is open");
        s.log_open = false;
    });
    return answer(std::move(call), keeper, failure);
}

extern "C" int th_mutex_init(th_mutex_t* slot) {
    error_state_keeper keeper;
    fake_call call = new_call("th_mutex_init");
    call.pointer = slot;
    const auto failure = take_failure("th_mutex_init");
    if (!slot) {
        add_misuse("th_mutex_init: null slot");
        call.result = -1;
    } else if (!failure || failure->leave_handle) {
        fake_mutex* mutex = make_mutex();
        if (mutex) {
            *slot = mutex;
            call.pointer2 = mutex;
        }
        call.result = failure ? failure->result : (mutex ? 0 : -1);
    } else {
        call.result = failure->result;
    }
    return answer(std::move(call), keeper, failure);
}

extern "C" int th_mutex_lock(th_mutex_t handle) {
    error_state_keeper keeper;
    fake_mutex* mutex = live_mutex("th_mutex_lock", handle);
    if (mutex) {
        if (mutex->owner.load() == std::this_thread::get_id()) {
            // A second lock by its holder would hang the test for good.
            add_misuse("th_mutex_lock: locked again by the thread that holds it");
            std::fprintf(stderr, "fake: th_mutex_lock of a mutex this thread holds\n");
            std::abort();
        }
        // May block, so it is done without the state's mutex. The journal entry follows once the
        // lock is held, so it marks the taking of the mutex and not the attempt.
        mutex->lock.lock();
        mutex->owner.store(std::this_thread::get_id());
    }
    // With recording off the call skips journal, hooks, count and scripted failures; the locking
    // itself has already happened above.
    if (!fake().record_mutex_calls.load()) return mutex ? 0 : -1;
    fake_call call = new_call("th_mutex_lock");
    call.pointer = handle;
    const auto failure = take_failure("th_mutex_lock");
    call.result = scripted_int(failure, mutex ? 0 : -1);
    return answer(std::move(call), keeper, failure);
}

extern "C" int th_mutex_unlock(th_mutex_t handle) {
    error_state_keeper keeper;
    fake_mutex* mutex = live_mutex("th_mutex_unlock", handle);
    if (mutex && mutex->owner.load() != std::this_thread::get_id()) {
        add_misuse("th_mutex_unlock: by a thread that does not hold it");
        // Dropping the pointer gives the answer -1 and skips the real unlock below, since
        // unlocking a std::mutex from a thread that does not own it is undefined behaviour.
        mutex = nullptr;
    }
    int result = mutex ? 0 : -1;
    std::optional<fake_failure> failure;
    if (fake().record_mutex_calls.load()) {
        fake_call call = new_call("th_mutex_unlock");
        call.pointer = handle;
        failure = take_failure("th_mutex_unlock");
        call.result = scripted_int(failure, result);
        result = static_cast<int>(call.result);
        // Journalled while the mutex is still held, so the next holder's lock entry cannot come
        // before this unlock. Hooks on this call also run with the mutex held.
        finish_call(std::move(call));
    }
    if (mutex) {
        // Must come before the unlock: afterwards another thread could already have stored its id,
        // and this would wipe it out.
        mutex->owner.store(std::thread::id{});
        mutex->lock.unlock();
    }
    keeper.apply(failure);
    return result;
}

extern "C" int th_mutex_destroy(th_mutex_t handle) {
    error_state_keeper keeper;
    fake_call call = new_call("th_mutex_destroy");
    call.pointer = handle;
    fake_mutex* mutex = live_mutex("th_mutex_destroy", handle);
    if (mutex && mutex->owner.load() != std::thread::id{}) {
        add_misuse("th_mutex_destroy: the mutex is held");
    }
    if (mutex) mutex->destroyed.store(true, std::memory_order_release);
    // The handle is noted even when live_mutex refused it, so fake_destroyed_mutexes lists the
    // destroy calls in order, repeated and unknown handles included.
    with_state([&](state& s) {
        s.destroyed_mutexes.push_back(handle);
    });
    const auto failure = take_failure("th_mutex_destroy");
    call.result = scripted_int(failure, mutex ? 0 : -1);
    return answer(std::move(call), keeper, failure);
}

extern "C" int dirutils_path_transform(const char* path_template, char* out, size_t size) {
    error_state_keeper keeper;
    fake_call call = new_call("dirutils_path_transform");
    call.text = text_of(path_template);
    call.number = static_cast<long long>(size);
    call.pointer = out;
    const auto failure = take_failure("dirutils_path_transform");
    std::string root;
    with_state([&](state& s) {
        root = s.agent_root;
    });
    int result = 0;
    if (!out || size == 0 || !path_template) {
        add_misuse("dirutils_path_transform: no template or no buffer");
        result = -1;
    } else {
        // A leading @ stands for the agent root. With root "/r", "@/conf" becomes "/r/conf", which
        // is 7 characters and needs a size of 8 for the terminator; size 7 fails. Other templates
        // are copied as they are.
        const std::string resolved =
            path_template[0] == '@' ? root + (path_template + 1) : std::string(path_template);
        if (failure || resolved.size() >= size) {
            // A path that does not fit leaves an empty string instead of a shortened path, and
            // text2 stays empty in the journal.
            out[0] = '\0';
            result = -1;
        } else {
            std::copy(resolved.begin(), resolved.end(), out);
            out[resolved.size()] = '\0';
            call.text2 = resolved;
        }
    }
    call.result = scripted_int(failure, result);
    result = static_cast<int>(call.result);
    finish_call(std::move(call));
    keeper.apply(failure);
    return result;
}

extern "C" int str_snprintf(char* buffer, size_t size, const char* format, ...) {
    error_state_keeper keeper;
    fake_call call = new_call("str_snprintf");
    call.number = static_cast<long long>(size);
    call.text2 = text_of(format);
    va_list args;
    va_start(args, format);
    // Follows vsnprintf: the answer is the full length even when the text was cut. Writing
    // "abcdef" with size 4 leaves "abc" and answers 6, so a result not below size means
    // truncation. The journal keeps the cut text, read back from the buffer.
    const int length = format ? std::vsnprintf(buffer, size, format, args) : -1;
    va_end(args);
    if (buffer && size > 0) call.text = buffer;
    const auto failure = take_failure("str_snprintf");
    call.result = scripted_int(failure, length);
    return answer(std::move(call), keeper, failure);
}

extern "C" ini_file* ini_file_load(const char* path) {
    error_state_keeper keeper;
    fake_call call = new_call("ini_file_load");
    call.text = text_of(path);
    const auto failure = take_failure("ini_file_load");
    ini_file* ini = nullptr;
    if (!failure) {
        state& s = fake();
        std::lock_guard<std::mutex> lock(s.mutex);
        ini = new ini_file{s.ini_entries, false};
        s.ini_files.insert(ini);
        ++s.ini_open_count;
    }
    call.pointer = ini;
    call.result = ini ? 1 : 0;
    finish_call(std::move(call));
    keeper.apply(failure);
    return ini;
}

extern "C" const char* ini_file_get(const ini_file* ini, const char* section, const char* key) {
    error_state_keeper keeper;
    fake_call call = new_call("ini_file_get");
    call.pointer = ini;
    call.text = text_of(section);
    call.text2 = text_of(key);
    const auto failure = take_failure("ini_file_get");
    const char* value = nullptr;
    with_state([&](state& s) {
        // Membership is checked before the handle is followed, so an unknown pointer is reported
        // without being read. Freed handles stay in the set and are told apart by their flag.
        if (s.ini_files.find(ini) == s.ini_files.end()) {
            add_misuse_locked(s, "ini_file_get: unknown handle " + pointer_text(ini));
        } else if (ini->freed) {
            add_misuse_locked(s, "ini_file_get: handle already freed");
        } else if (section && key && !failure) {
            for (const fake_ini_entry& entry : ini->entries) {
                if (entry.section == section && entry.key == key) {
                    // The first match wins when a key occurs twice. The pointer leads into the
                    // handle's own copy of the entries, so the caller may use it until
                    // ini_file_free and must not free it.
                    value = entry.value.c_str();
                    break;
                }
            }
        }
        // Misses are noted as well, including those caused by a scripted failure or a refused
        // handle; the last field tells whether a value was found.
        s.ini_lookups.push_back({call.text, call.text2, value != nullptr});
    });
    call.result = value ? 1 : 0;
    finish_call(std::move(call));
    keeper.apply(failure);
    return value;
}

extern "C" void ini_file_free(ini_file* ini) {
    error_state_keeper keeper;
    fake_call call = new_call("ini_file_free");
    call.pointer = ini;
    with_state([&](state& s) {
        // Counts the calls, not the successes: null, unknown and repeated frees are included.
        ++s.ini_free_count;
        if (!ini) {
            add_misuse_locked(s, "ini_file_free: null handle");
        } else if (s.ini_files.find(ini) == s.ini_files.end()) {
            add_misuse_locked(s, "ini_file_free: unknown handle " + pointer_text(ini));
        } else if (ini->freed) {
            add_misuse_locked(s, "ini_file_free: handle freed twice");
        } else {
            ini->freed = true;
            // Destroys the strings at once, so values obtained from this handle are no longer
            // valid, as after a real free, while the handle itself stays recognisable.
            ini->entries.clear();
            ini->entries.shrink_to_fit();
            --s.ini_open_count;
        }
    });
    finish_call(std::move(call));
}

extern "C" int load_keepalive_resource(void) {
    error_state_keeper keeper;
    fake_call call = new_call("load_keepalive_resource");
    const auto failure = take_failure("load_keepalive_resource");
    call.result = scripted_int(failure);
    return answer(std::move(call), keeper, failure);
}

extern "C" void unload_keepalive_resource(void) {
    error_state_keeper keeper;
    finish_call(new_call("unload_keepalive_resource"));
}

extern "C" int reg_module(const char* name, int timeout_s) {
    error_state_keeper keeper;
    fake_call call = new_call("reg_module");
    call.text = text_of(name);
    call.number = timeout_s;
    const auto failure = take_failure("reg_module");
    call.result = scripted_int(failure);
    return answer(std::move(call), keeper, failure);
}

extern "C" int update_module_time(void) {
    error_state_keeper keeper;
    fake_call call = new_call("update_module_time");
    const auto failure = take_failure("update_module_time");
    call.result = scripted_int(failure);
    return answer(std::move(call), keeper, failure);
}

// ============================================================ cl_ev

extern "C" int cl_ev_create_isolated_thread(HANDLE* handle, void* attributes, size_t stack_size,
                                            cl_thread_routine routine, void* arg, DWORD flags,
                                            DWORD* thread_id) {
    error_state_keeper keeper;
    fake_call call = new_call("cl_ev_create_isolated_thread");
    call.pointer = fake_address(routine);
    call.pointer2 = arg;
    call.number = static_cast<long long>(stack_size);
    call.number2 = flags;
    if (attributes) add_misuse("cl_ev_create_isolated_thread: attributes must be null");
    if (flags != 0) add_misuse("cl_ev_create_isolated_thread: flags must be 0");
    const auto failure = take_failure("cl_ev_create_isolated_thread");
    int result = 0;
    worker_start* start = nullptr;
    if (!handle || !routine) {
        add_misuse("cl_ev_create_isolated_thread: no handle slot or no routine");
        result = -1;
    } else if (failure) {
        result = static_cast<int>(failure->result);
        if (failure->leave_handle) {
            // The caller gets an error and yet finds a real, open thread handle in its slot. The
            // parked thread does not run the routine, so waiting for it to finish would not end by
            // itself.
            HANDLE parked = CreateThread(nullptr, 0, parked_thread_main, nullptr, 0, thread_id);
            *handle = parked;
            state& s = fake();
            std::lock_guard<std::mutex> lock(s.mutex);
            s.parked_thread = parked;
        }
    } else {
        with_state([&](state& s) {
            s.worker_starts.push_back(std::make_unique<worker_start>(worker_start{routine, arg}));
            start = s.worker_starts.back().get();
        });
        // The new thread may run at once, but worker_main waits for start->recorded, which is set
        // only after finish_call below. Thread and journal thus agree on which came first.
        HANDLE thread = CreateThread(nullptr, stack_size, worker_main, start, 0, thread_id);
        if (thread) {
            *handle = thread;
            state& s = fake();
            std::lock_guard<std::mutex> lock(s.mutex);
            s.worker_handle = thread;
        } else {
            result = -1;
        }
    }
    call.result = result;
    finish_call(std::move(call));
    if (start) {
        with_state([&](state& s) {
            // Set under the lock and then announced, as the worker waits on this flag. Setting it
            // earlier would let the worker's first calls get into the journal before its creation.
            start->recorded = true;
            s.changed.notify_all();
        });
    }
    keeper.apply(failure);
    return result;
}

extern "C" int cl_event_loop(void) {
    std::optional<fake_failure> failure;
    {
        error_state_keeper keeper;
        fake_call call = new_call("cl_event_loop");
        failure = take_failure("cl_event_loop");
        call.result = scripted_int(failure);
        finish_call(std::move(call));
    }
    state& s = fake();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (failure) {
        // A loop that cannot run returns at once.
        s.loop_returned = true;
        s.changed.notify_all();
        lock.unlock();
        error_state_keeper keeper;
        record_event("fake:loop_returned");
        keeper.apply(failure);
        return static_cast<int>(failure->result);
    }
    if (s.loop_entered) {
        add_misuse_locked(s, "cl_event_loop: a second loop while one runs");
        return -1;
    }
    // From here on send_command accepts commands, and takes loop_thread to tell whether it was
    // called from the loop itself.
    s.loop_entered = true;
    s.loop_thread = std::this_thread::get_id();
    s.changed.notify_all();
    for (;;) {
        // The wait releases the lock, which is how a test thread gets in to place a command. The
        // stop is checked first, so a command still pending then is dropped and its sender gets -1
        // through loop_returned.
        s.changed.wait(lock, [&] { return s.stop_requested || s.command.has_value(); });
        if (s.stop_requested) break;
        const loop_command command = *s.command;
        // Emptied before the command runs, because run_command gives up the lock around callbacks
        // and the slot must not look filled by the command already under way.
        s.command.reset();
        const int runs = run_command(lock, command);
        // Published only after the last callback. A stop requested by a callback does not cut the
        // command short: its remaining timers still run and its sender gets the count before the
        // loop leaves.
        s.done_command_id = command.id;
        s.done_command_runs = runs;
        s.changed.notify_all();
    }
    s.loop_entered = false;
    s.loop_returned = true;
    s.changed.notify_all();
    // record_event takes the state's mutex again. A thread woken by loop_returned may therefore
    // look at the journal before the fake:loop_returned entry is in it.
    lock.unlock();
    error_state_keeper keeper;
    record_event("fake:loop_returned");
    return 0;
}

extern "C" void cl_event_loop_stop_all(void) {
    error_state_keeper keeper;
    // Journalled before the stop is set, so this call comes ahead of the fake:loop_returned entry
    // it causes.
    finish_call(new_call("cl_event_loop_stop_all"));
    state& s = fake();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop_requested = true;
    s.changed.notify_all();
}

extern "C" cl_timer* cl_timer_start(uint32_t delay_ms, cl_timer_cb callback, void* arg) {
    error_state_keeper keeper;
    fake_call call = new_call("cl_timer_start");
    call.number = delay_ms;
    call.pointer = fake_address(callback);
    call.pointer2 = arg;
    const auto failure = take_failure("cl_timer_start");
    cl_timer* timer = nullptr;
    with_state([&](state& s) {
        if (!callback) {
            add_misuse_locked(s, "cl_timer_start: null callback");
        } else if (!failure) {
            // The deque keeps the timer for good, and the returned pointer stays valid after it
            // has fired; only the entry in armed goes away.
            cl_timer& armed = s.timers.emplace_back();
            armed.order = s.next_timer_order++;
            // Counted from the fake's clock and not from real time: at clock 60 a delay of 30 is
            // due at 90, however long the test takes.
            armed.due_ms = s.clock_ms + delay_ms;
            armed.delay_ms = delay_ms;
            armed.callback = callback;
            armed.arg = arg;
            // Only a loop on this same thread runs the timer. One armed elsewhere stays in armed
            // and keeps counting in fake_pending_timers.
            armed.thread = std::this_thread::get_id();
            s.armed.push_back(&armed);
            timer = &armed;
        }
    });
    call.result = timer ? 1 : 0;
    finish_call(std::move(call));
    keeper.apply(failure);
    return timer;
}

// ============================================================ libipc_handler

extern "C" int32_t reg_ipc_handler(const char* name, const ipc_handler_ops* ops) {
    error_state_keeper keeper;
    fake_call call = new_call("reg_ipc_handler");
    call.text = text_of(name);
    call.pointer = ops;
    const auto failure = take_failure("reg_ipc_handler");
    call.result = scripted_int(failure);
    with_state([&](state& s) {
        if (!name || !ops) {
            add_misuse_locked(s, "reg_ipc_handler: no name or no table");
        } else if (!failure) {
            // The table is copied, so fake_ipc_handler shows it as it was at registration even if
            // the caller changes its own later. A second registration under the same name replaces
            // the first.
            s.ipc_handlers[name] = *ops;
        }
    });
    return answer(std::move(call), keeper, failure);
}

extern "C" int unreg_ipc_handler(void) {
    error_state_keeper keeper;
    fake_call call = new_call("unreg_ipc_handler");
    const auto failure = take_failure("unreg_ipc_handler");
    call.result = scripted_int(failure);
    with_state([&](state& s) {
        // The service takes no name, so it drops all registered tables together.
        s.ipc_handlers.clear();
    });
    return answer(std::move(call), keeper, failure);
}

extern "C" int status_output(const char* tag, const char* format, ...) {
    error_state_keeper keeper;
    fake_call call = new_call("status_output");
    // The tag goes to text2 and the finished message to text. Unlike error_output, the raw format
    // is not kept.
    call.text2 = text_of(tag);
    va_list args;
    va_start(args, format);
    call.text = format_text(format, args);
    va_end(args);
    const auto failure = take_failure("status_output");
    call.result = scripted_int(failure);
    return answer(std::move(call), keeper, failure);
}

extern "C" int handle_zem_status_change_default(void* conn, uint64_t seq, uint32_t req_id,
                                                int32_t status) {
    error_state_keeper keeper;
    fake_call call = new_call("handle_zem_status_change_default");
    call.context = {conn, seq, req_id};
    call.number = status;
    const auto failure = take_failure("handle_zem_status_change_default");
    call.result = scripted_int(failure);
    return answer(std::move(call), keeper, failure);
}

// ============================================================ libzemipc

extern "C" int zem_ipc_response(void* conn, uint64_t seq, uint32_t req_id, int code,
                                const char* text, int32_t length) {
    error_state_keeper keeper;
    fake_call call = new_call("zem_ipc_response");
    call.context = {conn, seq, req_id};
    call.number = code;
    call.number2 = length;
    // The sign is checked before the cast, as -1 would turn into a huge size. The text need not
    // end in a zero byte: exactly length bytes are kept, and a length of 0 gives an empty text.
    if (!text || length < 0) {
        add_misuse("zem_ipc_response: no text or a negative length");
    } else {
        call.text.assign(text, static_cast<size_t>(length));
    }
    const auto failure = take_failure("zem_ipc_response");
    call.result = scripted_int(failure);
    return answer(std::move(call), keeper, failure);
}
