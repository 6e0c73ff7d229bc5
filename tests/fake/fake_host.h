// A recording fake of the agent's services (libzembase, cl_ev, libipc_handler,
// libzemipc) for the plug-in's tests. A test executable links it together with
// the plug-in's objects in place of the agent's libraries; the Windows thread
// services stay the platform's (or the native compatibility library's).
//
// What it gives a test:
// - A journal: every call, in the order it was made, with its interesting
//   arguments and what the fake answered. Thread-safe; read it at any time.
// - Scripted failures: any service that answers something can be made to
//   fail on its Nth call, with a chosen result, a chosen last-error value
//   (SetLastError just before returning) and a chosen errno.
// - Timers that never run by time: they wait on a clock of the fake's own and
//   run on the worker thread, inside the fake's cl_event_loop, when the test
//   asks for it (fake_fire_timers, fake_advance_time). The loop otherwise
//   blocks waiting for the test's commands, so no test waits for a real tick.
// - ini files, path templates, mutexes, the keepalive resource and the
//   liveness registration, IPC registrations: small working models, so that
//   the plug-in sees the effects it relies on.
// - A registry that delivers requests and run-status prints to the
//   registered handlers on the test's own thread (fake_ipc_request,
//   fake_ipc_print) and answers what each delivery logged, output and replied.
// - A list of contract violations (fake_misuses): a handle that was never
//   created or already released, a mutex unlocked by a thread that does not
//   hold it, an ini handle used after it was freed, and so on.
//
// This header is the one tests include. Its services live in one file per
// agent library, as host/ has one header per library (fake_zembase.cpp,
// fake_cl_ev.cpp, fake_ipc_handler.cpp, fake_zemipc.cpp), on the journal and
// scripting they share (fake_journal.cpp).
//
// Every service keeps the caller's last-error value and errno unchanged,
// except where a scripted failure sets them. Each test process starts with a
// fresh fake; nothing here resets it.
#ifndef TESTS_FAKE_HOST_H
#define TESTS_FAKE_HOST_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cl_ev.h"
#include "cl_ev_stop.h"
#include "libipc_handler.h"
#include "libzembase.h"
#include "libzemipc.h"
#include "win_thread.h"

// How long any wait of the fake gives the plug-in before it reports failure.
// Far beyond anything a working build needs, sanitizers included: a wait
// that runs out means something never happened, not that it was slow.
inline constexpr std::chrono::milliseconds FAKE_TIMEOUT{60000};

// The agent's root folder that "@" stands for, until fake_set_agent_root.
inline constexpr const char* FAKE_AGENT_ROOT = "/agent/bin";

// The request context that the IPC services carry.
struct fake_request_context {
    const void* conn = nullptr;
    uint64_t seq = 0;
    uint32_t req_id = 0;
    bool operator==(const fake_request_context&) const = default;
};

