// The fake's journal, scripted failures, hooks and misuses, shared by the
// files of each agent library: see fake_host.h and fake_journal.h.
#include "fake_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

using std::chrono::milliseconds;

namespace fake_detail {

namespace {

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

// Set by mark_worker_thread on the thread itself; new_call copies it into each entry, and
// fake_describe shows it as the prefix w/.
thread_local bool worker_thread = false;
// Points at a local of the function that delivers, which puts the previous value back when the
// handler returns.
thread_local delivery* serving = nullptr;

// Runs from atexit and prints one line: the last error, the exit code of the parked thread and the
// journal's tail.
void dump_at_exit() {
    // Read before anything else, since locking and formatting below may change it.
    const DWORD last_error = GetLastError();
    const size_t count = with_lock([] { return shared().dump_count; });
    const HANDLE parked = fake_parked_thread();
    std::string parked_code = "none";
    if (parked) {
        DWORD code = 0;
        // A thread that is still running reads as 259, STILL_ACTIVE.
        parked_code = GetExitCodeThread(parked, &code) ? std::to_string(code) : "invalid";
    }
    std::fprintf(stderr, "fake at exit: last_error=%lu parked_exit_code=%s tail: %s ; <exit>\n",
                 static_cast<unsigned long>(last_error), parked_code.c_str(),
                 fake_journal_tail(count).c_str());
    std::fflush(stderr);
}

}  // namespace

journal_state& shared() {
    static journal_state* instance = new journal_state;
    return *instance;
}

delivery* current_delivery() { return serving; }
void set_current_delivery(delivery* now) { serving = now; }

bool on_worker_thread() { return worker_thread; }
void mark_worker_thread() { worker_thread = true; }

error_state_keeper::error_state_keeper() : last_error_(GetLastError()), errno_(errno) {}

// The saved values go back here, after the service's other work. In recorded_call the keeper is
// declared first and so destroyed last, once the entry and the failure have freed their memory,
// which could disturb either value.
error_state_keeper::~error_state_keeper() {
    SetLastError(last_error_);
    errno = errno_;
}

// Changes the saved values only; the destructor puts them in force. A failure that leaves one
// unset keeps the caller's own value for it.
void error_state_keeper::apply(const std::optional<fake_failure>& failure) {
    if (!failure) return;
    if (failure->last_error) last_error_ = *failure->last_error;
    if (failure->errno_value) errno_ = *failure->errno_value;
}

std::string text_of(const char* text) { return text ? text : "(null)"; }

// Formats twice: once to measure, once to write. For "%d items" with 12 the first pass answers 8,
// the buffer gets 9 bytes for the terminator, and the result is cut back to 8.
std::string format_text(const char* format, va_list args) {
    if (!format) return "(null)";
    va_list copy;
    // The measuring pass uses up the list it is given, so it works on a copy and leaves args for
    // the second pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) return "(unformattable)";
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

std::string pointer_text(const void* pointer) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", pointer);
    return buffer;
}

// The caller must hold the fake's lock, which is not recursive. The notification wakes waiters so
// that they test their condition again.
void add_misuse_locked(std::string what) {
    shared().misuses.push_back(std::move(what));
    shared().changed.notify_all();
}

void add_misuse(std::string what) {
    with_lock([&] { add_misuse_locked(std::move(what)); });
}

fake_call new_call(const char* name) {
    fake_call call;
    call.name = name;
    call.on_worker = worker_thread;
    call.request = serving ? serving->request : 0;
    return call;
}

// Counts from the first call of the process, not from when the failure was scripted. With a
// failure for call 2, the first call answers nothing and the second answers the failure; call 0
// matches each call. Failures are not removed once used.
std::optional<fake_failure> take_failure(std::string_view name, const void* callback) {
    journal_state& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto count = s.call_counts.find(name);
    if (count == s.call_counts.end()) count = s.call_counts.emplace(std::string(name), 0).first;
    const int nth = ++count->second;
    // Counted per callback as well, so a failure can name the second start of one timer however
    // many others were started in between.
    const int nth_of_callback = callback ? ++s.callback_counts[callback] : 0;
    // Equal keys keep their order of insertion, so when two failures match the same call the one
    // scripted first is used.
    const auto [first, last] = s.failures.equal_range(name);
    for (auto it = first; it != last; ++it) {
        const fake_failure& failure = it->second;
        // A failure naming no callback is judged by the service's count; one naming a callback is
        // skipped for all others and judged by that callback's count.
        if (failure.callback && failure.callback != callback) continue;
        const int counted = failure.callback ? nth_of_callback : nth;
        if (failure.call == counted || failure.call == 0) return failure;
    }
    return std::nullopt;
}

// Entries are numbered in the order calls finish, not the order they begin: whatever a service
// records while it works comes before its own entry.
void finish_call(fake_call call) {
    journal_state& s = shared();
    std::vector<std::function<void(const fake_call&)>> actions;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Taken under the lock together with the append, so an entry's index is also its position
        // in the journal.
        call.index = s.journal.size();
        s.journal.push_back(call);
        const auto hooks = s.hooks.find(call.name);
        // Copied out so that the hooks run without the lock. A hook may then call the fake's own
        // functions, or add hooks, without deadlock.
        if (hooks != s.hooks.end()) actions = hooks->second;
        s.changed.notify_all();
    }
    // Runs on the calling thread before the service returns, so a hook can hold the service up.
    // The entry is already in the journal by now.
    for (const auto& action : actions) action(call);
}

