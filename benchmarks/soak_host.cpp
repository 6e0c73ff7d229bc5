// A long run of the plug-in under steady takes, watched from outside: the
// program loads the plug-in as the dev host does, plays its modules taking
// from both buckets, and meanwhile reads both counts every few hundred
// microseconds, the liveness registry's file every 100 ms and its own
// memory. At the end it prints what the refill tick and the heartbeat did,
// the tokens the buckets received against their settings, the log's size and
// the memory at start and end; then it ends the event loops and the plug-in
// ends the process with status 1, its normal end.
//
// The modules ask each bucket for a little more than its refill, so that
// both are drained between ticks and never reach their capacity: every rise
// of a count is then a tick, seen within one reading of the counts, and
// the tokens a bucket received are exactly those handed out plus its count's
// change.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_liveness_file.h"
#include "agent_path.h"
#include "cl_ev.h"
#include "cl_ev_stop.h"
#include "module_loop.h"
#include "plugin_loader.h"
#include "sample_stats.h"
#include "scratch_root.h"

namespace {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int BUCKETS = 2;
constexpr int MODULES_PER_BUCKET = 2;
// The settings the soak writes for the plug-in: its built-in defaults.
constexpr int REFILL[BUCKETS] = {100, 25600};
constexpr int CAPACITY[BUCKETS] = {200, 131027};
// Takes per second of each module: together a fifth more than the refill.
constexpr double MODULE_RATE[BUCKETS] = {60, 15360};
constexpr auto POLL_PERIOD = 200us;
constexpr auto LIVENESS_PERIOD = 100ms;
constexpr auto READY_TIMEOUT = 30s;
// Memory is compared from here on: thread stacks and first-touched pages
// are in place by then.
constexpr auto WARM_UP = 10s;
constexpr const char* MODULE_NAME = "token_bucket";

std::atomic<bool> interrupted{false};
std::atomic<bool> stopping{false};
std::atomic<long long> granted_tokens[BUCKETS];
std::atomic<long long> refused[BUCKETS];

void on_interrupt(int) { interrupted.store(true); }

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "soak_host: %s\n", message.c_str());
    std::exit(2);
}

