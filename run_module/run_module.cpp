// run-module: one module of the agent run beside the plug-in, as the agent's
// host runs them, for an engineer who has no agent. It loads the plug-in
// from its own folder and starts it, as the dev host does, then loads the
// module and calls its start function at once, on this thread, without
// waiting for the plug-in's start-up: the module meets the plug-in as it
// will in the agent, perhaps still starting, then in its first second
// without tokens. It waits for the start-up to go through, runs until
// Ctrl-C or --duration, and ends the event loops; the plug-in then ends the
// process with status 1, its normal end.
//
// Other ends: 2 wrong usage; 3 the plug-in did not end the process when its
// loops ended; 4 the plug-in or the module could not be loaded, or the
// plug-in's start-up failed or did not come through in time; 6 the module's
// start function answered other than 0.
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "agent_liveness_file.h"
#include "agent_log_follower.h"
#include "agent_path.h"
#include "agent_root.h"
#include "libzembase.h"
#include "os_process.h"
#include "plugin_end.h"
#include "plugin_loader.h"
#include "plugin_start.h"

namespace {

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_NO_SHUTDOWN = 3;
constexpr int EXIT_NOT_STARTED = 4;
constexpr int EXIT_MODULE_FAILED = 6;
// How often the run looks for Ctrl-C and for its end.
constexpr auto POLL = std::chrono::milliseconds(50);
constexpr size_t PATH_CAPACITY = 4096;
constexpr const char* DEFAULT_ENTRY = "module_start";

const char* const DESCRIPTION =
    "Runs one module of the agent beside the token-bucket plug-in, as the agent's host runs them.\n"
    "It loads the plug-in from its own folder and starts it with mox_token_bucket_init(), then\n"
    "loads MODULE and calls its start function, int ENTRY(void), at once on the same thread: the\n"
    "module may meet the plug-in still starting (its takes answer -101, TB_ERR_NOT_READY), then\n"
    "for a second with no token (they answer 0) until the first refill. Once the start function has\n"
    "returned 0 and the plug-in's start-up has gone through, it runs until Ctrl-C or --duration,\n"
    "then ends the event loops; the plug-in ends the process with status 1.\n";

const char* const FOOTER =
    "The plug-in, the agent's four libraries (the kit's stand-ins) and this program share one\n"
    "folder, the agent's bin; MODULE may be anywhere. The settings are read from\n"
    "\"@/../config/cap_log_conf.ini\" and the plug-in logs to \"@/../var/log/agent/token_bucket.log\",\n"
    "where \"@\" is that folder (or ZEM_AGENT_ROOT). While it runs, tbctl talks to the plug-in.\n"
    "\n"
    "Exit status: 1 the normal end (the plug-in ends the process when its loops end); 2 wrong\n"
    "usage; 3 the plug-in did not end the process when told to; 4 the plug-in or MODULE could\n"
    "not be loaded, or the plug-in's start-up failed or did not go through in 60 s (the reason\n"
    "in one line); 6 the module's start function answered other than 0.\n";

struct options {
    std::string module;
    std::string entry = DEFAULT_ENTRY;
    double duration_s = 0;  // 0: until Ctrl-C
};

std::atomic<bool> interrupted{false};

void on_interrupt(int) { interrupted.store(true); }

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

// False, with the status to end with, when the command line asks for no run.
bool parse(int argc, char** argv, options* opts, int* status) {
    CLI::App app{DESCRIPTION, "run-module"};
    // A path such as /tmp/module.so, or Wine's view of one, is no option.
    app.allow_windows_style_options(false);
    app.footer(FOOTER);
    std::string duration_text;
    app.add_option("MODULE", opts->module, "The module: a DLL (a shared library on Linux)")->required();
    app.add_option("--entry", opts->entry, std::string("Its start function (default ") + DEFAULT_ENTRY + ")")
        ->type_name("NAME");
    app.add_option("--duration", duration_text,
                   "End SECONDS after the start function returned (default: at Ctrl-C)")
        ->type_name("SECONDS")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                char* end = nullptr;
                const double seconds = std::strtod(text.c_str(), &end);
                if (text.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0)
                    return in_quotes(text) + " is not a number of seconds above 0";
                return "";
            },
            ""));
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        *status = 0;
        return false;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "run-module: %s (see run-module --help)\n", e.what());
        *status = EXIT_USAGE;
        return false;
    }
    if (!duration_text.empty()) opts->duration_s = std::strtod(duration_text.c_str(), nullptr);
    return true;
}