int scripted_int(const std::optional<fake_failure>& failure, int success) {
    return failure ? static_cast<int>(failure->result) : success;
}

// Braced initialisers are evaluated left to right, which fixes the order. The result is built
// directly in the caller's variable, which is why a type with an uncopyable keeper can be returned
// at all.
recorded_call begin_call(const char* service, const void* callback) {
    // In this order: the error state before the fake's own work touches it.
    return recorded_call{.keeper = {}, .call = new_call(service), .failure = take_failure(service, callback)};
}

// Moves the entry out, so recorded.call must not be read afterwards. The scripted error state is
// applied after the hooks have run, so nothing a hook does can replace it.
void finish(recorded_call& recorded) {
    finish_call(std::move(recorded.call));
    recorded.keeper.apply(recorded.failure);
}

int answer(recorded_call& recorded) {
    // Read first, because finish leaves the entry moved from.
    const int result = static_cast<int>(recorded.call.result);
    finish(recorded);
    return result;
}

int answer_scripted(recorded_call& recorded, int success) {
    recorded.call.result = scripted_int(recorded.failure, success);
    return answer(recorded);
}

}  // namespace fake_detail

using namespace fake_detail;

// ============================================================ test API

std::vector<fake_call> fake_journal() {
    // Answers a copy, which the caller can walk while other threads go on recording.
    return with_lock([] { return shared().journal; });
}

std::vector<fake_call> fake_calls(std::string_view name) {
    return with_lock([&] {
        std::vector<fake_call> calls;
        for (const fake_call& call : shared().journal)
            if (call.name == name) calls.push_back(call);
        return calls;
    });
}

size_t fake_count(std::string_view name) {
    return with_lock([&] {
        const auto& journal = shared().journal;
        return static_cast<size_t>(std::count_if(
            journal.begin(), journal.end(), [&](const fake_call& c) { return c.name == name; }));
    });
}

std::vector<fake_call> fake_logs() { return fake_calls("error_output"); }

// Both must match exactly; the message is compared after formatting, not as its format string.
size_t fake_log_count(int level, std::string_view message) {
    size_t count = 0;
    for (const fake_call& call : fake_logs())
        if (call.level == level && call.message == message) ++count;
    return count;
}

