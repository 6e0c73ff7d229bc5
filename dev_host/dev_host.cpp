// A stand-in for the agent's host process: loads the plug-in, starts it, and
// plays a few modules that take tokens from both buckets, printing once a
// second what each bucket granted and refused. It ends the event loops on
// Ctrl-C, after --duration seconds or, with --until-input-ends, when its
// standard input ends; the plug-in then ends the process with
// status 1, its normal end. Each report also shows the agent's liveness
// registry and warns of a module that is no longer alive (see
// liveness_watch.h).
//
// Other ends: 2 for wrong usage; 3 when the plug-in did not end the process
// after its loop was told to end; 4 when the plug-in's start-up failed (its
// services are another agent's already, say) or did not come through in
// time, with the reason in one line; 5 when the system would not make a
// module's thread.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agent_root.h"
#include "cl_ev.h"
#include "cl_ev_stop.h"
#include "libzembase.h"
#include "liveness_file.h"
#include "liveness_judgement.h"
#include "liveness_watch.h"
#include "module_log.h"
#include "module_loop.h"
#include "plugin_loader.h"
#include "plugin_start.h"
#include "process_alive.h"
#include "strict_integer.h"

namespace {

constexpr int BUCKETS = 2;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_NO_SHUTDOWN = 3;
constexpr int EXIT_NOT_STARTED = 4;
constexpr int EXIT_NO_THREAD = 5;
// Modules per bucket. Each is a thread of its own: two buckets of 256 are
// well within what either system gives a process, and far more takers than
// it needs to show the plug-in's locks under contention; past that the
// figures would tell of the scheduler.
constexpr int MAX_MODULES = 256;
// How long the plug-in's start-up may take before it counts as failed
// without a word: on a loaded machine or at Wine's first start it takes a
// few seconds at most. A failure it logs ends the wait at the next look.
constexpr auto START_BOUND = std::chrono::seconds(60);
constexpr auto START_POLL = std::chrono::milliseconds(50);
// How long the plug-in gets to end the process once its loop is told to end.
constexpr auto SHUTDOWN_GRACE = std::chrono::seconds(10);
constexpr size_t PATH_CAPACITY = 4096;

struct options {
    double rate[BUCKETS] = {40, 15000};  // takes per second, per module
    int tokens_per_take[BUCKETS] = {1, 1};
    int modules = 2;                      // per bucket
    double duration_s = 0;                // 0: until Ctrl-C
    bool until_input_ends = false;
};

struct bucket_stats {
    std::atomic<long long> granted{0};
    std::atomic<long long> refused{0};
    std::atomic<long long> not_ready{0};
};

std::atomic<bool> interrupted{false};
std::atomic<bool> stopping{false};
bucket_stats stats[BUCKETS];

void on_interrupt(int) { interrupted.store(true); }

void usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--rate0 N] [--rate1 N] [--take0 N] [--take1 N] [--modules N]"
                 " [--duration SECONDS] [--until-input-ends]\n"
                 "  --rateB N     takes per second by each module on bucket B"
                 " (defaults 40 and 15000)\n"
                 "  --takeB N     tokens asked for by each take on bucket B (default 1)\n"
                 "  --modules N   modules per bucket, 1 to 256 (default 2)\n"
                 "  --duration S  end after S seconds (default: run until Ctrl-C)\n"
                 "  --until-input-ends  also end when standard input ends, so that a\n"
                 "                script's pipe into the dev host decides how long it runs\n",
                 program);
}

bool parse_number(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out >= 0;
}

// False, with what was wrong in *error when there is more to say than the
// usage.
bool parse_options(int argc, char** argv, options& opts, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--until-input-ends") {
            opts.until_input_ends = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char* text = argv[++i];
        if (name == "--modules") {
            int32_t modules = 0;
            if (!canonical_int32(text, false, &modules) || modules < 1 || modules > MAX_MODULES) {
                *error = "--modules takes a whole number from 1 to " + std::to_string(MAX_MODULES) +
                         ", not \"" + text + "\"";
                return false;
            }
            opts.modules = modules;
            continue;
        }
        double value = 0;
        if (!parse_number(text, value)) return false;
        if (name == "--rate0") opts.rate[0] = value;
        else if (name == "--rate1") opts.rate[1] = value;
        else if (name == "--take0") opts.tokens_per_take[0] = static_cast<int>(value);
        else if (name == "--take1") opts.tokens_per_take[1] = static_cast<int>(value);
        else if (name == "--duration") opts.duration_s = value;
        else return false;
    }
    return true;
}

// Reads standard input to its end, then ends the run as Ctrl-C would.
void watch_input() {
    char chunk[256];
    while (std::fread(chunk, 1, sizeof chunk, stdin) > 0) {
    }
    interrupted.store(true);
}

// Counts each take's answer into its bucket's figures.
void count_answer(int bucket, int result) {
    if (result > 0) stats[bucket].granted.fetch_add(1, std::memory_order_relaxed);
    else if (result == 0) stats[bucket].refused.fetch_add(1, std::memory_order_relaxed);
    else stats[bucket].not_ready.fetch_add(1, std::memory_order_relaxed);
}