// One journal entry. Every entry has the fields of the first group; each
// kind of call fills the named fields listed for it and leaves the others
// at their defaults.
//
// | name                          | fields                                                  |
// |-------------------------------|---------------------------------------------------------|
// | error_output                  | level, file, line, message (formatted), format          |
// | autolog_init                  | path, max_level                                         |
// | th_mutex_init                 | slot, handle_left (null when the slot was left alone)   |
// | th_mutex_lock/_unlock         | handle, mutexes_held                                    |
// | th_mutex_destroy              | handle                                                  |
// | dirutils_path_transform       | path_template, buffer, size, path_written               |
// | str_snprintf                  | buffer, size, format, text (what was written)           |
// | ini_file_load                 | path, ini (the handle answered, null on failure)        |
// | ini_file_get                  | ini, section, key, value; result 1 for a value, 0 null  |
// | ini_file_free                 | ini                                                     |
// | reg_module                    | module_name, timeout_s                                  |
// | cl_ev_create_isolated_thread  | routine, routine_arg, stack_size, flags                 |
// | cl_timer_start                | delay_ms, callback, callback_arg; result 1 armed, 0 null|
// | reg_ipc_handler               | handler_name, table (the address passed), slots (the    |
// |                               | four slots as the registry copied them)                 |
// | status_output                 | tag, format, text (formatted), context, mutexes_held    |
// | handle_zem_status_change_default | context, status                                      |
// | zem_ipc_response              | context, code, reply_text (`length` bytes), length      |
// | autolog_deinit, load_keepalive_resource, unload_keepalive_resource,       |
// | update_module_time, cl_event_loop (on entry), cl_event_loop_stop_all,     |
// | unreg_ipc_handler             | -                                                       |
//
// Entries whose name begins with "fake:" are the fake's own events:
//
// | fake:timer_fired     | delay_ms, callback, callback_arg; just before the callback runs |
// | fake:loop_returned   | cl_event_loop is about to return                                 |
// | fake:worker_returned | result: the worker routine's result                              |
// | fake:ipc_request     | handler_name, context, cmd, payload; a request is delivered      |
// | fake:ipc_print       | handler_name, context; a run-status print is delivered           |
//
// `request` ties an entry to the delivery (fake_ipc_request, fake_ipc_print)
// that was being served on its thread: the delivery's own "fake:" entry and
// everything the handler called share its number; 0 outside any delivery.
//
// th_mutex_lock is recorded once the mutex is held and th_mutex_unlock before
// it is released, so the entries of one mutex nest as its critical sections.
// `mutexes_held` counts the fake's mutexes the calling thread holds at that
// moment (the one just locked, or the one about to be unlocked, included).
struct fake_call {
    size_t index = 0;        // position in the journal
    std::string name;
    bool on_worker = false;  // made on the thread the fake started as the worker
    uint64_t request = 0;    // the delivery being served on this thread, or 0
    long long result = 0;    // what the fake answered (for pointers as above)

    // Logging.
    int level = 0;
    std::string file;
    int line = 0;
    std::string message;
    std::string format;
    int max_level = 0;

    // Texts written and paths.
    std::string path;
    std::string path_template;
    std::string path_written;
    std::string text;
    const void* buffer = nullptr;
    size_t size = 0;

    // Mutexes.
    const void* slot = nullptr;
    const void* handle_left = nullptr;
    const void* handle = nullptr;
    int mutexes_held = 0;

    // ini files.
    const void* ini = nullptr;
    std::string section;
    std::string key;
    std::string value;

    // Liveness.
    std::string module_name;
    int timeout_s = 0;

    // Threads and timers.
    const void* routine = nullptr;
    const void* routine_arg = nullptr;
    size_t stack_size = 0;
    DWORD flags = 0;
    uint32_t delay_ms = 0;
    const void* callback = nullptr;
    const void* callback_arg = nullptr;

    // IPC.
    std::string handler_name;
    const void* table = nullptr;
    ipc_handler_ops slots{};
    fake_request_context context;
    int32_t cmd = 0;
    std::optional<std::string> payload;  // nothing for a request without a payload text
    std::string tag;
    int32_t status = 0;
    int code = 0;
    std::string reply_text;
    int32_t length = 0;
};

// A function's address as the journal holds it.
template <typename F>
const void* fake_address(F* function) {
    return reinterpret_cast<const void*>(function);
}

// ---- journal

std::vector<fake_call> fake_journal();
// The entries with this name, in order.
std::vector<fake_call> fake_calls(std::string_view name);
size_t fake_count(std::string_view name);
// The error_output entries, in order.
std::vector<fake_call> fake_logs();
// How many error_output records have exactly this level and formatted text.
size_t fake_log_count(int level, std::string_view message);
// Waits until the journal holds at least `count` entries named `name`.
bool fake_wait_for_calls(std::string_view name, size_t count,
                         std::chrono::milliseconds timeout = FAKE_TIMEOUT);
// A text on one line, as the descriptions below show it: newlines as \n,
// carriage returns as \r.
std::string fake_shown(const std::string& text);
// One entry on one line, e.g. `w/error_output 1 "token_bucket module will
// exit"`: "w/" marks the worker thread; newlines in texts are shown as \n.
// No file names or line numbers, so that a pattern can match it anywhere.
std::string fake_describe(const fake_call& call);
// The last `count` entries, described and joined with " ; ".
std::string fake_journal_tail(size_t count);

// Contract violations seen so far, one text each; empty when the plug-in
// kept to every contract.
std::vector<std::string> fake_misuses();

