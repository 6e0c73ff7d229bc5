#include "replay_run.h"

#include <limits>

#include "bucket_table.h"
#include "plugin_services.h"
#include "token_bucket.h"

namespace {

constexpr int64_t NO_TICK = std::numeric_limits<int64_t>::max();

// The tick the plug-in armed last, to run when the simulated clock comes to it.
bool table_ready = false;
bool tick_armed = false;
plugin_timer next_tick;

void take_armed_tick() { tick_armed = plugin_services_take_timer(&next_tick); }

// The table is brought to life once in the process, as the plug-in's worker
// does: its locks, then its activation, which arms the first tick.
void prepare_table() {
    if (table_ready) return;
    table_ready = token_bucket_mutex_init() == 0;
    token_bucket_activate();
    take_armed_tick();
}

// Runs the armed tick: the plug-in's refill, which arms the next one.
void run_tick() {
    if (!tick_armed) return;
    const plugin_timer tick = next_tick;
    tick_armed = false;
    tick.callback(tick.arg);
    take_armed_tick();
}

token_bucket_settings table_settings_of(const replay_settings& settings) {
    token_bucket_settings table{};
    for (int type = 0; type < REPLAY_BUCKETS; ++type) {
        table.bucket[type] = {settings.bucket[type].refill, settings.bucket[type].capacity};
    }
    return table;
}

// The counts as a run starts: empty, by taking what each count says; full,
// by one tick under settings that refill each bucket by its capacity.
void reset_table(const replay_config& config) {
    if (config.start == replay_start::full) {
        replay_settings filling = config.settings;
        for (replay_bucket_setting& bucket : filling.bucket) bucket.refill = bucket.capacity;
        token_bucket_apply_settings(table_settings_of(filling));
        run_tick();
    } else {
        for (int type = 0; type < REPLAY_BUCKETS; ++type) _get_token_bucket(type, _get_curr_token_num(type));
    }
    token_bucket_apply_settings(table_settings_of(config.settings));
}

struct run_state {
    const replay_config* config = nullptr;
    const second_consumer* seconds = nullptr;
    replay_result* result = nullptr;
    int64_t tick_at = NO_TICK;
    // A tick that changed no count leaves the table as it was, so every
    // tick after it, until a take, would do the same: those are counted,
    // not run.
    bool settled = false;
    replay_second second;
    bool refused_in_second[REPLAY_BUCKETS] = {};
};

void open_second(run_state& run, int64_t index, int64_t start_ns) {
    run.second = replay_second{};
    run.second.index = index;
    run.second.start_ns = start_ns;
    if (!run.config->detail) return;
    for (int type = 0; type < REPLAY_BUCKETS; ++type) {
        const int32_t count = _get_curr_token_num(type);
        run.second.bucket[type].tokens_at_tick = run.second.bucket[type].tokens_min =
            run.second.bucket[type].tokens_max = count;
    }
}

void close_second(run_state& run) {
    for (int type = 0; type < REPLAY_BUCKETS; ++type) {
        if (run.refused_in_second[type]) ++run.result->bucket[type].refused_seconds;
        run.refused_in_second[type] = false;
    }
    if (run.seconds && *run.seconds) (*run.seconds)(run.second);
}

// Brings the clock to `time`: every tick due at or before it runs first.
void advance_to(run_state& run, int64_t time) {
    while (time >= run.tick_at) {
        close_second(run);
        int64_t index = run.second.index + 1;
        if (run.settled && !run.config->detail) {
            // Straight to the last tick before `time`: no take comes between.
            const int64_t period = static_cast<int64_t>(next_tick.delay_ms) * NS_PER_MS;
            const int64_t skipped = (time - run.tick_at) / period;
            run.tick_at += skipped * period;
            run.result->ticks += skipped;
            run.result->seconds += skipped;
            index += skipped;
        }
        if (!run.settled) {
            int32_t before[REPLAY_BUCKETS];
            for (int type = 0; type < REPLAY_BUCKETS; ++type) before[type] = _get_curr_token_num(type);
            run_tick();
            run.settled = true;
            for (int type = 0; type < REPLAY_BUCKETS; ++type) {
                if (_get_curr_token_num(type) != before[type]) run.settled = false;
            }
        }
        ++run.result->ticks;
        const int64_t tick_time = run.tick_at;
        if (tick_armed) {
            run.tick_at += static_cast<int64_t>(next_tick.delay_ms) * NS_PER_MS;
        } else {
            run.tick_at = NO_TICK;
            run.result->ticks_stopped = true;
        }
        open_second(run, index, tick_time);
        ++run.result->seconds;
    }
}

void note_refusal(bucket_tally& tally, const take_record& take) {
    ++tally.refused;
    tally.tokens_refused += take.tokens;
    if (!tally.any_refused) {
        tally.any_refused = true;
        tally.first_refusal_ns = take.time_ns;
        tally.first_refusal_line = take.line;
    }
    if (tally.current.takes++ == 0) {
        tally.current.start_ns = take.time_ns;
        tally.current.start_line = take.line;
    }
    tally.current.end_ns = take.time_ns;
    if (tally.current.takes > tally.longest.takes) tally.longest = tally.current;
}

void note_odd(bucket_tally& tally, const take_record& take, int answer) {
    if (tally.odd_answers++ == 0) {
        tally.odd_answer = answer;
        tally.odd_line = take.line;
    }
}

template <bool detail>
void feed_takes(run_state& run, const take_record* takes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const take_record& take = takes[i];
        if (take.time_ns >= run.tick_at) advance_to(run, take.time_ns);
        const int answer = _get_token_bucket(take.bucket, take.tokens);
        bucket_tally& tally = run.result->bucket[take.bucket];
        second_figures& figures = run.second.bucket[take.bucket];
        if (take.tokens > 0) {
            if (tally.asked == 0 || take.tokens < tally.smallest_take) tally.smallest_take = take.tokens;
            if (take.tokens > tally.largest_take) tally.largest_take = take.tokens;
            ++tally.asked;
            tally.tokens_asked += take.tokens;
            if (detail) ++figures.asked;
            if (answer == take.tokens) {
                ++tally.granted;
                tally.tokens_granted += take.tokens;
                tally.current.takes = 0;
                run.settled = false;
                if (detail) ++figures.granted;
            } else if (answer == 0) {
                note_refusal(tally, take);
                run.refused_in_second[take.bucket] = true;
                ++figures.refused;
            } else {
                note_odd(tally, take, answer);
                run.settled = false;
            }
        } else if (take.tokens == 0) {
            ++tally.zero_takes;
            if (answer != 0) note_odd(tally, take, answer);
        } else {
            ++tally.negative_takes;
            if (answer != TB_ERR_INVALID_PARAM) note_odd(tally, take, answer);
        }
        // Only a granted take (or an answer the table should not give)
        // changes the count: the table leaves it as it was for any other.
        if (detail && (answer > 0 || (answer != 0 && answer != TB_ERR_INVALID_PARAM))) {
            const int32_t count_now = _get_curr_token_num(take.bucket);
            if (count_now < figures.tokens_min) figures.tokens_min = count_now;
            if (count_now > figures.tokens_max) figures.tokens_max = count_now;
        }
    }
}

}  // namespace