// Answers true at once if enough calls are already recorded, and false if the timeout passes
// first. Calls from before the wait count too, so a test waiting for one more must ask for the old
// count plus one.
bool fake_wait_for_calls(std::string_view name, size_t count, milliseconds timeout) {
    journal_state& s = shared();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&] {
        return static_cast<size_t>(std::count_if(s.journal.begin(), s.journal.end(),
                                                 [&](const fake_call& c) { return c.name == name; })) >= count;
    });
}

std::string fake_shown(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

std::string fake_describe(const fake_call& call) {
    auto quoted = [](const std::string& text) { return "\"" + fake_shown(text) + "\""; };
    std::string out = call.on_worker ? "w/" : "";
    out += call.name;
    if (call.name == "error_output") {
        return out + " " + std::to_string(call.level) + " " + quoted(call.message);
    }
    // The fields a kind fills, in one fixed order; defaults are left out.
    for (const std::string* text :
         {&call.handler_name, &call.module_name, &call.path_template, &call.path_written, &call.path,
          &call.section, &call.key, &call.value, &call.tag, &call.text, &call.reply_text}) {
        if (!text->empty()) out += " " + quoted(*text);
    }
    if (call.payload) out += " payload=" + quoted(*call.payload);
    for (const long long number :
         {static_cast<long long>(call.max_level), static_cast<long long>(call.size),
          static_cast<long long>(call.stack_size), static_cast<long long>(call.flags),
          static_cast<long long>(call.delay_ms), static_cast<long long>(call.timeout_s),
          static_cast<long long>(call.cmd), static_cast<long long>(call.status),
          static_cast<long long>(call.code), static_cast<long long>(call.length)}) {
        if (number != 0) out += " " + std::to_string(number);
    }
    for (const void* pointer : {call.slot, call.handle_left, call.handle, call.ini, call.routine,
                                call.routine_arg, call.callback, call.callback_arg}) {
        if (pointer) out += " " + pointer_text(pointer);
    }
    if (call.result != 0) out += " -> " + std::to_string(call.result);
    return out;
}

std::string fake_journal_tail(size_t count) {
    const std::vector<fake_call> journal = fake_journal();
    // Compared before subtracting, as the sizes are unsigned. With 10 entries and a count of 3 it
    // starts at index 7; with a count of 20 it starts at 0.
    const size_t first = journal.size() > count ? journal.size() - count : 0;
    std::string out;
    for (size_t i = first; i < journal.size(); ++i) {
        if (!out.empty()) out += " ; ";
        out += fake_describe(journal[i]);
    }
    return out;
}

std::vector<std::string> fake_misuses() {
    return with_lock([] { return shared().misuses; });
}

// Hooks of one service add up and run in the order they were added. Calls already recorded do not
// trigger them.
void fake_on_call(std::string_view service, std::function<void(const fake_call&)> action) {
    with_lock([&] { shared().hooks[std::string(service)].push_back(std::move(action)); });
}

// A repeated call changes the count, which is read at exit, but does not register the dump a
// second time.
void fake_dump_journal_at_exit(size_t count) {
    const bool first = with_lock([&] {
        shared().dump_count = count;
        const bool was = shared().dump_registered;
        shared().dump_registered = true;
        return !was;
    });
    if (first) std::atexit(dump_at_exit);
}

// Stops the test on a service not in the table, so a misspelt name cannot pass as a failure that
// never happened. Failures are added to those already scripted, not put in their place.
void fake_fail(std::string_view service, fake_failure failure) {
    if (FAILABLE.find(service) == FAILABLE.end()) {
        // The view need not end in a null, so its length is passed along.
        std::fprintf(stderr, "fake_fail: %.*s answers nothing and cannot fail\n",
                     static_cast<int>(service.size()), service.data());
        std::abort();
    }
    with_lock([&] { shared().failures.emplace(std::string(service), failure); });
}

// The condition is never true, so notifications do not end the wait; only the timeout does. The
// lock is released while waiting, and other threads can go on recording.
void fake_block_until_exit(milliseconds timeout) {
    journal_state& s = shared();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.changed.wait_for(lock, timeout, [] { return false; });
}
