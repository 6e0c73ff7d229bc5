// What tbctl replay costs. Per take, from a trace in the page cache: one
// replay (the phase given), the default replay (the phase searched, 30
// replays of the kept takes), and beside them only reading the same file
// and splitting each line into its three numbers, the least any reader
// does. Per replay of takes already kept, and --suggest on a 10-million-take
// trace (run it on two cores: taskset -c 0,1). Peak memory of a whole
// tbctl replay, each in a process of its own, on 10 and 100 million takes.
// The traces are made here, once, in the temporary folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "replay_run.h"
#include "replay_session.h"
#include "replay_spool.h"
#include "scratch_root.h"
#include "trace_reader.h"

namespace {

namespace fs = std::filesystem;

// A busy agent's day in miniature: ten thousand takes a second, a third of
// them from bucket 0 (one token each) and the rest from bucket 1 (two),
// with a burst of 3000 takes from bucket 1 every other second. The
// generator is fixed, so every run replays the same trace.
struct scratch_folder {
    fs::path path = make_scratch_folder(temporary_folder(), "bench_replay");
    ~scratch_folder() { remove_scratch(path); }
};

fs::path trace_of(int64_t takes) {
    static std::map<int64_t, fs::path> made;
    static const scratch_folder scratch;
    const fs::path& folder = scratch.path;
    if (made.count(takes)) return made[takes];
    const fs::path path = folder / ("trace_" + std::to_string(takes) + ".csv");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::vector<char> buffer(1 << 20);
    std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
    std::fputs("time,bucket,tokens\n", file);
    uint64_t state = 12345;
    int64_t time_us = 0;
    for (int64_t i = 0; i < takes; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const bool burst = (time_us / 1000000) % 2 == 0 && time_us % 1000000 < 3000 * 10;
        time_us += burst ? 10 : 100 + static_cast<int64_t>(state >> 60);
        const int bucket = burst || (state >> 33) % 3 != 0 ? 1 : 0;
        std::fprintf(file, "%lld.%06lld,%d,%d\n", static_cast<long long>(time_us / 1000000),
                     static_cast<long long>(time_us % 1000000), bucket, bucket == 0 ? 1 : 2);
    }
    std::fclose(file);
    return made[takes] = path;
}

constexpr int64_t PER_TAKE_TRACE = 2000000;

// Only reading the file and splitting each line into its three numbers.
void read_and_split(benchmark::State& state) {
    const fs::path path = trace_of(PER_TAKE_TRACE);
    std::vector<char> buffer((1 << 20) + 256);
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY);
        size_t kept = 0;
        double sum = 0;
        int64_t lines = 0;
        for (;;) {
            const ssize_t got = read(fd, buffer.data() + kept, buffer.size() - 256 - kept);
            if (got <= 0) break;
            const char* at = buffer.data();
            const char* end = at + kept + got;
            for (;;) {
                const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
                if (!newline) break;
                double time = 0;
                int bucket = 0, tokens = 0;
                const auto t = std::from_chars(at, newline, time);
                if (t.ec == std::errc() && t.ptr < newline) {
                    const auto b = std::from_chars(t.ptr + 1, newline, bucket);
                    if (b.ptr < newline) std::from_chars(b.ptr + 1, newline, tokens);
                }
                sum += time + bucket + tokens;
                ++lines;
                at = newline + 1;
            }
            kept = static_cast<size_t>(end - at);
            std::memmove(buffer.data(), at, kept);
        }
        close(fd);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(state.iterations() * PER_TAKE_TRACE);
}
BENCHMARK(read_and_split)->Unit(benchmark::kMillisecond);

replay_request request_of(const fs::path& trace) {
    replay_request request;
    request.trace = trace.string();
    request.given[0][0] = 200;
    request.given[0][1] = 100;
    request.given[1][0] = 131027;
    request.given[1][1] = 25600;
    return request;
}

int64_t replay_once(const replay_request& request) {
    int64_t printed = 0;
    const int status = replay_execute(request, [&printed](const std::string& text) { printed += static_cast<int64_t>(text.size()); },
                                      [](const std::string& text) { std::fputs(text.c_str(), stderr); });
    if (status != 0) std::fprintf(stderr, "replay ended with %d\n", status);
    return printed;
}

// The whole command, the tick's phase given: read, kept, replayed once.
void replay_phase_given(benchmark::State& state) {
    replay_request request = request_of(trace_of(PER_TAKE_TRACE));
    request.phase_ms = 0;
    for (auto _ : state) benchmark::DoNotOptimize(replay_once(request));
    state.SetItemsProcessed(state.iterations() * PER_TAKE_TRACE);
}
BENCHMARK(replay_phase_given)->Unit(benchmark::kMillisecond);

