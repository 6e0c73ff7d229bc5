// tbctl watch: both buckets and the module's liveness live, its options and
// its help; the loop that samples and draws is watch_loop.h's.
#include <cstdio>
#include <memory>

#include "agent_reply.h"
#include "command_options.h"
#include "command_table.h"
#include "watch_loop.h"
#include "watch_view.h"

namespace {

constexpr int LARGEST_TAKE = 2147483647;

std::string number_text(int64_t value) { return std::to_string(value); }

std::string one_decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// What a watch left running at the default interval does to the module's
// log, from the figures the screen shows.
std::string watch_log_note() {
    const int64_t records = watch_log_records_per_hour(WATCH_DEFAULT_INTERVAL_MS);
    const int64_t bytes = watch_log_bytes_per_hour(WATCH_DEFAULT_INTERVAL_MS);
    const double mb_a_day = static_cast<double>(bytes) * 24 / 1e6;
    // The dev host's log: files of 10 MiB, three kept beside the one written.
    const double days_to_fill = 4.0 * (10 << 20) / (static_cast<double>(bytes) * 24);
    return "Each sample is one run-status request, and so one record of about " +
           number_text(bytes / records) + " bytes in the module's log: at the default " +
           number_text(WATCH_DEFAULT_INTERVAL_MS) + " ms, " + number_text(records) + " records an hour, about " +
           one_decimal(mb_a_day) + " MB a day, which in a log of 10 MiB files with three kept pushes the plug-in's "
           "start-up records out in about " + one_decimal(days_to_fill) +
           " days. The screen shows what the watch adds at its --interval; give a watch left running a longer one.";
}

struct watch_options {
    int interval_ms = 0;
    int64_t samples = 0;
    int take = 1;
    int take_of[BUCKET_TYPES] = {0, 0};  // --take0, --take1; 0 when not given: --take's
};

int run(const watch_options& given, const tbctl_options& options) {
    const agent_location where = agent_of_process(options);
    watch_settings settings;
    settings.context = report_context_of(options, where);
    settings.interval_ms = given.interval_ms;
    settings.samples = given.samples;
    for (int type = 0; type < BUCKET_TYPES; ++type) {
        settings.take[type] = given.take_of[type] > 0 ? given.take_of[type] : given.take;
    }
    return watch_run_here(settings, where.root);
}

command_run define(CLI::App& command) {
    set_footer(command,
        "Each bucket: its count now, its lowest and highest over the last second, the take, and over the last "
        "second and the last minute how much of the time it was short: the share of the samples in which it held "
        "fewer tokens than the take, which is the share of the time a take of that size would have been refused. "
        "A bucket short now is marked \"short\". The figures say how many samples they hold.\n"
        "watch sees counts, not refusals: what the modules were refused is known only where they take; tbctl "
        "replay counts it exactly, on recorded traffic.\n"
        "Each sample falls at a random point of its interval, so that every phase of the one-second refill is "
        "sampled alike, whatever the interval, and two watches agree. When another process answers as the agent "
        "(its module registered by another pid, or anew under the same one), the figures begin afresh, and the screen says so. An agent that "
        "stops answering is shown as gone and asked again at each interval. The screen fits the terminal, and "
        "is drawn again when the terminal changes size.\n" +
        watch_log_note() +
        "\nExit status 0 at its end (Ctrl-C, --samples, a reader that has gone), 3 when another user serves the "
        "endpoint.");
    auto given = std::make_shared<watch_options>();
    add_number(command,
               {"--interval", "MS",
                "The mean time between samples, in ms (" + number_text(WATCH_MIN_INTERVAL_MS) + " to " +
                    number_text(WATCH_MAX_INTERVAL_MS) + ", default " + number_text(WATCH_DEFAULT_INTERVAL_MS) +
                    "). Each sample is one record in the module's log",
                WATCH_MIN_INTERVAL_MS, WATCH_MAX_INTERVAL_MS, WATCH_DEFAULT_INTERVAL_MS},
               &given->interval_ms);
    add_number(command, {"--samples", "N", "Stop after this many samples, with status 0", 1, INT64_MAX},
               &given->samples);
    add_number(command,
               {"--take", "N",
                "The take that matters, for both buckets: a bucket is short while it holds fewer tokens (1 to " +
                    number_text(LARGEST_TAKE) + ", default 1: at zero)",
                1, LARGEST_TAKE, 1},
               &given->take);
    const char* const take_of[BUCKET_TYPES] = {"--take0", "--take1"};
    for (int type = 0; type < BUCKET_TYPES; ++type) {
        add_number(command,
                   {take_of[type], "N",
                    "The take that matters for bucket " + std::to_string(type) + ", in place of --take", 1,
                    LARGEST_TAKE},
                   &given->take_of[type]);
    }
    return [given](const command_call& call) { return run(*given, call.options); };
}

}  // namespace

const tbctl_command WATCH_COMMAND{
    .name = "watch",
    .summary = "Shows both buckets and the module's liveness live: redrawn in place on a terminal, one JSON line per "
               "sample on a pipe or with --json; Ctrl-C ends it",
    .define = define,
    .global_options = {"--json", "--root", "--socket", "--timeout"},
    .examples = {{"tbctl watch --take1 3000", "both buckets live; bucket 1 is short while it holds fewer than 3000"},
                 {"tbctl watch --interval 1000 --samples 60 --json", "a minute of samples, one JSON line each"}},
};