double ms_between(steady::time_point from, steady::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The agent root in a scratch folder, with the settings file in its place.
// It stays: scripts/soak keeps or removes the folder it runs the soak in.
std::filesystem::path make_agent_root() {
    const std::filesystem::path root = make_scratch_root(temporary_folder(), "tb-soak", {"config"});
    if (root.empty()) fail("cannot create a scratch folder");
    std::ofstream ini(root / "config" / "cap_log_conf.ini");
    ini << "[token_bucket]\n";
    for (int b = 0; b < BUCKETS; ++b) {
        ini << "second_add_token_" << b << " = " << REFILL[b] << "\n";
        ini << "max_token_size_" << b << " = " << CAPACITY[b] << "\n";
    }
    if (!ini) fail("cannot write the settings file");
    return root;
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

long long size_of(const std::filesystem::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// Tokens handed out and takes refused, bucket by bucket; a failed take ends the soak.
void count_answer(int bucket, int result) {
    if (result > 0) granted_tokens[bucket].fetch_add(result, std::memory_order_relaxed);
    else if (result == 0) refused[bucket].fetch_add(1, std::memory_order_relaxed);
    else fail("a take failed with " + std::to_string(result));
}

struct tick_watch {
    std::vector<steady::time_point> ticks;  // first reading that saw each rise of bucket 1
    long long rises[BUCKETS] = {};
    int last[BUCKETS] = {};
    int highest[BUCKETS] = {};
    log_histogram poll_gaps_ns;  // fixed size: the soak's own memory must not grow
    steady::time_point last_poll;
};

void watch_counts(const plugin_functions& api, tick_watch& watch) {
    histogram_clear(watch.poll_gaps_ns);
    watch.last_poll = steady::now();
    for (int b = 0; b < BUCKETS; ++b) watch.last[b] = api.count(b);
    while (!stopping.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(POLL_PERIOD);
        const auto now = steady::now();
        for (int b = 0; b < BUCKETS; ++b) {
            const int count = api.count(b);
            if (count < 0 || count > CAPACITY[b]) fail("bucket " + std::to_string(b) + " read " +
                                                       std::to_string(count));
            // Takes only lower a count: a rise is a tick.
            if (count > watch.last[b]) {
                ++watch.rises[b];
                if (b == 1) watch.ticks.push_back(now);
            }
            watch.highest[b] = std::max(watch.highest[b], count);
            watch.last[b] = count;
        }
        histogram_add(watch.poll_gaps_ns, static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(now - watch.last_poll).count()));
        watch.last_poll = now;
    }
}

struct heartbeat_watch {
    std::vector<int64_t> updates_ms;  // the registry's own times of each update
    bool file_seen = false;
    std::string error;
};

void watch_liveness(const std::string& path, heartbeat_watch& watch) {
    while (!stopping.load(std::memory_order_relaxed)) {
        std::vector<liveness_record> records;
        std::string error;
        if (!liveness_read(path, &records, &error)) {
            watch.error = error;
        } else {
            for (const liveness_record& record : records) {
                if (record.name != MODULE_NAME) continue;
                watch.file_seen = true;
                if (watch.updates_ms.empty() || watch.updates_ms.back() != record.last_update_ms) {
                    watch.updates_ms.push_back(record.last_update_ms);
                }
            }
        }
        std::this_thread::sleep_for(LIVENESS_PERIOD);
    }
}

void print_period_line(const char* what, std::vector<double> values, const char* unit) {
    if (values.empty()) {
        std::printf("  %-28s none observed\n", what);
        return;
    }
    const double lowest = *std::min_element(values.begin(), values.end());
    const double highest = *std::max_element(values.begin(), values.end());
    std::printf("  %-28s %zu: median %.3f %s, shortest %.3f, longest %.3f\n", what, values.size(),
                median(values), unit, lowest, highest);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::atof(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: %s SECONDS\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    std::setvbuf(stdout, nullptr, _IOLBF, 1 << 12);
    const std::filesystem::path root = make_agent_root();
    const std::filesystem::path log_path = root / "var" / "log" / "agent" / "token_bucket.log";
    const std::string liveness_path = liveness_registry_path_for_root((root / "bin").string());

    plugin_functions api{};
    std::string error;
    if (!plugin_load(beside_program(plugin_file_name()), &api, &error)) fail(error);
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    if (api.init() != 0) fail("mox_token_bucket_init failed");
    const auto ready_deadline = steady::now() + READY_TIMEOUT;
    while (api.count(1) < 0) {
        if (steady::now() > ready_deadline) fail("the plug-in never became ready");
        std::this_thread::sleep_for(1ms);
    }

    int start_count[BUCKETS];
    for (int b = 0; b < BUCKETS; ++b) start_count[b] = api.count(b);
    const long rss_loaded = resident_kib();
    long rss_start = -1;  // once every thread runs and has been through its first seconds
    const long long log_start = size_of(log_path);
    const auto start = steady::now();
    std::printf("soak: %.0f s in %s; bucket settings %d/s cap %d and %d/s cap %d; modules take"
                " %.0f/s and %.0f/s from them\n",
                seconds, root.c_str(), REFILL[0], CAPACITY[0], REFILL[1], CAPACITY[1],
                MODULES_PER_BUCKET * MODULE_RATE[0], MODULES_PER_BUCKET * MODULE_RATE[1]);

    static tick_watch ticks;
    ticks.ticks.reserve(static_cast<size_t>(seconds) + 16);
    heartbeat_watch heartbeat;
    heartbeat.updates_ms.reserve(static_cast<size_t>(seconds / 10) + 16);
    std::vector<module_plan> plans;
    for (int b = 0; b < BUCKETS; ++b) {
        for (int m = 0; m < MODULES_PER_BUCKET; ++m) plans.push_back({b, 1, MODULE_RATE[b]});
    }
    std::vector<std::thread> threads;
    std::string thread_error;
    if (start_modules(api, plans, stopping, count_answer, &threads, &thread_error) < plans.size()) {
        stopping.store(true);
        for (std::thread& thread : threads) thread.join();
        fail("cannot start the modules' threads: " + thread_error);
    }
    threads.emplace_back(watch_counts, std::cref(api), std::ref(ticks));
    threads.emplace_back(watch_liveness, std::cref(liveness_path), std::ref(heartbeat));

    const auto end_at = start + std::chrono::duration_cast<steady::duration>(
                                    std::chrono::duration<double>(seconds));
    int minute = 0;
    while (steady::now() < end_at && !interrupted.load()) {
        std::this_thread::sleep_for(200ms);
        if (rss_start < 0 && steady::now() - start >= WARM_UP) rss_start = resident_kib();
        const int elapsed_minutes = static_cast<int>(ms_between(start, steady::now()) / 60000);
        if (elapsed_minutes > minute) {
            minute = elapsed_minutes;
            std::printf("  %d min: %zu ticks, RSS %ld KiB\n", minute, ticks.ticks.size(), resident_kib());
        }
    }
    const long rss_end = resident_kib();
    stopping.store(true);
    for (std::thread& thread : threads) thread.join();
    const auto end = steady::now();
    int end_count[BUCKETS];
    for (int b = 0; b < BUCKETS; ++b) end_count[b] = api.count(b);
    const long long log_end = size_of(log_path);
    const double elapsed_s = ms_between(start, end) / 1000;

    std::printf("\nsoak over %.1f s\n", elapsed_s);
    std::vector<double> periods;
    for (size_t i = 1; i < ticks.ticks.size(); ++i) periods.push_back(ms_between(ticks.ticks[i - 1], ticks.ticks[i]));
    std::printf("refill tick, seen from outside as a rise of bucket 1's count:\n");
    print_period_line("periods (ms)", periods, "ms");
    if (periods.size() >= 2) {
        const double mean = ms_between(ticks.ticks.front(), ticks.ticks.back()) / double(periods.size());
        std::printf("  %-28s %.3f ms a tick, so the tick falls behind the clock by %.1f s an hour\n",
                    "mean period", mean, (mean - 1000) * 3.6);
    }
    std::printf("  %-28s median %.0f us, 99.9th percentile %.0f us, longest %.0f us apart\n",
                "readings of the counts", histogram_percentile(ticks.poll_gaps_ns, 0.5) / 1000,
                histogram_percentile(ticks.poll_gaps_ns, 0.999) / 1000,
                histogram_percentile(ticks.poll_gaps_ns, 1.0) / 1000);
    std::printf("  (a tick's time is that of the first reading that saw it: exact to within one reading)\n");

    std::printf("tokens received (handed out + change of the count) against the settings:\n");
    for (int b = 0; b < BUCKETS; ++b) {
        const long long received = granted_tokens[b].load() + end_count[b] - start_count[b];
        const long long by_ticks = ticks.rises[b] * REFILL[b];
        const double by_clock = elapsed_s * REFILL[b];
        std::printf("  bucket %d: %lld received in %lld ticks seen (%lld expected from those ticks);"
                    " %.0f expected from the clock (%+.3f %%); highest count %d of %d; %lld refused\n",
                    b, received, ticks.rises[b], by_ticks, by_clock, 100.0 * (received - by_clock) / by_clock,
                    ticks.highest[b], CAPACITY[b], refused[b].load());
    }

    std::printf("heartbeat, from the liveness registry's file (%s):\n", liveness_path.c_str());
    if (!heartbeat.file_seen) {
        std::printf("  unavailable: no record of %s%s%s\n", MODULE_NAME,
                    heartbeat.error.empty() ? "" : "; ", heartbeat.error.c_str());
    } else {
        std::vector<double> intervals;
        for (size_t i = 1; i < heartbeat.updates_ms.size(); ++i) {
            intervals.push_back(double(heartbeat.updates_ms[i] - heartbeat.updates_ms[i - 1]) / 1000);
        }
        print_period_line("intervals (s)", intervals, "s");
    }
    std::printf("log %s: %lld bytes at start, %lld at end\n", log_path.c_str(), log_start, log_end);
    std::printf("resident memory: %ld KiB once loaded, %ld KiB after %lld s, %ld KiB at end (%+ld KiB"
                " since)\n", rss_loaded, rss_start,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(WARM_UP).count()),
                rss_end, rss_end - rss_start);
    std::fflush(stdout);

    // The plug-in ends the process once its event loop has returned.
    cl_event_loop_stop_all();
    std::this_thread::sleep_for(10s);
    fail("the plug-in did not end the process");
}