// The same with a row for each second, whose figures cost a little more.
void replay_phase_given_per_second(benchmark::State& state) {
    replay_request request = request_of(trace_of(PER_TAKE_TRACE));
    request.phase_ms = 0;
    request.per_second = true;
    for (auto _ : state) benchmark::DoNotOptimize(replay_once(request));
    state.SetItemsProcessed(state.iterations() * PER_TAKE_TRACE);
}
BENCHMARK(replay_phase_given_per_second)->Unit(benchmark::kMillisecond);

// The whole command as it runs by default: the phase searched.
void replay_phase_searched(benchmark::State& state) {
    const replay_request request = request_of(trace_of(PER_TAKE_TRACE));
    for (auto _ : state) benchmark::DoNotOptimize(replay_once(request));
    state.SetItemsProcessed(state.iterations() * PER_TAKE_TRACE);
}
BENCHMARK(replay_phase_searched)->Unit(benchmark::kMillisecond);

// One replay of the takes kept, as each phase tried and each setting
// searched is: the plug-in's take for each, and its tick each second.
void replay_of_kept_takes(benchmark::State& state) {
    const int64_t takes = state.range(0);
    replay_spool spool;
    trace_summary summary;
    std::string problem;
    trace_read(trace_of(takes).string(), {},
               [&spool](const take_record* records, size_t count, std::string* why) {
                   return spool_append(&spool, records, count, why);
               },
               &summary, &problem);
    replay_config config;
    config.settings.bucket[0] = {200, 100};
    config.settings.bucket[1] = {131027, 25600};
    const take_feed feed = [&spool](const take_batch_consumer& consume, std::string* why) {
        return spool_replay(&spool, consume, why);
    };
    int64_t refused = 0;
    for (auto _ : state) {
        replay_result result;
        replay_run(config, feed, nullptr, &result, &problem);
        refused += result.bucket[1].refused;
    }
    benchmark::DoNotOptimize(refused);
    state.counters["kept_bytes_per_take"] = static_cast<double>(spool.bytes) / static_cast<double>(takes);
    state.SetItemsProcessed(state.iterations() * takes);
}
BENCHMARK(replay_of_kept_takes)->Arg(PER_TAKE_TRACE)->Arg(10000000)->Unit(benchmark::kMillisecond);

// --suggest on ten million takes, the phase searched, whole.
void suggest_10m(benchmark::State& state) {
    replay_request request = request_of(trace_of(10000000));
    request.suggest = true;
    request.share_e9 = 10000000;  // 1%
    for (auto _ : state) benchmark::DoNotOptimize(replay_once(request));
    state.SetItemsProcessed(state.iterations() * 10000000);
}
BENCHMARK(suggest_10m)->Unit(benchmark::kSecond)->Iterations(1);

// The peak resident memory of tbctl replay itself, on 10 and 100 million
// takes, each in a process of its own: with the phase given and a row a
// second (read and replayed at once, the rows kept until the end), and as
// it runs by default (the takes kept, then replayed for each phase tried).
void replay_peak_memory(benchmark::State& state) {
    const std::string trace = trace_of(state.range(0)).string();
    const bool phase_given = state.range(1) == 0;
    long peak_kib = 0;
    for (auto _ : state) {
        const pid_t child = fork();
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            if (phase_given) {
                execl(TBCTL_PROGRAM, TBCTL_PROGRAM, "replay", trace.c_str(), "--capacity0", "200", "--refill0", "100",
                      "--capacity1", "131027", "--refill1", "25600", "--phase", "0", "--per-second",
                      static_cast<char*>(nullptr));
            } else {
                execl(TBCTL_PROGRAM, TBCTL_PROGRAM, "replay", trace.c_str(), "--capacity0", "200", "--refill0", "100",
                      "--capacity1", "131027", "--refill1", "25600", static_cast<char*>(nullptr));
            }
            _exit(127);
        }
        int status = 0;
        struct rusage usage{};
        wait4(child, &status, 0, &usage);
        peak_kib = usage.ru_maxrss;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("tbctl replay failed");
    }
    state.counters["peak_rss_mib"] = static_cast<double>(peak_kib) / 1024.0;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(replay_peak_memory)
    ->ArgNames({"takes", "phase_searched"})
    ->Args({10000000, 0})
    ->Args({100000000, 0})
    ->Args({10000000, 1})
    ->Args({100000000, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
