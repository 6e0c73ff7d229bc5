// What a take costs and how it scales: the plug-in, loaded as the agent loads
// it and called as the agent's modules call it, against the bare lock pair of
// its mutex stand-in and against takes written here under other locks. All of
// them run in one process and one run, so the ratios between them hold even
// when the machine is noisy.
//
// The plug-in's bucket 0 gains 100 tokens a second, so nearly every take
// measured here is refused: that is the hot path of a busy agent, and it is
// the same locked path as a granted take (lock, compare, unlock).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "libzembase.h"
#include "bench_plugin.h"
#include "sample_stats.h"
#include "scratch_root.h"
#include "spin_barrier.h"
#include "tick_clock.h"
#include "token_bucket.h"

namespace {


constexpr int CACHE_LINE = 64;
constexpr auto READY_TIMEOUT = std::chrono::seconds(30);

take_fn plugin_take_fn = nullptr;
query_fn plugin_query_fn = nullptr;

// Made by the plug-in's own mutex stand-in, th_mutex_init, so it has the same
// type and the same alignment as a bucket's mutex: the plug-in's mutexes
// themselves are out of reach behind the library's boundary.
th_mutex_t stand_in_mutex = nullptr;
// One per thread, for the control of the two-bucket comparison.
th_mutex_t private_mutexes[2] = {};

// References, each alone on its cache line like a plug-in bucket. The
// std::mutex bucket is kept empty, so its takes are refused like the
// plug-in's and do exactly the same work under a different lock.
struct alignas(CACHE_LINE) std_mutex_bucket {
    std::mutex mutex;
    int32_t token = 0;
};
struct alignas(CACHE_LINE) atomic_bucket {
    std::atomic<int32_t> token{0};
};

std_mutex_bucket std_mutex_reference;
// Kept full: a lock-free take that is refused only reads the count, so the
// comparison that matters is against takes that change it.
atomic_bucket cas_reference;
// Kept empty: shows what a lock-free refusal (a plain load) costs.
atomic_bucket cas_refused_reference;
atomic_bucket fetch_sub_reference;

int std_mutex_take(std_mutex_bucket& bucket, int token_num) {
    std::lock_guard<std::mutex> lock(bucket.mutex);
    if (token_num > bucket.token) return 0;
    bucket.token -= token_num;
    return token_num;
}

int cas_take(atomic_bucket& bucket, int token_num) {
    int32_t current = bucket.token.load(std::memory_order_relaxed);
    do {
        if (token_num > current) return 0;
    } while (!bucket.token.compare_exchange_weak(current, current - token_num,
                                                 std::memory_order_acq_rel,
                                                 std::memory_order_relaxed));
    return token_num;
}

void reset_references(const benchmark::State&) {
    std_mutex_reference.token = 0;
    cas_reference.token.store(INT32_MAX);
    cas_refused_reference.token.store(0);
    fetch_sub_reference.token.store(INT32_MAX);
}

// Every benchmark reports the heap allocations its threads made inside the
// timed loop; the take benchmarks also report the share of takes granted, so
// that the state of the bucket behind each figure is on record.
template <typename Operation>
uint64_t allocations_during(benchmark::State& state, Operation operation) {
    const uint64_t before = thread_allocation_count();
    for (auto _ : state) operation();
    return thread_allocation_count() - before;
}

void report(benchmark::State& state, uint64_t allocations) {
    state.SetItemsProcessed(state.iterations());
    state.counters["allocations"] = static_cast<double>(allocations);
}

template <typename Take>
void run_takes(benchmark::State& state, Take take) {
    int64_t granted = 0;
    const uint64_t allocations = allocations_during(state, [&] { granted += take() > 0; });
    report(state, allocations);
    state.counters["granted"] = benchmark::Counter(static_cast<double>(granted),
                                                   benchmark::Counter::kAvgIterations);
}

void plugin_take(benchmark::State& state) {
    run_takes(state, [] { return plugin_take_fn(0, 1); });
}

void plugin_query(benchmark::State& state) {
    int sink = 0;
    report(state, allocations_during(state, [&] { sink += plugin_query_fn(0); }));
    benchmark::DoNotOptimize(sink);
}

// Thread i takes from bucket i % 2: with two threads, one on each bucket.
void plugin_two_buckets(benchmark::State& state) {
    const int type = state.thread_index() % 2;
    run_takes(state, [type] { return plugin_take_fn(type, 1); });
}

// The control for the two buckets: each thread locks a mutex of its own, so
// whatever two threads lose against one here is the machine's (shared cores
// of the host, clock), not the buckets'.
void private_lock_pairs(benchmark::State& state) {
    const th_mutex_t mutex = private_mutexes[state.thread_index() % 2];
    report(state, allocations_during(state, [mutex] {
               th_mutex_lock(mutex);
               th_mutex_unlock(mutex);
           }));
}

void stand_in_lock_pair(benchmark::State& state) {
    report(state, allocations_during(state, [] {
               th_mutex_lock(stand_in_mutex);
               th_mutex_unlock(stand_in_mutex);
           }));
}

void std_mutex_ref(benchmark::State& state) {
    run_takes(state, [] { return std_mutex_take(std_mutex_reference, 1); });
}

void cas_ref(benchmark::State& state) {
    run_takes(state, [] { return cas_take(cas_reference, 1); });
}

void cas_refused_ref(benchmark::State& state) {
    run_takes(state, [] { return cas_take(cas_refused_reference, 1); });
}

// Not a take: the least any shared counter can cost.
void fetch_sub_ref(benchmark::State& state) {
    report(state, allocations_during(state, [] {
               fetch_sub_reference.token.fetch_sub(1, std::memory_order_acq_rel);
           }));
}

// The take, the bare pair and the call floor in rotating batches within one
// loop, each batch timed on its own: a slow phase of a noisy machine then
// falls on all of them alike, and the medians drop the batches that a
// preemption hit. The ratio of take to pair is read from here.
void take_against_lock_pair(benchmark::State& state) {
    constexpr int BATCH = 512;
    using steady = std::chrono::steady_clock;
    std::vector<double> batch_ns[3];
    int64_t granted = 0;
    int64_t refused_calls = 0;
    auto timed = [&](int kind) {
        const auto start = steady::now();
        if (kind == 0) {
            for (int i = 0; i < BATCH; ++i) granted += plugin_take_fn(0, 1) > 0;
        } else if (kind == 1) {
            for (int i = 0; i < BATCH; ++i) {
                th_mutex_lock(stand_in_mutex);
                th_mutex_unlock(stand_in_mutex);
            }
        } else {
            for (int i = 0; i < BATCH; ++i) refused_calls += plugin_take_fn(2, 1) < 0;
        }
        batch_ns[kind].push_back(
            std::chrono::duration<double, std::nano>(steady::now() - start).count());
    };
    int first = 0;
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) timed((first + k) % 3);
        first = (first + 1) % 3;
    }
    const double take = median(batch_ns[0]) / BATCH;
    const double pair = median(batch_ns[1]) / BATCH;
    const double call_floor = median(batch_ns[2]) / BATCH;
    state.counters["take_ns"] = take;
    state.counters["pair_ns"] = pair;
    state.counters["call_floor_ns"] = call_floor;
    state.counters["take_per_pair"] = take / pair;
    state.counters["granted"] = static_cast<double>(granted) / (double(BATCH) * state.iterations());
    if (refused_calls != int64_t{BATCH} * state.iterations()) {
        state.SkipWithError("a call with bucket type 2 was not refused");
    }
}