// Runs `action` on the calling thread inside every later call of `service`,
// once the call is recorded and before it returns (after its effect, e.g. the
// slot of th_mutex_init is filled). The action may call the plug-in, but not
// in a way that comes back into the same service (a th_mutex_lock action
// that takes a token would recurse), and never the fake's loop commands from
// the worker thread.
void fake_on_call(std::string_view service, std::function<void(const fake_call&)> action);

// Whether th_mutex_lock and th_mutex_unlock are journaled (default yes).
// Switched off, they are neither recorded, nor counted, nor scriptable, nor
// hooked, and take no lock of the fake's: so many threads can hammer a bucket
// without the fake serialising them (and hiding races from the sanitizers).
void fake_record_mutex_calls(bool on);

// From now on, a normal process end (exit, or return from main) prints one
// line to stderr, for a death test's pattern:
//   fake at exit: last_error=<GetLastError of the exiting thread>
//   parked_exit_code=<GetExitCodeThread of the parked thread, or none>
//   tail: <fake_journal_tail(count)> ; <exit>
// all on one line.
void fake_dump_journal_at_exit(size_t count = 24);

// ---- scripted failures

struct fake_failure {
    // Which call of the service fails, counting every call since the process
    // started from 1; 0 makes every later call fail.
    int call = 1;
    // The answer. For services that answer a pointer only "null" exists, and
    // this is ignored.
    long long result = -1;
    // Set with SetLastError just before returning.
    std::optional<DWORD> last_error;
    // Set as errno just before returning.
    std::optional<int> errno_value;
    // th_mutex_init: a real mutex handle is left in the slot (without it the
    // slot is left as it was). cl_ev_create_isolated_thread: a thread is
    // started, parked for good, and its handle left in the slot (without it
    // the slot is left as it was): see fake_parked_thread.
    bool leave_handle = false;
    // cl_timer_start: only the armings of this callback count (as `call`
    // numbers them) and fail; null counts every arming.
    const void* callback = nullptr;
};

// What a failure does, by service:
// - th_mutex_init: no mutex is created (but see leave_handle).
// - ini_file_load, ini_file_get, cl_timer_start: null, and nothing is loaded
//   or armed.
// - cl_ev_create_isolated_thread: no worker is started.
// - reg_ipc_handler: nothing is registered.
// - load_keepalive_resource: nothing is loaded; reg_module: nothing is
//   registered (both usually with an errno_value, which they report by).
// - cl_event_loop: it returns the result at once, without running.
// - dirutils_path_transform: the buffer receives an empty string.
// - every other service: its effect still takes place; only the answer, the
//   last error and errno change.
// Services that answer nothing (void) cannot fail: naming one aborts. Several failures may be
// scripted for one service (for different calls).
void fake_fail(std::string_view service, fake_failure failure = {});

// ---- path templates

// What a leading "@" of a template expands to.
void fake_set_agent_root(std::string root);

// ---- mutexes (each handle is a real std::mutex)

// The handles passed to th_mutex_destroy, in order (unknown ones included).
std::vector<th_mutex_t> fake_destroyed_mutexes();
// True for a handle that th_mutex_init created (or left on failure) and that
// has not been destroyed.
bool fake_mutex_is_live(th_mutex_t mutex);

// ---- ini files

struct fake_ini_entry {
    std::string section;
    std::string key;
    std::string value;
};

// The contents of every later load: ini_file_get answers the value of the
// first entry whose section and key match exactly, or null. Until this is
// called a load gives an empty file.
void fake_ini_set(std::vector<fake_ini_entry> entries);
// Every later ini_file_load answers null (same as fake_fail with call 0).
void fake_ini_fail_load();

struct fake_ini_lookup {
    std::string section;
    std::string key;
    bool found = false;
};

// The ini_file_get calls, in order.
std::vector<fake_ini_lookup> fake_ini_lookups();
// How many ini_file_free calls were made (bad handles included).
int fake_ini_free_count();
// How many loaded handles have not been freed.
int fake_ini_open_count();
// Texts answered by ini_file_get are released by ini_file_free: a plug-in
// that keeps one reads freed memory (which the address sanitizer reports).

// ---- worker thread, event loop and timers
//
// cl_ev_create_isolated_thread starts the routine with CreateThread, through a
// small wrapper that marks the thread as the worker and records the
// routine's result. The routine starts once its creation is in the journal,
// so that the journal shows the creation first whichever thread runs first. cl_event_loop on the worker blocks waiting for the
// commands below; timers armed on a thread fire only from that thread's loop,
// and one armed on a thread that never runs its loop never fires.
// Every command waits for the loop (up to the timeout) and then for its own
// completion. Call them from the test's thread, never from the worker.

