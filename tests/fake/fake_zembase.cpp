// libzembase in the recording fake: the log, mutexes (each a real
// std::mutex), path templates, bounded formatting, ini files, the keepalive
// resource and the liveness registry.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "fake_journal.h"

using namespace fake_detail;

// The handle stays allocated after it is freed: the flag tells a second free or a late read from
// an unknown pointer.
struct ini_file {
    std::vector<fake_ini_entry> entries;  // cleared by ini_file_free
    bool freed = false;
};

namespace {

// The address of this object is the handle the plug-in gets. The owner is the default thread id
// while nobody holds the lock, which is how unlock and destroy judge their caller.
struct fake_mutex {
    std::mutex lock;
    std::atomic<std::thread::id> owner{};
    std::atomic<bool> destroyed{false};
};

// The table has a fixed size so that lookups can walk it without a lock; a growing vector could
// move its elements under a reader.
constexpr size_t MAX_MUTEXES = 256;

// Guarded by the fake's lock, except the mutex table, which lock and unlock
// read without it.
struct zembase_state {
    std::atomic<bool> record_mutex_calls{true};
    // Put in place of a leading @ by dirutils_path_transform.
    std::string agent_root = FAKE_AGENT_ROOT;
    bool log_open = false;

    // Every mutex ever made; never freed, so that a stale handle stays
    // recognisable instead of naming reused memory.
    std::atomic<fake_mutex*> mutexes[MAX_MUTEXES] = {};
    std::atomic<size_t> mutex_count{0};
    // Every handle passed to th_mutex_destroy, in order, including those it refused.
    std::vector<th_mutex_t> destroyed_mutexes;

    // What the next ini_file_load copies into its handle.
    std::vector<fake_ini_entry> ini_entries;
    std::vector<fake_ini_lookup> ini_lookups;
    std::set<const ini_file*> ini_files;  // every handle ever answered
    // Counts each call of ini_file_free, refused ones too; the open count below falls only when a
    // live handle is freed.
    int ini_free_count = 0;
    int ini_open_count = 0;

