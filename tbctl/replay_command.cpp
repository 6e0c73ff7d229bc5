// tbctl replay on the command line: its options and its run
// (replay_session.h).
#include <CLI/CLI.hpp>

#include <cstdio>

#include "agent_location.h"
#include "command_table.h"
#include "replay_phase.h"
#include "replay_session.h"
#include "replay_suggest.h"

namespace {

std::string footer() {
    return std::string(
               "The trace: one take a line, CSV (time,bucket,tokens, an optional header line naming the columns) or "
               "JSON lines ({\"time\":...,\"bucket\":...,\"tokens\":...}); times in seconds from any origin (fractions "
               "allowed) or UTC in ISO 8601; gzip when it is (a .gz file must be); - reads standard input. A line that "
               "cannot be read ends the replay with status 2 before any result, naming the file, the line and the "
               "field; --skip-bad passes over such lines and counts them. Times must not go backwards unless --sort.\n"
               "The tick: ticks fall at the same point of each second of the trace's clock, the first one a second "
               "after the run begins (at the latest such point before the first take); by default at the point "
               "that refuses the most, of every millisecond for a trace of up to ") +
           std::to_string(PHASE_EVERY_MS_TAKES) +
           " takes, else of 30 points tried (every 100 ms, then every 10 ms and every 1 ms around the worst).\n"
           "Exit status: 0 replayed; 1 with --suggest, a bucket that no setting from 1 to 2147483647 serves; 2 wrong "
           "usage or a trace that cannot be read; 3 a temporary file that cannot be written or read back.";
}

// What the parse sets: the request but for the root and --json, and the
// share as given.
struct replay_options {
    replay_request request;
    std::string max_refused = "0";
};

int run(const replay_options& given, const tbctl_options& options) {
    replay_request request = given.request;
    request.json = options.json;
    share_from_text(given.max_refused, &request.share_e9);
    request.root = agent_of_process(options).root;
    const text_sink out = [](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
    };
    const text_sink err = [](const std::string& text) {
        std::fflush(stdout);
        std::fwrite(text.data(), 1, text.size(), stderr);
    };
    const int status = replay_execute(request, out, err);
    std::fflush(stdout);
    return status;
}

command_run replay_define(CLI::App& command) {
    auto given = std::make_shared<replay_options>();
    replay_request& request = given->request;
    command.footer(footer());
    command.add_option("trace", request.trace, "The trace: a file, or - for standard input")
        ->type_name("TRACE")
        ->required();
    command.add_option("--settings", request.settings_file,
                       "The settings file to replay with, read as the plug-in reads it (default: the agent's "
                       "@/../config/cap_log_conf.ini, as check-config finds it)")
        ->type_name("FILE");
    const char* const setting_names[2] = {"capacity", "refill"};
    const char* const setting_words[2] = {"The most tokens bucket ", "The tokens each tick adds to bucket "};
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        for (int s = 0; s < 2; ++s) {
            const std::string bucket = std::to_string(b);
            command
                .add_option_function<int32_t>(
                    "--" + std::string(setting_names[s]) + bucket,
                    [&request, b, s](const int32_t& value) { request.given[b][s] = value; },
                    setting_words[s] + bucket + (s == 0 ? " holds" : "") + ", in place of the settings file's")
                ->type_name("N")
                ->check(CLI::Range(1, SETTING_MAX));
        }
    }
    command.add_option_function<int>(
              "--phase", [&request](const int& phase) { request.phase_ms = phase; },
              "Where the tick falls: this many ms past each whole second of the trace's clock (default: the phase "
              "that refuses the most)")
        ->type_name("MS")
        ->check(CLI::Range(0, 999));
    command.add_option_function<std::string>(
              "--start", [&request](const std::string& start) {
                  request.start = start == "full" ? replay_start::full : replay_start::empty;
              },
              "The buckets at the start: empty (as the plug-in's are until the first tick; the default) or full (for "
              "a trace that begins in the middle of a run)")
        ->type_name("empty|full")
        ->check(CLI::IsMember({"empty", "full"}));
    command.add_flag("--per-second", request.per_second,
                     "Also a row per simulated second and bucket: takes asked, granted and refused, the count at the "
                     "tick, the lowest and highest count");
    command.add_option("--plot", request.plot,
                       "Also draw the replay as a self-contained SVG, for a browser: per bucket the takes asked and "
                       "refused a second, the count and the capacity, the refused seconds shaded")
        ->type_name("FILE.svg");
    command.add_flag("--skip-bad", request.skip_bad, "Pass over the lines that cannot be read, and count them");
    command.add_flag("--sort", request.sort,
                     "Put the takes in time order first (this holds the whole trace in memory)");
    CLI::Option* suggest = command.add_flag(
        "--suggest", request.suggest,
        "Also search, replaying the trace, for the smallest refill and for it the smallest capacity of each bucket "
        "that serve it, and show a few more pairs and the settings file's lines");
    command.add_option("--max-refused", given->max_refused,
                       "With --suggest: the share of a bucket's takes that may be refused, from 0 to 1 or as a "
                       "percentage (default 0)")
        ->type_name("SHARE")
        ->needs(suggest)
        ->check(CLI::Validator(
            [](std::string& text) {
                int64_t share = 0;
                return share_from_text(text, &share) ? std::string()
                                                     : "\"" + text + "\" is not a share from 0 to 1 (0.01, or 1%)";
            },
            ""));
    return [given](const command_call& call) { return run(*given, call.options); };
}

}  // namespace

const tbctl_command REPLAY_COMMAND{
    .name = "replay",
    .summary = "Replays a trace of takes through the plug-in's own bucket table, its refill tick called once a "
               "simulated second: what the buckets would grant and refuse, and with --suggest which settings would "
               "serve the trace",
    .define = replay_define,
    .global_options = {"--json", "--root"},
    .examples = {{"tbctl replay takes.csv --settings cap_log_conf.ini", "what those settings grant and refuse of the trace"},
                 {"tbctl replay takes.csv.gz --suggest --plot takes.svg",
                  "the least settings that refuse nothing, and a plot"}},
};