// Two threads on two buckets against one thread alone, measured in turns on
// the same two threads: thread 0 alone, then both, each on its own bucket,
// in batches between barriers; the same for the control, each thread on a
// mutex of its own, for a call that touches no data and for a replica of
// the take compiled here. Whatever the
// placement of the two threads costs (a virtual machine's cores may share a
// physical one), it falls on all of them alike, and the ratios are read
// from the medians of the batches.
spin_barrier pair_barrier(2);

// A replica of the plug-in's first check (a bucket type past the table is
// refused), called through a pointer the compiler cannot see through. It
// touches no data at all, so whatever two threads lose against one on it
// is the core they share, not a cache line.
__attribute__((noinline)) int no_data_call(int type, int token_num) {
    return static_cast<unsigned>(type) >= 2u || token_num < 0 ? TB_ERR_INVALID_PARAM : 0;
}
int (*volatile no_data_call_fn)(int, int) = no_data_call;

// A replica of the plug-in's whole take, compiled here: the same checks,
// a ready flag, a table of two entries each on its own cache line, the
// locked part out of line, and the same mutex stand-in with its mutexes made
// on another thread, as the worker makes them. Where it loses what the
// plug-in loses, the library boundary and the plug-in's own layout are not
// the cause.
struct alignas(CACHE_LINE) replica_entry {
    int32_t max_token;
    int32_t token_per_second;
    int32_t token;
    th_mutex_t mutex;
};
replica_entry replica_table[2];
std::atomic<int32_t> replica_ready{0};