// The module's end, before the plug-in's: what is printed stays printed.
[[noreturn]] void end_now(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    options opts;
    int status = 0;
    if (!parse(argc, argv, &opts, &status)) return status;
    std::setvbuf(stdout, nullptr, _IOLBF, 1 << 12);

    const std::string plugin_path = beside_program(plugin_file_name());
    plugin_functions api{};
    std::string error;
    if (!plugin_load(plugin_path, &api, &error)) {
        std::fprintf(stderr, "run-module: cannot load %s: %s\n", plugin_path.c_str(), error.c_str());
        return EXIT_NOT_STARTED;
    }
    // The module's imports of the plug-in meet the one already loaded.
    std::error_code path_error;
    const std::string module_path = std::filesystem::absolute(opts.module, path_error).string();
    void* module = library_open(module_path, &error);
    if (!module) {
        std::fprintf(stderr, "run-module: cannot load %s: %s\n", module_path.c_str(), error.c_str());
        return EXIT_NOT_STARTED;
    }
    auto* entry = reinterpret_cast<int (*)(void)>(library_export(module, opts.entry.c_str()));
    if (!entry) {
        std::fprintf(stderr, "run-module: %s exports no function %s\n", module_path.c_str(), opts.entry.c_str());
        return EXIT_NOT_STARTED;
    }
    char registry[PATH_CAPACITY];
    if (dirutils_path_transform(LIVENESS_REGISTRY_TEMPLATE, registry, sizeof registry) != 0) {
        std::fprintf(stderr, "run-module: cannot resolve %s: the agent root is too long\n",
                     LIVENESS_REGISTRY_TEMPLATE);
        return EXIT_NOT_STARTED;
    }
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);

    plugin_start_watch start_watch;
    plugin_start_begin_here(&start_watch, registry, module_log_path_for_root(agent_root()));
    std::printf("loaded %s; mox_token_bucket_init() = %d\n", plugin_path.c_str(), api.init());
    std::printf("loaded %s; calling %s()\n", module_path.c_str(), opts.entry.c_str());
    const int started = entry();
    std::printf("%s() = %d\n", opts.entry.c_str(), started);
    std::string start_failure;
    const bool plugin_started =
        plugin_start_wait(&start_watch, PLUGIN_START_BOUND, PLUGIN_START_POLL, interrupted, &start_failure);
    plugin_start_end(&start_watch);
    if (!plugin_started) {
        std::fprintf(stderr, "run-module: %s\n", start_failure.c_str());
        end_now(EXIT_NOT_STARTED);
    }
    if (started != 0) {
        std::fprintf(stderr, "run-module: %s() answered %d: the module did not start\n", opts.entry.c_str(),
                     started);
        end_now(EXIT_MODULE_FAILED);
    }

    if (opts.duration_s > 0) {
        std::printf("the plug-in has started; run-module ends in %g s, or at Ctrl-C\n", opts.duration_s);
    } else {
        std::printf("the plug-in has started; run-module ends at Ctrl-C\n");
    }
    // Seconds as a double: any duration the command line takes compares.
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed_s = [start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    while (!interrupted.load() && (opts.duration_s == 0 || elapsed_s() < opts.duration_s)) {
        std::this_thread::sleep_for(POLL);
    }
    plugin_end_the_run();
    std::fprintf(stderr, "run-module: the plug-in did not end the process: its worker is not running\n");
    return EXIT_NO_SHUTDOWN;
}