void report(const plugin_functions& api, int second, const std::string& registry) {
    for (int bucket = 0; bucket < BUCKETS; ++bucket) {
        const long long granted = stats[bucket].granted.exchange(0);
        const long long refused = stats[bucket].refused.exchange(0);
        const long long not_ready = stats[bucket].not_ready.exchange(0);
        const int count = api.count(bucket);
        std::printf("[%4ds] bucket %d: granted %8lld  refused %8lld", second, bucket, granted,
                    refused);
        if (not_ready) std::printf("  not ready %lld", not_ready);
        if (count >= 0) std::printf("  tokens now %d\n", count);
        else std::printf("  tokens now (error %d)\n", count);
    }
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "[%4ds] ", second);
    liveness_watch_report(prefix, registry, liveness_now_ms(), liveness_time_scale());
    std::fflush(stdout);
}

void stop_modules(std::vector<std::thread>& modules) {
    stopping.store(true);
    for (std::thread& module : modules) module.join();
    modules.clear();
}

// Waits for the plug-in's start-up to go through, to fail, or for Ctrl-C;
// false, with the reason in *reason, when it failed or did not come in time.
bool wait_for_start(plugin_start_watch* watch, std::string* reason) {
    const auto deadline = std::chrono::steady_clock::now() + START_BOUND;
    while (!interrupted.load()) {
        switch (plugin_start_check(watch, reason)) {
        case plugin_start_state::started: return true;
        case plugin_start_state::failed:
            *reason = "the plug-in did not start: " + *reason + " (see " + watch->log.path + ")";
            return false;
        case plugin_start_state::starting: break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            *reason = "the plug-in did not start within " +
                      std::to_string(std::chrono::seconds(START_BOUND).count()) +
                      " s: this process never registered it in " + watch->registry_path +
                      ", and " + watch->log.path + " tells of no failure";
            return false;
        }
        std::this_thread::sleep_for(START_POLL);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    options opts;
    std::string option_error;
    if (!parse_options(argc, argv, opts, &option_error)) {
        if (!option_error.empty()) std::fprintf(stderr, "dev_host: %s\n", option_error.c_str());
        usage(argv[0]);
        return EXIT_USAGE;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 1 << 12);

    const std::string path = beside_program(plugin_file_name());
    plugin_functions api{};
    std::string error;
    if (!plugin_load(path, &api, &error)) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), error.c_str());
        return EXIT_FAILURE;
    }
    char registry[PATH_CAPACITY];
    if (dirutils_path_transform(LIVENESS_REGISTRY_TEMPLATE, registry, sizeof registry) != 0) {
        std::fprintf(stderr, "cannot resolve %s: the agent root is too long\n",
                     LIVENESS_REGISTRY_TEMPLATE);
        return EXIT_FAILURE;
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
            plans.push_back({bucket, opts.tokens_per_take[bucket], opts.rate[bucket]});
        }
    }
    std::vector<std::thread> modules;
    std::string thread_error;
    const size_t made = start_modules(api, plans, stopping, count_answer, &modules, &thread_error);
    if (made < plans.size()) {
        stop_modules(modules);
        std::fprintf(stderr,
                     "dev_host: the system would not make the thread of module %zu of %zu (%s); the"
                     " %zu started were stopped, and the plug-in was not started\n",
                     made + 1, plans.size(), thread_error.c_str(), made);
        return EXIT_NO_THREAD;
    }

    plugin_start_watch start_watch;
    plugin_start_begin(&start_watch, registry, module_log_path_for_root(agent_root()), own_process_id());
    std::printf("loaded %s; mox_token_bucket_init() = %d\n", path.c_str(), api.init());
    std::fflush(stdout);
    std::string start_failure;
    if (!wait_for_start(&start_watch, &start_failure)) {
        stop_modules(modules);
        std::fprintf(stderr, "dev_host: %s\n", start_failure.c_str());
        return EXIT_NOT_STARTED;
    }
    // The reports count from the start on.
    for (bucket_stats& bucket : stats) {
        bucket.granted.store(0);
        bucket.refused.store(0);
        bucket.not_ready.store(0);
    }

    const auto start = std::chrono::steady_clock::now();
    auto next_report = start + std::chrono::seconds(1);
    for (int second = 1;; ++second) {
        while (std::chrono::steady_clock::now() < next_report && !interrupted.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (interrupted.load()) break;
        report(api, second, registry);
        next_report += std::chrono::seconds(1);
        if (opts.duration_s > 0 && second >= opts.duration_s) break;
    }

    stop_modules(modules);
    std::printf("ending the event loops; the plug-in ends the process (status 1)\n");
    std::fflush(stdout);
    cl_event_loop_stop_all();
    // The plug-in's shutdown ends the process; getting past this means it never ran.
    std::this_thread::sleep_for(SHUTDOWN_GRACE);
    std::fprintf(stderr, "the plug-in did not end the process: its worker is not running\n");
    return EXIT_NO_SHUTDOWN;
}