bool replay_run(const replay_config& config, const take_feed& feed, const second_consumer* seconds,
                replay_result* result, std::string* problem) {
    prepare_table();
    *result = replay_result{};
    reset_table(config);
    run_state run;
    run.config = &config;
    run.seconds = seconds;
    run.result = result;
    result->ticks_stopped = !tick_armed;
    bool begun = false;
    const take_batch_consumer consume = [&](const take_record* takes, size_t count, std::string*) {
        if (count == 0) return true;
        if (!begun) {
            // The run begins with the first take: at the latest tick time
            // at or before it, one second before its first tick.
            begun = true;
            result->begin_ns = floor_to(takes[0].time_ns - config.phase_ns, NS_PER_S) + config.phase_ns;
            run.tick_at = tick_armed ? result->begin_ns + static_cast<int64_t>(next_tick.delay_ms) * NS_PER_MS : NO_TICK;
            open_second(run, 0, result->begin_ns);
            result->seconds = 1;
        }
        if (config.detail) feed_takes<true>(run, takes, count);
        else feed_takes<false>(run, takes, count);
        return true;
    };
    if (!feed(consume, problem)) return false;
    if (begun) close_second(run);
    return true;
}

replay_settings replay_table_settings() {
    const token_bucket_settings table = token_bucket_current_settings();
    replay_settings settings;
    for (int type = 0; type < REPLAY_BUCKETS; ++type) {
        settings.bucket[type] = {table.bucket[type].max_token, table.bucket[type].token_per_second};
    }
    return settings;
}

int32_t replay_table_count(int bucket) {
    prepare_table();
    return _get_curr_token_num(bucket);
}