    fake_liveness liveness;
};

zembase_state& zembase() {
    static zembase_state* instance = new zembase_state;
    return *instance;
}

// The fake's mutexes this thread holds.
thread_local int mutexes_held = 0;

// Compares addresses and never follows the handle, so any value may be asked about, even null or a
// pointer to something else. Null matches no slot, because only filled slots are below the count.
fake_mutex* find_mutex(th_mutex_t handle) {
    zembase_state& z = zembase();
    // Pairs with the release store in make_mutex: a reader that sees a count of 3 also sees the
    // first three slots filled.
    const size_t count = z.mutex_count.load(std::memory_order_acquire);
    for (size_t i = 0; i < count && i < MAX_MUTEXES; ++i) {
        fake_mutex* mutex = z.mutexes[i].load(std::memory_order_acquire);
        if (mutex == handle) return mutex;
    }
    return nullptr;
}

fake_mutex* make_mutex() {
    return with_lock([]() -> fake_mutex* {
        zembase_state& z = zembase();
        // Relaxed is enough, since the count is written only here, under the fake's lock.
        const size_t index = z.mutex_count.load(std::memory_order_relaxed);
        if (index >= MAX_MUTEXES) {
            add_misuse_locked("th_mutex_init: more mutexes than the fake holds");
            return nullptr;
        }
        auto* mutex = new fake_mutex;
        // The slot is filled before the count is raised. The other way round, a reader could see
        // the new count and find the slot still null.
        z.mutexes[index].store(mutex, std::memory_order_release);
        z.mutex_count.store(index + 1, std::memory_order_release);
        return mutex;
    });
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

}  // namespace

int fake_detail::mutexes_held_here() { return mutexes_held; }

// ============================================================ test API

void fake_record_mutex_calls(bool on) { zembase().record_mutex_calls.store(on); }

// Applies to paths resolved from now on; those already written to a buffer stay.
void fake_set_agent_root(std::string root) {
    with_lock([&] { zembase().agent_root = std::move(root); });
}

std::vector<th_mutex_t> fake_destroyed_mutexes() {
    return with_lock([] { return zembase().destroyed_mutexes; });
}

// Reports no misuse, so a test can ask about any handle. An unknown one answers false.
bool fake_mutex_is_live(th_mutex_t handle) {
    const fake_mutex* mutex = find_mutex(handle);
    return mutex && !mutex->destroyed.load(std::memory_order_acquire);
}

// Handles already loaded keep the entries they were given.
void fake_ini_set(std::vector<fake_ini_entry> entries) {
    with_lock([&] { zembase().ini_entries = std::move(entries); });
}

// Call 0 matches each load, so every later one answers null.
void fake_ini_fail_load() { fake_fail("ini_file_load", fake_failure{.call = 0}); }

std::vector<fake_ini_lookup> fake_ini_lookups() {
    return with_lock([] { return zembase().ini_lookups; });
}

int fake_ini_free_count() {
    return with_lock([] { return zembase().ini_free_count; });
}

int fake_ini_open_count() {
    return with_lock([] { return zembase().ini_open_count; });
}

fake_liveness fake_liveness_state() {
    return with_lock([] { return zembase().liveness; });
}

// ============================================================ libzembase

extern "C" int error_output(int level, const char* file, int line, const char* format, ...) {
    recorded_call recorded = begin_call("error_output");
    fake_call& call = recorded.call;
    call.level = level;
    call.file = text_of(file);
    call.line = line;
    call.format = text_of(format);
    va_list args;
    va_start(args, format);
    call.message = format_text(format, args);
    va_end(args);
    return answer_scripted(recorded);
}

extern "C" int autolog_init(const char* path, int max_level) {
    recorded_call recorded = begin_call("autolog_init");
    recorded.call.path = text_of(path);
    recorded.call.max_level = max_level;
    with_lock([&] {
        if (!path) add_misuse_locked("autolog_init: null path");
        zembase().log_open = true;
    });
    return answer_scripted(recorded);
}

extern "C" int autolog_deinit(void) {
    recorded_call recorded = begin_call("autolog_deinit");
    with_lock([&] {
        if (!zembase().log_open) add_misuse_locked("autolog_deinit: no log is open");
        zembase().log_open = false;
    });
    return answer_scripted(recorded);
}

// A scripted failure normally leaves the slot untouched. With leave_handle it makes a real mutex,
// stores it in the slot and still answers the failure, so a test can see what the caller does with
// a handle left behind by a failed call.
extern "C" int th_mutex_init(th_mutex_t* slot) {
    recorded_call recorded = begin_call("th_mutex_init");
    fake_call& call = recorded.call;
    const std::optional<fake_failure>& failure = recorded.failure;
    call.slot = slot;
    if (!slot) {
        add_misuse("th_mutex_init: null slot");
        call.result = -1;
    } else if (!failure || failure->leave_handle) {
        fake_mutex* mutex = make_mutex();
        if (mutex) {
            *slot = mutex;
            call.handle_left = mutex;
        }
        // The scripted result wins; otherwise 0, or -1 when the table is full.
        call.result = failure ? failure->result : (mutex ? 0 : -1);
    } else {
        call.result = failure->result;
    }
    // The result is already decided. answer_scripted would put 0 over the -1 of a null slot or a
    // full table.
    return answer(recorded);
}

// The lock and the unlock are recorded only while mutex calls are, and
// counted for their scripted failures while the mutex is held: they make
// their records themselves.
extern "C" int th_mutex_lock(th_mutex_t handle) {
    error_state_keeper keeper;
    fake_mutex* mutex = live_mutex("th_mutex_lock", handle);
    if (mutex) {
        // Can be tested before locking: only this thread stores its own id, and it clears the id
        // before it unlocks, so a match means it holds the mutex now.
        if (mutex->owner.load() == std::this_thread::get_id()) {
            // A second lock by its holder would hang the test for good.
            add_misuse("th_mutex_lock: locked again by the thread that holds it");
            std::fprintf(stderr, "fake: th_mutex_lock of a mutex this thread holds\n");
            std::abort();
        }
        mutex->lock.lock();
        // Stored only once the lock is held, so a thread still waiting does not show as the owner.
        mutex->owner.store(std::this_thread::get_id());
        ++mutexes_held;
    }
    // While recording is off, calls are neither counted nor failed, so scripted call numbers refer
    // to recorded calls only.
    if (!zembase().record_mutex_calls.load()) return mutex ? 0 : -1;
    fake_call call = new_call("th_mutex_lock");
    call.handle = handle;
    // Includes the mutex just taken. Unlock records its count before lowering it, so the lock and
    // unlock of a single mutex both show 1.
    call.mutexes_held = mutexes_held;
    const auto failure = take_failure("th_mutex_lock");
    // A scripted failure changes the answer, not the mutex, which this thread holds from here on.
    call.result = scripted_int(failure, mutex ? 0 : -1);
    const int result = static_cast<int>(call.result);
    // Hooks of this service run while the mutex is held, so a hook can keep other threads waiting
    // for it.
    finish_call(std::move(call));
    keeper.apply(failure);
    return result;
}

extern "C" int th_mutex_unlock(th_mutex_t handle) {
    error_state_keeper keeper;
    fake_mutex* mutex = live_mutex("th_mutex_unlock", handle);
    if (mutex && mutex->owner.load() != std::this_thread::get_id()) {
        add_misuse("th_mutex_unlock: by a thread that does not hold it");
        // Treated as no mutex from here on: the call answers -1 unless scripted otherwise, and the
        // real holder keeps its lock.
        mutex = nullptr;
    }
    int result = mutex ? 0 : -1;
    std::optional<fake_failure> failure;
    // Recorded before the mutex is released. Recorded afterwards, another thread's lock could
    // enter the journal ahead of this unlock.
    if (zembase().record_mutex_calls.load()) {
        fake_call call = new_call("th_mutex_unlock");
        call.handle = handle;
        call.mutexes_held = mutexes_held;
        failure = take_failure("th_mutex_unlock");
        call.result = scripted_int(failure, result);
        result = static_cast<int>(call.result);
        finish_call(std::move(call));
    }
    if (mutex) {
        --mutexes_held;
        // Cleared before the release; cleared after it, this store could wipe the id of the next
        // holder.
        mutex->owner.store(std::thread::id{});
        mutex->lock.unlock();
    }
    keeper.apply(failure);
    return result;
}

extern "C" int th_mutex_destroy(th_mutex_t handle) {
    recorded_call recorded = begin_call("th_mutex_destroy");
    recorded.call.handle = handle;
    fake_mutex* mutex = live_mutex("th_mutex_destroy", handle);
    if (mutex && mutex->owner.load() != std::thread::id{}) {
        add_misuse("th_mutex_destroy: the mutex is held");
    }
    // Only marked, not freed, so later use of the handle is still reported as a destroyed one.
    if (mutex) mutex->destroyed.store(true, std::memory_order_release);
    with_lock([&] { zembase().destroyed_mutexes.push_back(handle); });
    return answer_scripted(recorded, mutex ? 0 : -1);
}

extern "C" int dirutils_path_transform(const char* path_template, char* out, size_t size) {
    recorded_call recorded = begin_call("dirutils_path_transform");
    fake_call& call = recorded.call;
    const std::optional<fake_failure>& failure = recorded.failure;
    call.path_template = text_of(path_template);
    call.size = size;
    call.buffer = out;
    // Copied under the lock, so that fake_set_agent_root on another thread cannot change it during
    // the work below.
    const std::string root = with_lock([] { return zembase().agent_root; });
    int result = 0;
    if (!out || size == 0 || !path_template) {
        add_misuse("dirutils_path_transform: no template or no buffer");
        result = -1;
    } else {
        // With root C:/agent, the template @/log becomes C:/agent/log. A template without the @ is
        // taken as it is.
        const std::string resolved =
            path_template[0] == '@' ? root + (path_template + 1) : std::string(path_template);
        // The terminator needs a place too: C:/agent/log has 12 characters, so a size of 12 fails
        // and 13 succeeds. On failure the buffer holds an empty string and path_written stays
        // empty.
        if (failure || resolved.size() >= size) {
            out[0] = '\0';
            result = -1;
        } else {
            std::copy(resolved.begin(), resolved.end(), out);
            out[resolved.size()] = '\0';
            call.path_written = resolved;
        }
    }
    return answer_scripted(recorded, result);
}

extern "C" int str_snprintf(char* buffer, size_t size, const char* format, ...) {
    recorded_call recorded = begin_call("str_snprintf");
    fake_call& call = recorded.call;
    call.buffer = buffer;
    call.size = size;
    call.format = text_of(format);
    va_list args;
    va_start(args, format);
    // Answers the full length even when the text was cut: abcdef into a size of 4 leaves abc in
    // the buffer and answers 6. A null format answers -1 and writes nothing.
    const int length = format ? std::vsnprintf(buffer, size, format, args) : -1;
    va_end(args);
    // Records what landed in the buffer, cut short or not.
    if (buffer && size > 0) call.text = buffer;
    return answer_scripted(recorded, length);
}

extern "C" ini_file* ini_file_load(const char* path) {
    recorded_call recorded = begin_call("ini_file_load");
    recorded.call.path = text_of(path);
    ini_file* ini = nullptr;
    // A scripted failure answers null and opens nothing, so the open count stays as it was.
    if (!recorded.failure) {
        ini = with_lock([] {
            zembase_state& z = zembase();
            // The handle gets its own copy of the entries, so a later fake_ini_set does not change
            // values already handed out.
            auto* loaded = new ini_file{z.ini_entries, false};
            z.ini_files.insert(loaded);
            ++z.ini_open_count;
            return loaded;
        });
    }
    recorded.call.ini = ini;
    // The journal keeps 1 or 0 for handle or null; the pointer itself is in the ini field.
    recorded.call.result = ini ? 1 : 0;
    finish(recorded);
    return ini;
}

// The value answered points into the handle's own entries, so it is good only until ini_file_free
// clears them.
extern "C" const char* ini_file_get(const ini_file* ini, const char* section, const char* key) {
    recorded_call recorded = begin_call("ini_file_get");
    fake_call& call = recorded.call;
    const std::optional<fake_failure>& failure = recorded.failure;
    call.ini = ini;
    call.section = text_of(section);
    call.key = text_of(key);
    const char* value = nullptr;
    with_lock([&] {
        zembase_state& z = zembase();
        // Checked by address before the handle is followed, so an unknown pointer is reported
        // without being read.
        if (z.ini_files.find(ini) == z.ini_files.end()) {
            add_misuse_locked("ini_file_get: unknown handle " + pointer_text(ini));
        } else if (ini->freed) {
            add_misuse_locked("ini_file_get: handle already freed");
        } else if (section && key && !failure) {
            for (const fake_ini_entry& entry : ini->entries) {
                // Compared exactly, case included; of two entries with the same section and key
                // the first is used.
                if (entry.section == section && entry.key == key) {
                    value = entry.value.c_str();
                    break;
                }
            }
        }
        // Lookups that found nothing are kept too, so a test can see which settings were asked for
        // and missed.
        z.ini_lookups.push_back({call.section, call.key, value != nullptr});
    });
    if (value) call.value = value;
    call.result = value ? 1 : 0;
    finish(recorded);
    return value;
}

// Each case that is not a live handle is reported and changes nothing but the call count.
extern "C" void ini_file_free(ini_file* ini) {
    recorded_call recorded = begin_call("ini_file_free");
    recorded.call.ini = ini;
    with_lock([&] {
        zembase_state& z = zembase();
        ++z.ini_free_count;
        if (!ini) {
            add_misuse_locked("ini_file_free: null handle");
        } else if (z.ini_files.find(ini) == z.ini_files.end()) {
            add_misuse_locked("ini_file_free: unknown handle " + pointer_text(ini));
        } else if (ini->freed) {
            add_misuse_locked("ini_file_free: handle freed twice");
        } else {
            ini->freed = true;
            // Clearing ends the life of every value ini_file_get answered from this handle, while
            // the handle itself stays known.
            ini->entries.clear();
            ini->entries.shrink_to_fit();
            --z.ini_open_count;
        }
    });
    finish(recorded);
}

extern "C" int load_keepalive_resource(void) {
    recorded_call recorded = begin_call("load_keepalive_resource");
    with_lock([&] {
        fake_liveness& l = zembase().liveness;
        if (l.resource_loaded) add_misuse_locked("load_keepalive_resource: already loaded");
        // After a scripted failure the resource counts as not loaded, so a matching unload would
        // be reported.
        if (!recorded.failure) l.resource_loaded = true;
    });
    return answer_scripted(recorded);
}

extern "C" void unload_keepalive_resource(void) {
    recorded_call recorded = begin_call("unload_keepalive_resource");
    with_lock([] {
        fake_liveness& l = zembase().liveness;
        if (!l.resource_loaded) add_misuse_locked("unload_keepalive_resource: nothing is loaded");
        l.resource_loaded = false;
    });
    finish(recorded);
}

extern "C" int reg_module(const char* name, int timeout_s) {
    recorded_call recorded = begin_call("reg_module");
    recorded.call.module_name = text_of(name);
    recorded.call.timeout_s = timeout_s;
    with_lock([&] {
        if (!name) add_misuse_locked("reg_module: null name");
        // Leaves only the locked block; the call is still recorded and answered with the scripted
        // result.
        if (recorded.failure) return;
        fake_liveness& l = zembase().liveness;
        l.registered = true;
        l.module_name = recorded.call.module_name;
        l.timeout_s = timeout_s;
        // Registering again starts the count afresh, so updates counts those since the last
        // registration.
        l.updates = 0;
    });
    return answer_scripted(recorded);
}

extern "C" int update_module_time(void) {
    recorded_call recorded = begin_call("update_module_time");
    with_lock([] {
        fake_liveness& l = zembase().liveness;
        if (!l.registered) add_misuse_locked("update_module_time: no module is registered");
        // Counted whatever the call answers, so it tells how often the plug-in reported itself
        // alive, not how often that succeeded.
        ++l.updates;
    });
    return answer_scripted(recorded);
}
