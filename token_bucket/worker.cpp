#include "worker.h"

#include <atomic>
#include <cstdlib>

#include "bucket_config.h"
#include "bucket_table.h"
#include "cl_ev.h"
#include "ipc_control.h"
#include "keepalive.h"
#include "libipc_handler.h"
#include "libzembase.h"
#include "plugin_texts.h"
#include "tb_log.h"
#include "token_bucket.h"

namespace {

constexpr int LOG_PATH_SIZE = 520;
constexpr int LOG_MAX_LEVEL = 5;
constexpr DWORD FAILED_THREAD_EXIT_CODE = 1;
constexpr int EXIT_STATUS_NO_WORKER = -1;
constexpr int EXIT_STATUS_LOOP_ENDED = 1;

// The stages create mutexes and set the ready flag once per process, so only
// the first start is honoured.
constinit std::atomic<int> worker_started{0};

void open_module_log() {
    char log_path[LOG_PATH_SIZE] = {};
    dirutils_path_transform(PLUGIN_LOG_PATH_TEMPLATE, log_path, sizeof log_path);
    autolog_init(log_path, LOG_MAX_LEVEL);
}

void load_settings() {
    // One bad value replaces all four: with second_add_token_1 at 0, bucket 0 also gets its
    // default 100 and 200.
    if (token_bucket_load_config() != 0) token_bucket_load_default_config();
}

[[noreturn]] void shut_down() {
    unload_keepalive_resource();
    unreg_ipc_handler();
    // Logged before autolog_deinit closes the log.
    TB_LOG(LOG_LEVEL_EXIT, "token_bucket module will exit");
    autolog_deinit();
    std::exit(EXIT_STATUS_LOOP_ENDED);
}

}  // namespace

extern "C" DWORD WINAPI token_bucket_thread(LPVOID) {
    open_module_log();
    if (init_ipc_handle() != 0) return GetLastError();
    load_settings();
    if (token_bucket_mutex_init() != 0) return GetLastError();
    // Must follow the settings and mutex stages, since callers may lock the buckets from here on.
    token_bucket_activate();
    if (token_bucket_keepalive_init() != 0) return GetLastError();
    cl_event_loop();
    shut_down();
}

extern "C" int mox_token_bucket_init(void) {
    // The exchange returns the old value, so of two simultaneous callers just one sees 0.
    if (worker_started.exchange(1, std::memory_order_acq_rel) != 0) {
        TB_LOG(LOG_LEVEL_FAILURE, "token bucket already started\n");
        return -1;
    }

    HANDLE thread = nullptr;
    DWORD thread_id = 0;
    const int created = cl_ev_create_isolated_thread(&thread, nullptr, 0, token_bucket_thread,
                                                     nullptr, 0, &thread_id);
    if (created == 0) {
        // Closing the handle leaves the thread running.
        if (thread != nullptr) CloseHandle(thread);
        return 0;
    }

    // A failure that left no handle has no thread to end, but is a failure all the same.
    if (thread != nullptr) TerminateThread(thread, FAILED_THREAD_EXIT_CODE);
    TB_LOG(LOG_LEVEL_FAILURE, "create token bucket thread failed\n");
    std::exit(EXIT_STATUS_NO_WORKER);
}