__attribute__((noinline)) int replica_take_locked(replica_entry& entry, int token_num) {
    int taken = 0;
    th_mutex_lock(entry.mutex);
    if (entry.token >= token_num) {
        entry.token -= token_num;
        taken = token_num;
    }
    th_mutex_unlock(entry.mutex);
    return taken;
}

__attribute__((noinline)) int replica_take(int type, int token_num) {
    if (static_cast<unsigned>(type) >= 2u || token_num < 0) return TB_ERR_INVALID_PARAM;
    if (replica_ready.load(std::memory_order_acquire) == 0) return TB_ERR_NOT_READY;
    return replica_take_locked(replica_table[type], token_num);
}
int (*volatile replica_take_fn)(int, int) = replica_take;

bool make_replica_table() {
    std::thread([] {
        for (replica_entry& entry : replica_table) {
            if (th_mutex_init(&entry.mutex) != 0) return;
        }
        replica_ready.store(1, std::memory_order_release);
    }).join();
    return replica_ready.load() == 1;
}

void two_buckets_in_turns(benchmark::State& state) {
    constexpr int BATCH = 20000;
    constexpr int KINDS = 4;  // plug-in, control, call without data, replica of the take
    using steady = std::chrono::steady_clock;
    const int me = state.thread_index();
    // Turn 2k: kind k on thread 0 alone; turn 2k + 1: kind k on both.
    std::vector<double> rate[2 * KINDS];
    auto run_batch = [me](int kind) {
        int sink = 0;
        if (kind == 0) {
            for (int i = 0; i < BATCH; ++i) sink += plugin_take_fn(me, 1);
        } else if (kind == 1) {
            const th_mutex_t mutex = private_mutexes[me];
            for (int i = 0; i < BATCH; ++i) {
                th_mutex_lock(mutex);
                th_mutex_unlock(mutex);
            }
        } else if (kind == 2) {
            const auto call = no_data_call_fn;
            for (int i = 0; i < BATCH; ++i) sink += call(2, 1);
        } else {
            const auto take = replica_take_fn;
            for (int i = 0; i < BATCH; ++i) sink += take(me, 1);
        }
        benchmark::DoNotOptimize(sink);
    };
    for (auto _ : state) {
        for (int turn = 0; turn < 2 * KINDS; ++turn) {
            const bool both = turn % 2 == 1;
            pair_barrier.arrive_and_wait();
            const auto start = steady::now();
            if (me == 0 || both) run_batch(turn / 2);
            pair_barrier.arrive_and_wait();
            const double seconds = std::chrono::duration<double>(steady::now() - start).count();
            rate[turn].push_back((both ? 2.0 : 1.0) * BATCH / seconds);
        }
    }
    if (me != 0) return;
    const double plugin_one = median(rate[0]);
    const double plugin_both = median(rate[1]);
    state.counters["plugin_one_per_s"] = plugin_one;
    state.counters["plugin_two_per_s"] = plugin_both;
    state.counters["plugin_two_per_one"] = plugin_both / plugin_one;
    state.counters["control_two_per_one"] = median(rate[3]) / median(rate[2]);
    state.counters["no_data_call_two_per_one"] = median(rate[5]) / median(rate[4]);
    state.counters["replica_two_per_one"] = median(rate[7]) / median(rate[6]);
}

// ---- contention: who gets the takes, and how long one take can wait
//
// Eight threads take from one bucket for fixed windows of time, all starting
// together. Each thread counts its takes, so its share of a window shows
// whether the lock lets some threads starve while others take it again and
// again. One take in SAMPLE_EVERY is timed on its own with the time-stamp
// counter (about 10 ns for the pair of reads, measured and reported as
// clock_pair_ns) into a histogram of fixed size, so the tail is that of
// single takes, not of batches, and the sampling costs nothing on the
// untimed takes in between.

constexpr int CONTENTION_THREADS = 8;
constexpr auto CONTENTION_WINDOW = std::chrono::milliseconds(20);
constexpr int CONTENTION_WINDOWS = 25;
constexpr int SAMPLE_EVERY = 8;

int64_t thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Nanoseconds per tick of ticks_now(), and what reading it twice costs.
double ns_per_tick = 1.0;
double clock_pair_ns = 0.0;

struct alignas(CACHE_LINE) contention_tally {
    int64_t window_takes;
    int64_t total_takes;
    int64_t cpu_ns;  // the thread's own processor time in the windows
    log_histogram latency;  // ticks of single timed takes
};

