// A stand-in for the agent's host process: loads the plug-in, starts it, and
// plays a few modules that take tokens from both buckets, printing once a
// second what each bucket granted and refused and the range its count went
// through (bucket_report.h). It ends the event loops on
// Ctrl-C, after --duration seconds or, with --until-input-ends, when its
// standard input ends; the plug-in then ends the process with
// status 1, its normal end. Each report also shows the agent's liveness
// registry and warns of a module that is no longer alive (see
// liveness_watch.h).
//
// Other ends: 2 for wrong usage; 3 when the plug-in did not end the process
// after its loop was told to end; 4 when the plug-in's start-up failed (its
// services are another agent's already, say) or did not come through in
// time, or when it was not loaded at all because that was known before (the
// root served, the agent's folders unusable), with the reason in one line;
// 5 when the system would not make a module's thread. A write past a
// file-size limit fails as the log's own failure rather than ending it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "agent_folder.h"
#include "agent_liveness_file.h"
#include "agent_liveness_judgement.h"
#include "agent_log_follower.h"
#include "agent_path.h"
#include "agent_root.h"
#include "bucket_report.h"
#include "cl_ev.h"
#include "dev_host_options.h"
#include "host_signals.h"
#include "libzembase.h"
#include "liveness_watch.h"
#include "module_loop.h"
#include "os_clock.h"
#include "os_path.h"
#include "os_process.h"
#include "plugin_end.h"
#include "plugin_loader.h"
#include "plugin_start.h"
#include "plugin_texts.h"
#include "start_checks.h"
#include "take_recorder.h"

namespace {

constexpr int BUCKETS = DEV_HOST_BUCKETS;
constexpr int EXIT_NO_SHUTDOWN = 3;
constexpr int EXIT_NOT_STARTED = 4;
constexpr int EXIT_NO_THREAD = 5;
constexpr size_t PATH_CAPACITY = 4096;

// The takes' answers, counted by the modules' threads.
struct bucket_takes {
    std::atomic<long long> granted{0};
    std::atomic<long long> refused{0};
    std::atomic<long long> not_ready{0};
    std::atomic<long long> other_errors{0};
    std::atomic<int> other_error{0};
};

std::atomic<bool> interrupted{false};
std::atomic<bool> stopping{false};
bucket_takes takes[BUCKETS];

void on_interrupt(int) { interrupted.store(true); }

// Reads standard input to its end, then ends the run as Ctrl-C would.
void watch_input() {
    char chunk[256];
    while (std::fread(chunk, 1, sizeof chunk, stdin) > 0) {
    }
    interrupted.store(true);
}

// Counts each take's answer into its bucket's figures.
void count_answer(int bucket, int result) {
    bucket_takes& counts = takes[bucket];
    switch (take_answer_kind(result)) {
    case take_answer::granted: counts.granted.fetch_add(1, std::memory_order_relaxed); break;
    case take_answer::refused: counts.refused.fetch_add(1, std::memory_order_relaxed); break;
    case take_answer::not_ready: counts.not_ready.fetch_add(1, std::memory_order_relaxed); break;
    case take_answer::other_error:
        counts.other_error.store(result, std::memory_order_relaxed);
        counts.other_errors.fetch_add(1, std::memory_order_relaxed);
        break;
    }
}

// Takes the counts of the second that ended into *figures.
void collect_takes(int bucket, bucket_second* figures) {
    bucket_takes& counts = takes[bucket];
    figures->granted = counts.granted.exchange(0);
    figures->refused = counts.refused.exchange(0);
    figures->not_ready = counts.not_ready.exchange(0);
    figures->other_errors = counts.other_errors.exchange(0);
    figures->other_error = counts.other_error.load();
}

void print_line(const std::string& line) {
    if (!line.empty()) std::printf("%s\n", line.c_str());
}

void report(int second, bucket_second (&figures)[BUCKETS], const std::string& registry) {
    for (int bucket = 0; bucket < BUCKETS; ++bucket) {
        collect_takes(bucket, &figures[bucket]);
        print_line(bucket_report_line(second, bucket, figures[bucket]));
        print_line(bucket_report_fault_line(second, bucket, figures[bucket]));
        figures[bucket] = bucket_second{};
    }
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "[%4ds] ", second);
    liveness_watch_report(prefix, registry, wall_clock_ms(), liveness_time_scale());
    std::fflush(stdout);
}

