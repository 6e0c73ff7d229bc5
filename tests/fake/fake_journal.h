// What the fake's service files share: the one lock over all of the fake's
// state, the journal, scripted failures, hooks, misuses, and what each thread
// is doing for the fake (worker, delivery being served). Tests include
// fake_host.h, not this.
#ifndef TESTS_FAKE_JOURNAL_H
#define TESTS_FAKE_JOURNAL_H

#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_host.h"

namespace fake_detail {

// Everything of the fake's, in every service file, is guarded by `mutex`;
// `changed` is notified whenever any of it changes.
struct journal_state {
    std::mutex mutex;
    std::condition_variable changed;

    std::vector<fake_call> journal;
    std::vector<std::string> misuses;
    std::map<std::string, int, std::less<>> call_counts;
    std::map<const void*, int> callback_counts;
    std::multimap<std::string, fake_failure, std::less<>> failures;
    std::map<std::string, std::vector<std::function<void(const fake_call&)>>, std::less<>> hooks;

    size_t dump_count = 0;
    bool dump_registered = false;
};

// Never destroyed: the plug-in's threads may still call in while the process
// exits.
journal_state& shared();

// Runs `work` under the fake's lock and answers what it answers.
template <typename Work>
auto with_lock(Work work) {
    std::lock_guard<std::mutex> lock(shared().mutex);
    return work();
}

// The delivery an IPC handler is serving on this thread.
struct delivery {
    uint64_t request = 0;
    fake_request_context context;
    bool is_print = false;
    int replies = 0;
};

// This thread's delivery, or null outside one.
delivery* current_delivery();
void set_current_delivery(delivery* serving);

// How many of the fake's mutexes this thread holds.
int mutexes_held_here();

// Whether this thread is the worker the fake started.
bool on_worker_thread();
void mark_worker_thread();

// Keeps the caller's last error and errno across the fake's own work, and
// sets the scripted ones on the way out.
class error_state_keeper {
public:
    error_state_keeper();
    ~error_state_keeper();
    error_state_keeper(const error_state_keeper&) = delete;
    error_state_keeper& operator=(const error_state_keeper&) = delete;

    void apply(const std::optional<fake_failure>& failure);

private:
    DWORD last_error_;
    int errno_;
};

std::string text_of(const char* text);
std::string format_text(const char* format, va_list args);
std::string pointer_text(const void* pointer);

void add_misuse_locked(std::string what);
void add_misuse(std::string what);

// A journal entry for this thread, not yet recorded.
fake_call new_call(const char* name);
// Counts the call and answers the failure scripted for it, if any. With a
// callback (cl_timer_start), failures naming that callback count its calls only.
std::optional<fake_failure> take_failure(std::string_view name, const void* callback = nullptr);
// Records the call, then runs its hooks outside the fake's lock.
void finish_call(fake_call call);
// The scripted result, or `success` when no failure is scripted.
int scripted_int(const std::optional<fake_failure>& failure, int success = 0);

// One call of a service as the fake records it: the caller's error state,
// kept until the service returns; the call's journal entry; the failure
// scripted for it, if any.
struct recorded_call {
    error_state_keeper keeper;
    fake_call call;
    std::optional<fake_failure> failure;
};

// How every recorded service begins: the caller's error state kept, the
// entry for this thread begun, and the call counted against the failures
// scripted for `service` (see take_failure).
recorded_call begin_call(const char* service, const void* callback = nullptr);
// Records the call, and has the scripted error state set on the way out.
void finish(recorded_call& recorded);
// finish, answering the call's result.
int answer(recorded_call& recorded);
// The call's result made the scripted one (or `success`), then answer.
int answer_scripted(recorded_call& recorded, int success = 0);

}  // namespace fake_detail

#endif