// True once the worker is inside cl_event_loop.
bool fake_wait_for_event_loop(std::chrono::milliseconds timeout = FAKE_TIMEOUT);
// Runs, on the worker, every timer armed on it so far, in arming order,
// whatever its delay (timers they arm wait for the next command), and returns
// how many ran; -1 when the loop could not be reached or has returned. The
// fake's clock does not move.
int fake_fire_timers(std::chrono::milliseconds timeout = FAKE_TIMEOUT);
// Moves the fake's clock on by `ms`, running on the worker every timer that
// falls due on the way (those armed on the way too), earliest first and in
// arming order for equal due times; a timer is due at its arming time plus
// its delay. Returns how many ran; -1 as above.
int fake_advance_time(uint32_t ms, std::chrono::milliseconds timeout = FAKE_TIMEOUT);
// Timers armed and not yet run, on any thread; of this callback only, unless null.
size_t fake_pending_timers(const void* callback = nullptr);
// Makes the worker's cl_event_loop return (the plug-in then shuts down).
// False when the loop was never reached.
bool fake_end_event_loop(std::chrono::milliseconds timeout = FAKE_TIMEOUT);
// The worker routine's result once it has returned; nothing on timeout.
std::optional<DWORD> fake_wait_for_worker_return(std::chrono::milliseconds timeout = FAKE_TIMEOUT);
// The handle given to the plug-in by the last successful thread creation.
HANDLE fake_worker_handle();
// The thread started by a failure with leave_handle, or null. It never runs
// the routine; it waits, outside any cancellation point, until the process
// ends (on native builds TerminateThread only marks it ended, exit code and
// all).
HANDLE fake_parked_thread();
// Waits until the thread of `thread` has ended, then tells whether the
// handle has been closed (the thread services answer ERROR_INVALID_HANDLE
// for it). False when the handle is still open, or on timeout.
bool fake_thread_handle_closed(HANDLE thread, std::chrono::milliseconds timeout = FAKE_TIMEOUT);
// For a death test's statement: waits for the process to end, and returns
// only after the timeout (the death test then fails).
void fake_block_until_exit(std::chrono::milliseconds timeout = FAKE_TIMEOUT);

// ---- keepalive resource and liveness registry

struct fake_liveness {
    bool resource_loaded = false;  // loaded and not unloaded since
    bool registered = false;       // reg_module succeeded (nothing withdraws it)
    std::string module_name;       // as registered
    int timeout_s = 0;
    int updates = 0;               // update_module_time calls since the registration
};

// Reported as misuses: a load while the resource is loaded, an unload while
// it is not, an update before any registration.
fake_liveness fake_liveness_state();

// ---- IPC handler registry

// The table registered under `name`, as the registry copied it.
std::optional<ipc_handler_ops> fake_ipc_handler(std::string_view name);

// What a delivery through the registry came to.
struct fake_ipc_answer {
    bool delivered = false;        // a table with that slot was registered under the name
    uint64_t request = 0;          // the `request` number of its journal entries
    fake_request_context context;  // the fresh context handed to the handler
    int result = 0;                // what the handler returned
    // Every journal entry the handler's thread made for this delivery, in
    // order, after the delivery's own "fake:" entry (which is not included).
    std::vector<fake_call> records;
    std::vector<fake_call> replies;  // its zem_ipc_response entries
    std::vector<fake_call> status;   // its status_output entries
    std::vector<fake_call> logs;     // its error_output entries
};

// Delivers, as the registry does, a command request (on_request) or a
// run-status print (print_status) to the table registered under `name`, on
// the calling thread, with a context that no earlier delivery had. `payload`
// may be null: the registry then hands the handler a null payload.
// status_output during a print adds to that print: its entries carry the
// print's context. Misuses: status_output outside a print, a reply with
// another context than the request's, a second reply, no reply at all.
fake_ipc_answer fake_ipc_request(std::string_view name, int32_t cmd, const char* payload);
fake_ipc_answer fake_ipc_print(std::string_view name);

#endif