contention_tally contention_tallies[CONTENTION_THREADS];
spin_barrier contention_barrier(CONTENTION_THREADS);
uint64_t contention_deadline = 0;  // written by the barrier's last thread only
std::vector<double> window_lowest_shares;  // thread 0's

template <typename Take>
void contention(benchmark::State& state, Take take) {
    const int me = state.thread_index();
    if (state.threads() != CONTENTION_THREADS) {
        state.SkipWithError("runs on exactly CONTENTION_THREADS threads");
        return;
    }
    contention_tally& tally = contention_tallies[me];
    tally.total_takes = 0;
    tally.cpu_ns = 0;
    histogram_clear(tally.latency);
    if (me == 0) {
        window_lowest_shares.clear();
        window_lowest_shares.reserve(CONTENTION_WINDOWS);
    }
    const auto window_ticks = static_cast<uint64_t>(
        std::chrono::duration<double, std::nano>(CONTENTION_WINDOW).count() / ns_per_tick);
    uint64_t first_start = 0;
    uint64_t last_end = 0;
    int sink = 0;

    for (auto _ : state) {
        contention_barrier.arrive_and_wait([&] { contention_deadline = ticks_now() + window_ticks; });
        const uint64_t deadline = contention_deadline;
        if (first_start == 0) first_start = deadline - window_ticks;
        const int64_t cpu_start = thread_cpu_ns();
        int64_t takes = 0;
        uint64_t end = 0;
        do {
            for (int i = 0; i < SAMPLE_EVERY - 1; ++i) sink += take();
            const uint64_t start = ticks_now();
            std::atomic_signal_fence(std::memory_order_seq_cst);
            sink += take();
            std::atomic_signal_fence(std::memory_order_seq_cst);
            end = ticks_now();
            histogram_add(tally.latency, end - start);
            takes += SAMPLE_EVERY;
        } while (end < deadline);
        tally.window_takes = takes;
        tally.total_takes += takes;
        tally.cpu_ns += thread_cpu_ns() - cpu_start;
        last_end = std::max(last_end, end);
        contention_barrier.arrive_and_wait([] {
            int64_t total = 0;
            int64_t lowest = INT64_MAX;
            for (const contention_tally& each : contention_tallies) {
                total += each.window_takes;
                lowest = std::min(lowest, each.window_takes);
            }
            window_lowest_shares.push_back(double(lowest) * CONTENTION_THREADS / double(total));
        });
    }
    benchmark::DoNotOptimize(sink);
    contention_barrier.arrive_and_wait();
    if (me != 0) return;

    int64_t total = 0;
    int64_t lowest = INT64_MAX;
    int64_t total_cpu_ns = 0;
    log_histogram& latency = contention_tallies[0].latency;
    for (int t = 0; t < CONTENTION_THREADS; ++t) {
        total += contention_tallies[t].total_takes;
        total_cpu_ns += contention_tallies[t].cpu_ns;
        lowest = std::min(lowest, contention_tallies[t].total_takes);
        if (t > 0) histogram_merge(latency, contention_tallies[t].latency);
    }
    // Each thread's share of the takes against its share of the processor
    // time: a thread the system took off its core for a while took less
    // and is not held against the lock; one that spun without getting the
    // lock is.
    double lowest_per_cpu = INFINITY;
    for (const contention_tally& each : contention_tallies) {
        const double take_share = double(each.total_takes) / double(total);
        const double cpu_share = double(each.cpu_ns) / double(total_cpu_ns);
        lowest_per_cpu = std::min(lowest_per_cpu, take_share / cpu_share);
    }
    const double seconds = double(last_end - first_start) * ns_per_tick / 1e9;
    state.counters["takes_per_s"] = double(total) / seconds;
    // Shares against the fair share: 1 is fair, 0.5 is half of it.
    state.counters["lowest_share"] = double(lowest) * CONTENTION_THREADS / double(total);
    state.counters["lowest_window_share"] =
        *std::min_element(window_lowest_shares.begin(), window_lowest_shares.end());
    state.counters["median_window_lowest_share"] = median(window_lowest_shares);
    state.counters["lowest_share_per_cpu"] = lowest_per_cpu;
    state.counters["p50_ns"] = histogram_percentile(latency, 0.50) * ns_per_tick;
    state.counters["p99_ns"] = histogram_percentile(latency, 0.99) * ns_per_tick;
    state.counters["p999_ns"] = histogram_percentile(latency, 0.999) * ns_per_tick;
    state.counters["max_ns"] = histogram_percentile(latency, 1.0) * ns_per_tick;
    state.counters["clock_pair_ns"] = clock_pair_ns;
}