// Reads both buckets' counts into the second's figures.
void sample_counts(const plugin_functions& api, bucket_second (&figures)[BUCKETS]) {
    for (int bucket = 0; bucket < BUCKETS; ++bucket) bucket_second_add_count(&figures[bucket], api.count(bucket));
}

// Reports once a second, reading the counts in between, until Ctrl-C or the
// first report at or past `duration_s` (if above 0).
void report_each_second(const plugin_functions& api, double duration_s, const std::string& registry) {
    std::printf("%s\n", bucket_report_header().c_str());
    bucket_second figures[BUCKETS];
    const auto sample_period = std::chrono::milliseconds(BUCKET_REPORT_SAMPLE_MS);
    const auto start = std::chrono::steady_clock::now();
    auto next_report = start + std::chrono::seconds(1);
    auto next_sample = start;
    for (int second = 1;; ++second) {
        // A reading late by a busy machine is taken when it can be: the
        // range stays that of the second, only less finely seen.
        while (!interrupted.load()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= next_report) break;
            if (now >= next_sample) {
                sample_counts(api, figures);
                next_sample += sample_period;
                if (next_sample < now) next_sample = now + sample_period;
            }
            std::this_thread::sleep_until(std::min(next_sample, next_report));
        }
        if (interrupted.load()) break;
        // The count as the second ends belongs to it.
        sample_counts(api, figures);
        report(second, figures, registry);
        next_report += std::chrono::seconds(1);
        if (duration_s > 0 && second >= duration_s) break;
    }
}

void stop_modules(std::vector<std::thread>& modules) {
    stopping.store(true);
    for (std::thread& module : modules) module.join();
    modules.clear();
}

// What would keep the plug-in from starting, said before it is loaded: the
// root served by another agent already, or the agent's folders unusable
// (another user's, a full or read-only disk).
bool start_checks_pass(const std::string& registry, const std::string& log_path) {
    std::string reason;
    if (start_endpoint_served(&reason)) {
        std::fprintf(stderr, "dev_host: the agent root %s is served already (%s): the plug-in was not loaded\n",
                     agent_root().c_str(), reason.c_str());
        return false;
    }
    for (const std::string& file : {std::string(registry), log_path}) {
        std::string folder;
        std::string name;
        path_split(file, &folder, &name);
        if (!start_folder_takes_files(folder, &reason)) {
            std::fprintf(stderr, "dev_host: the agent's files cannot be kept (%s): the plug-in was not loaded\n",
                         reason.c_str());
            return false;
        }
    }
    return true;
}

