// What one refill tick costs: both buckets locked, refilled and unlocked in
// turn, and the next tick armed. The tick is called directly on this thread,
// so the timers it arms wait here for an event loop that never runs; each
// run is kept to a fixed number of ticks so that they stay few.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bucket_table.h"
#include "libzembase.h"
#include "sample_stats.h"
#include "scratch_root.h"

namespace {

constexpr int TICKS_PER_RUN = 100000;
constexpr size_t PREFAULTED_HEAP = size_t{128} << 20;

using steady = std::chrono::steady_clock;

// Each tick is timed on its own for the percentiles; the cost of reading the
// clock twice is measured alike and reported beside them.
void refill_tick(benchmark::State& state) {
    std::vector<int64_t> tick_ns;
    std::vector<int64_t> clock_ns;
    tick_ns.reserve(TICKS_PER_RUN);
    clock_ns.reserve(TICKS_PER_RUN);
    for (auto _ : state) {
        const auto start = steady::now();
        token_bucket_refill(nullptr);
        const auto end = steady::now();
        tick_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    }
    // Past the loop nothing is timed.
    for (int i = 0; i < TICKS_PER_RUN; ++i) {
        const auto start = steady::now();
        const auto end = steady::now();
        clock_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    }
    state.counters["tick_p50_ns"] = percentile(tick_ns, 0.50);
    state.counters["tick_p99_ns"] = percentile(tick_ns, 0.99);
    state.counters["clock_pair_p50_ns"] = percentile(clock_ns, 0.50);
}

BENCHMARK(refill_tick)->Iterations(TICKS_PER_RUN)->UseRealTime();

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "bench_tick: %s\n", message.c_str());
    std::exit(2);
}

// The timers that pile up here would otherwise land on fresh heap pages, and
// the first touch of each page would show in the 99th percentile; in the
// agent the fired timer's memory is reused. So the heap is grown, touched
// and kept before anything is measured.
void prefault_heap() {
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(PREFAULTED_HEAP * 2));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(PREFAULTED_HEAP * 2));
    void* block = std::malloc(PREFAULTED_HEAP);
    if (!block) fail("cannot grow the heap");
    std::memset(block, 1, PREFAULTED_HEAP);
    benchmark::DoNotOptimize(block);
    std::free(block);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    prefault_heap();

    // The table is brought up as the worker brings it up, with the built-in
    // settings, minus activation: nothing here takes tokens.
    const std::filesystem::path scratch = make_scratch_folder(temporary_folder(), "tb-tick");
    if (scratch.empty()) fail("cannot create a scratch folder");
    autolog_init((scratch / "token_bucket").string().c_str(), 5);
    token_bucket_load_default_config();
    if (token_bucket_mutex_init() != 0) fail("token_bucket_mutex_init failed");

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    autolog_deinit();
    remove_scratch(scratch);
    return 0;
}