void contention_plugin(benchmark::State& state) {
    contention(state, [] { return plugin_take_fn(0, 1); });
}

void contention_std_mutex(benchmark::State& state) {
    contention(state, [] { return std_mutex_take(std_mutex_reference, 1); });
}

void contention_cas(benchmark::State& state) {
    contention(state, [] { return cas_take(cas_reference, 1); });
}

// What reaching the plug-in costs at all: a call it answers at its first
// check (bucket type 2), through the same pointer as every take.
void plugin_call_floor(benchmark::State& state) {
    int sink = 0;
    report(state, allocations_during(state, [&] { sink += plugin_take_fn(2, 1); }));
    benchmark::DoNotOptimize(sink);
}

void on_threads(benchmark::internal::Benchmark* bench) {
    bench->Setup(reset_references)->UseRealTime();
    for (int threads : {1, 2, 4, 8}) bench->Threads(threads);
}

BENCHMARK(plugin_take)->Apply(on_threads);
BENCHMARK(stand_in_lock_pair)->Apply(on_threads);
BENCHMARK(std_mutex_ref)->Apply(on_threads);
BENCHMARK(cas_ref)->Apply(on_threads);
BENCHMARK(cas_refused_ref)->Apply(on_threads);
BENCHMARK(fetch_sub_ref)->Apply(on_threads);
BENCHMARK(plugin_query)->UseRealTime();
BENCHMARK(plugin_call_floor)->UseRealTime();
BENCHMARK(plugin_two_buckets)->UseRealTime()->Threads(1)->Threads(2);
BENCHMARK(private_lock_pairs)->UseRealTime()->Threads(1)->Threads(2);
BENCHMARK(take_against_lock_pair)->UseRealTime();
BENCHMARK(two_buckets_in_turns)->UseRealTime()->Threads(2);
BENCHMARK(contention_plugin)->Setup(reset_references)->UseRealTime()->Threads(CONTENTION_THREADS)->Iterations(CONTENTION_WINDOWS);
BENCHMARK(contention_std_mutex)->Setup(reset_references)->UseRealTime()->Threads(CONTENTION_THREADS)->Iterations(CONTENTION_WINDOWS);
BENCHMARK(contention_cas)->Setup(reset_references)->UseRealTime()->Threads(CONTENTION_THREADS)->Iterations(CONTENTION_WINDOWS);

// ---- start-up

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "bench_take: %s\n", message.c_str());
    std::exit(2);
}

// A counter that missed allocations would make "no allocation" meaningless.
void check_allocation_counter() {
    const uint64_t before = thread_allocation_count();
    void* block = std::malloc(24);
    benchmark::DoNotOptimize(block);
    std::free(block);
    auto* object = new std::string(64, 'x');
    benchmark::DoNotOptimize(object);
    delete object;
    if (thread_allocation_count() - before < 2) fail("the allocation counter misses allocations");
}

// "@" points into a scratch folder, so the plug-in's log goes there.
std::filesystem::path make_agent_root() {
    const std::filesystem::path scratch = make_scratch_root(temporary_folder(), "tb-bench");
    if (scratch.empty()) fail("cannot create a scratch folder");
    return scratch;
}

void load_plugin() {
    plugin_functions plugin;
    std::string error;
    if (!bench_start_plugin(&plugin, &error)) fail(error);
    plugin_take_fn = plugin.take;
    plugin_query_fn = plugin.count;

    const auto deadline = std::chrono::steady_clock::now() + READY_TIMEOUT;
    while (plugin_query_fn(0) == TB_ERR_NOT_READY) {
        if (std::chrono::steady_clock::now() > deadline) fail("the plug-in never became ready");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    check_allocation_counter();
    const tick_calibration calibration = calibrate_ticks();
    ns_per_tick = calibration.ns_per_tick;
    clock_pair_ns = calibration.clock_pair_ns;
    const std::filesystem::path scratch = make_agent_root();
    load_plugin();
    for (th_mutex_t* slot : {&stand_in_mutex, &private_mutexes[0], &private_mutexes[1]}) {
        if (th_mutex_init(slot) != 0) fail("th_mutex_init failed");
    }
    if (!make_replica_table()) fail("th_mutex_init failed for the replica's table");
    // Fewer than 8 means the 8-thread runs oversubscribe.
    cpu_set_t usable;
    const int usable_cpus =
        sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 0;
    benchmark::AddCustomContext("usable_cpus", std::to_string(usable_cpus));

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The worker still holds the log open; on this platform that does not
    // keep the folder from going.
    remove_scratch(scratch);
    return 0;
}