// What the plug-in answered the takes recorded, for a replay to match.
void report_recording(const std::string& path, const std::string& root) {
    recorded_takes recorded;
    std::string error;
    if (!take_recorder_finish(&recorded, &error)) {
        std::fprintf(stderr, "dev_host: --record: writing %s failed: %s; the trace is not whole\n", path.c_str(),
                     error.c_str());
    }
    std::printf("recorded %lld takes in %s, over %lld refill ticks:", static_cast<long long>(recorded.takes),
                path.c_str(), static_cast<long long>(recorded.ticks));
    for (int bucket = 0; bucket < BUCKETS; ++bucket) {
        std::printf("%s bucket %d granted %lld, refused %lld", bucket == 0 ? "" : ";", bucket,
                    static_cast<long long>(recorded.granted[bucket]), static_cast<long long>(recorded.refused[bucket]));
    }
    std::printf("\nreplay it with the same settings and the tick at phase 0: tbctl replay %s --settings %s --phase 0\n",
                path.c_str(), agent_path_of(root, PLUGIN_SETTINGS_PATH_TEMPLATE).c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    dev_host_options opts;
    const dev_host_command_line command_line = dev_host_parse_options(argc, argv, &opts);
    if (!command_line.run) {
        std::fputs(command_line.out.c_str(), stdout);
        std::fputs(command_line.err.c_str(), stderr);
        return command_line.status;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 1 << 12);
    host_signals_keep_file_limit_from_ending_the_process();

    char registry[PATH_CAPACITY];
    if (dirutils_path_transform(LIVENESS_REGISTRY_TEMPLATE, registry, sizeof registry) != 0) {
        std::fprintf(stderr, "dev_host: cannot resolve %s: the agent root is too long\n",
                     LIVENESS_REGISTRY_TEMPLATE);
        return EXIT_NOT_STARTED;
    }
    const std::string log_path = module_log_path_for_root(agent_root());
    if (!start_checks_pass(registry, log_path)) return EXIT_NOT_STARTED;

    const std::string path = beside_program(plugin_file_name());
    plugin_functions api{};
    std::string error;
    if (!plugin_load(path, &api, &error)) {
        // 1 is the plug-in's own end: a plug-in that never ran is not that.
        std::fprintf(stderr, "dev_host: cannot load %s: %s\n", path.c_str(), error.c_str());
        return EXIT_NOT_STARTED;
    }
    if (liveness_time_scale() != 1) {
        std::printf("liveness: test clock, every delay and beat %lld times faster\n",
                    static_cast<long long>(liveness_time_scale()));
    }
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    if (opts.until_input_ends) {
        // Never joined nor destroyed: it may still wait on its input when the
        // plug-in ends the process.
        new std::thread(watch_input);
    }

    // The agent's modules are there before the plug-in starts, and may take
    // from the moment it is loaded; so a module that cannot be had ends the
    // run before anything of the plug-in runs.
    std::vector<module_plan> plans;
    for (int bucket = 0; bucket < BUCKETS; ++bucket) {
        for (int m = 0; m < opts.modules; ++m) {
            plans.push_back({bucket, opts.tokens_per_take[bucket], opts.rate[bucket], opts.burst[bucket]});
        }
    }
    // Recorded, the modules take through the recorder.
    plugin_functions modules_api = api;
    if (!opts.record.empty()) {
        std::string record_error;
        if (!take_recorder_start(opts.record, api, &record_error)) {
            std::fprintf(stderr, "dev_host: --record: cannot write %s: %s\n", opts.record.c_str(), record_error.c_str());
            return DEV_HOST_EXIT_USAGE;
        }
        modules_api.take = take_recorder_take;
    }
    std::vector<std::thread> modules;
    std::string thread_error;
    const size_t made = start_modules(modules_api, plans, stopping, count_answer, &modules, &thread_error);
    if (made < plans.size()) {
        stop_modules(modules);
        std::fprintf(stderr,
                     "dev_host: the system would not make the thread of module %zu of %zu (%s); the"
                     " %zu started were stopped, and the plug-in was not started\n",
                     made + 1, plans.size(), thread_error.c_str(), made);
        return EXIT_NO_THREAD;
    }

    plugin_start_watch start_watch;
    plugin_start_begin_here(&start_watch, registry, log_path);
    std::printf("loaded %s; mox_token_bucket_init() = %d\n", path.c_str(), api.init());
    std::fflush(stdout);
    std::string start_failure;
    const bool started =
        plugin_start_wait(&start_watch, PLUGIN_START_BOUND, PLUGIN_START_POLL, interrupted, &start_failure);
    plugin_start_end(&start_watch);
    if (!started) {
        stop_modules(modules);
        std::fprintf(stderr, "dev_host: %s\n", start_failure.c_str());
        return EXIT_NOT_STARTED;
    }
    // The reports count from the start on.
    for (int bucket = 0; bucket < BUCKETS; ++bucket) {
        bucket_second discarded;
        collect_takes(bucket, &discarded);
    }

    report_each_second(api, opts.duration_s, registry);

    stop_modules(modules);
    if (!opts.record.empty()) report_recording(opts.record, agent_root());
    plugin_end_the_run();
    std::fprintf(stderr, "the plug-in did not end the process: its worker is not running\n");
    return EXIT_NO_SHUTDOWN;
}
