#include "bucket_table.h"

#include <atomic>

#include "cl_ev.h"
#include "libzembase.h"
#include "tb_log.h"
#include "token_bucket.h"

namespace {

constexpr uint32_t TOKEN_BUCKET_REFILL_MS = 1000;
constexpr int CACHE_LINE_SIZE = 64;

// One bucket, alone on its cache line so that users of different buckets
// never share a line.
struct alignas(CACHE_LINE_SIZE) token_bucket_entry {
    int32_t max_token;
    int32_t token_per_second;
    int32_t token;     // guarded by mutex
    th_mutex_t mutex;  // null until created
};

// Indexed by bucket type. The settings are written only before the table is
// active and only read afterwards.
constinit token_bucket_entry token_buckets[TOKEN_BUCKET_NUM] = {};

// 1 once the table is active; never cleared. Stored with release after the
// settings and mutexes are in place, loaded with acquire before any lock.
constinit std::atomic<int32_t> token_bucket_ready{0};

bool is_bucket_type(int type) { return static_cast<unsigned>(type) <= 1u; }

bool is_active() { return token_bucket_ready.load(std::memory_order_acquire) != 0; }

void refill_bucket(token_bucket_entry& bucket) {
    th_mutex_lock(bucket.mutex);
    // Widened so that no setting, however large, can overflow the sum.
    const int64_t sum = int64_t{bucket.token} + bucket.token_per_second;
    bucket.token = sum > bucket.max_token ? bucket.max_token : static_cast<int32_t>(sum);
    th_mutex_unlock(bucket.mutex);
}

// Kept out of line, so that the argument and flag checks run without a
// stack frame and jump here, and the locked part saves three registers
// instead of the five gcc spent on the merged function: on the path of every
// log record that was a measurable share of the cost.
[[gnu::noinline]] int take_locked(token_bucket_entry& bucket, int token_num) {
    int taken = 0;
    th_mutex_lock(bucket.mutex);
    if (token_num <= bucket.token) {
        bucket.token -= token_num;
        taken = token_num;
    }
    th_mutex_unlock(bucket.mutex);
    return taken;
}

}  // namespace

extern "C" int _get_token_bucket(int type, int token_num) {
    if (!is_bucket_type(type) || token_num < 0) return TB_ERR_INVALID_PARAM;
    if (!is_active()) return TB_ERR_NOT_READY;

    return take_locked(token_buckets[type], token_num);
}

extern "C" int _get_curr_token_num(int type) {
    if (!is_bucket_type(type)) return TB_ERR_INVALID_PARAM;
    if (!is_active()) return TB_ERR_NOT_READY;

    token_bucket_entry& bucket = token_buckets[type];
    th_mutex_lock(bucket.mutex);
    const int token = bucket.token;
    th_mutex_unlock(bucket.mutex);
    return token;
}

void token_bucket_apply_settings(const token_bucket_settings& settings) {
    for (int type = 0; type < TOKEN_BUCKET_NUM; ++type) {
        token_buckets[type].token_per_second = settings.bucket[type].token_per_second;
        token_buckets[type].max_token = settings.bucket[type].max_token;
    }
}

token_bucket_settings token_bucket_current_settings() {
    token_bucket_settings settings{};
    for (int type = 0; type < TOKEN_BUCKET_NUM; ++type) {
        settings.bucket[type] = {token_buckets[type].token_per_second, token_buckets[type].max_token};
    }
    return settings;
}

void token_bucket_visit(token_bucket_visitor visit) {
    // A visit may come before the settings are read and the locks exist, or
    // after their creation failed; one reading of the flag gives every
    // bucket of a visit the same answer.
    const bool active = is_active();
    for (int type = 0; type < TOKEN_BUCKET_NUM; ++type) {
        if (!active) {
            visit(type, nullptr);
            continue;
        }
        token_bucket_entry& bucket = token_buckets[type];
        th_mutex_lock(bucket.mutex);
        const token_bucket_figures figures{bucket.max_token, bucket.token, bucket.token_per_second};
        visit(type, &figures);
        th_mutex_unlock(bucket.mutex);
    }
}

extern "C" void token_bucket_load_default_config(void) {
    token_bucket_apply_settings(TOKEN_BUCKET_DEFAULT_SETTINGS);
    TB_LOG(LOG_LEVEL_INFO, "load default config");
}

extern "C" int token_bucket_mutex_init(void) {
    int type = 0;
    for (; type < TOKEN_BUCKET_NUM; ++type) {
        if (th_mutex_init(&token_buckets[type].mutex) != 0) break;
    }
    if (type == TOKEN_BUCKET_NUM) return 0;

    // A failed creation may still have left a handle in its slot.
    for (; type >= 0; --type) {
        if (token_buckets[type].mutex != nullptr) th_mutex_destroy(token_buckets[type].mutex);
    }
    TB_LOG(LOG_LEVEL_FAILURE, PLUGIN_LOG_MUTEX_FAILED);
    return -1;
}

extern "C" void token_bucket_activate(void) {
    token_bucket_ready.store(1, std::memory_order_release);
    cl_timer_start(TOKEN_BUCKET_REFILL_MS, token_bucket_refill, nullptr);
}

extern "C" void token_bucket_refill(void*) {
    for (token_bucket_entry& bucket : token_buckets) refill_bucket(bucket);
    cl_timer_start(TOKEN_BUCKET_REFILL_MS, token_bucket_refill, nullptr);
}
