#include "dev_host_options.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "bucket_report.h"
#include "text_integer.h"
#include "token_bucket.h"

namespace {

// A take costs tens of nanoseconds: no module comes near a billion a second.
constexpr double MAX_RATE = 1e9;
// The slowest pace a module keeps: one take in about eleven and a half days.
// Much slower and the period between takes would not fit the clock's count.
constexpr double MIN_RATE_ABOVE_0 = 1e-6;
// A take cannot ask for more than a bucket can hold, and the settings let a
// bucket hold up to this many.
constexpr int32_t MAX_TOKENS_PER_TAKE = INT32_MAX;

const char* const DESCRIPTION =
    "Plays the agent's host process: loads the token-bucket plug-in from its own folder, starts it\n"
    "and runs modules, each a thread, that take tokens from both buckets at a steady pace. Once the\n"
    "plug-in's start-up has gone through it prints a report each second (see below). It ends the\n"
    "plug-in's event loops on Ctrl-C, after --duration or, with --until-input-ends, when its standard\n"
    "input ends; the plug-in then ends the process with status 1.\n";

// The report's columns, the plug-in's error codes and the exit statuses.
std::string footer() {
    return std::string("The report, each second, one line a bucket under a header:\n") +
           "  granted, refused    takes the bucket granted, and refused for want of tokens\n"
           "  not ready           takes answered " + std::to_string(TB_ERR_NOT_READY) + " (below)\n"
           "  tokens min, max     the lowest and highest count of the bucket over the second, read\n"
           "                      every " + std::to_string(BUCKET_REPORT_SAMPLE_MS) +
           " ms with _get_curr_token_num (a negative one: an error, below)\n"
           "It is followed by the liveness registry's modules (\"liveness: ...\") and a warning\n"
           "(\"watchdog: ...\") when one stops being alive.\n"
           "\n"
           "Error codes of _get_token_bucket and _get_curr_token_num:\n"
           "  " + std::to_string(TB_ERR_NOT_READY) +
           "  TB_ERR_NOT_READY: the buckets are not active yet. A module sees it from the moment\n"
           "        the plug-in is loaded until the worker that mox_token_bucket_init() starts has\n"
           "        registered its control handler, read its settings and made the buckets' locks\n"
           "        (moments, as a rule), and for good when the registration or the locks fail.\n"
           "        Active buckets stay active until the process ends, so the reports, which begin\n"
           "        after the start-up, show no \"not ready\" takes but those answered just before.\n"
           "  " + std::to_string(TB_ERR_INVALID_PARAM) +
           "  TB_ERR_INVALID_PARAM: a bucket type other than 0 and 1, or a negative token count:\n"
           "        a fault of the calling module, whenever it calls. The dev host's modules ask for\n"
           "        what their options allow, so a take answered so (or with another error) is the\n"
           "        plug-in's fault, and a line of its own in the report tells of it.\n"
           "\n"
           "Exit status: 1 the normal end (the plug-in ends the process when its loops end);\n"
           "2 wrong usage; 3 the plug-in did not end the process when told to; 4 the plug-in's\n"
           "start-up failed, or did not go through in 60 s, or it was not loaded: another agent\n"
           "serves the root, or the agent's folders cannot be used or take no file (the reason\n"
           "in one line); 5 the system would not make a module's thread.\n";
}

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

// The whole text as a finite decimal number, as strtod reads it, with no
// blank before it.
bool read_number(const std::string& text, double* out) {
    // strtod would skip leading blanks without a word, so they are refused before it runs.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    // "5s" stops at the "s" and is refused; "nan" and "1e999" are read to their end but are not
    // finite. *out is written even when the answer is false.
    return *end == '\0' && std::isfinite(*out);
}

using value_check = std::function<std::string(const std::string& text)>;

// A check in CLI11's terms: the message names the option before it.
CLI::Validator checked_by(value_check check) {
    // An empty answer is CLI11's sign that the text passed; any other becomes the message of the
    // error that parsing throws. The check is captured by value because the option keeps it after
    // this function returns.
    return CLI::Validator([check](std::string& text) { return check(text); }, "");
}

// Returns what is wrong with a rate, or "" when it will do. 0 passes both range tests, since it
// means no takes at all, while 0.0000001 is caught by the second.
std::string rate_problem(const std::string& text) {
    double rate = 0;
    if (!read_number(text, &rate)) return in_quotes(text) + " is not a number";
    if (rate < 0 || rate > MAX_RATE) {
        // The cast makes the limit print as 1000000000, without the decimals to_string gives a
        // double.
        return in_quotes(text) + " is not from 0 to " + std::to_string(static_cast<long long>(MAX_RATE)) +
               " takes a second";
    }
    if (rate > 0 && rate < MIN_RATE_ABOVE_0) {
        // The number in this message repeats MIN_RATE_ABOVE_0 and has to change with it.
        return in_quotes(text) + " is above 0 but below 0.000001 takes a second, the slowest pace a module keeps";
    }
    return "";
}

value_check whole_number_check(int32_t lowest, int32_t highest) {
    return [lowest, highest](const std::string& text) -> std::string {
        int32_t value = 0;
        // Spelling is judged before range: with a lowest of 1, "07" and "+7" fail as spelled,
        // while "0" and "-3" are read and then found too low.
        if (canonical_int32(text, true, &value) && value >= lowest && value <= highest) return "";
        return in_quotes(text) + " is not a whole number from " + std::to_string(lowest) + " to " +
               std::to_string(highest);
    };
}

std::string duration_problem(const std::string& text) {
    double seconds = 0;
    if (!read_number(text, &seconds)) return in_quotes(text) + " is not a number";
    // Unlike a rate, 0 is refused here: report_each_second takes a duration of 0 to mean no end at
    // all.
    if (seconds <= 0) return in_quotes(text) + " is not a number of seconds above 0";
    return "";
}

std::string usage_line(const std::string& message) {
    return "dev_host: " + message + " (see dev_host --help)\n";
}

}  // namespace

dev_host_command_line dev_host_parse_options(int argc, const char* const* argv, dev_host_options* options) {
    CLI::App app{DESCRIPTION, "dev_host"};
    app.footer(footer());
    // Whatever CLI11 does not take is named by the dev host itself.
    app.allow_extras();
    std::string rate_text[DEV_HOST_BUCKETS];
    std::string take_text[DEV_HOST_BUCKETS];
    std::string burst_text[DEV_HOST_BUCKETS];
    std::string modules_text;
    std::string duration_text;
    const char* const default_rate[DEV_HOST_BUCKETS] = {"40", "15000"};
    for (int bucket = 0; bucket < DEV_HOST_BUCKETS; ++bucket) {
        const std::string b = std::to_string(bucket);
        app.add_option("--rate" + b, rate_text[bucket],
                       "Takes a second by each module on bucket " + b + ", 0 for none (default " +
                           default_rate[bucket] + ")")
            ->type_name("N")
            ->check(checked_by(rate_problem));
        app.add_option("--take" + b, take_text[bucket],
                       "Tokens each take on bucket " + b + " asks for, from 1 to " +
                           std::to_string(MAX_TOKENS_PER_TAKE) + " (default 1)")
            ->type_name("N")
            ->check(checked_by(whole_number_check(1, MAX_TOKENS_PER_TAKE)));
        app.add_option("--burst" + b, burst_text[bucket],
                       "Takes each module on bucket " + b + " makes back to back, the bursts paced to keep --rate" + b +
                           ", from 1 to " + std::to_string(DEV_HOST_MAX_BURST) + " (default 1: evenly spaced)")
            ->type_name("N")
            ->check(checked_by(whole_number_check(1, DEV_HOST_MAX_BURST)));
    }
    app.add_option("--modules", modules_text,
                   "Modules per bucket, from 1 to " + std::to_string(DEV_HOST_MAX_MODULES) + " (default 2)")
        ->type_name("N")
        ->check(checked_by(whole_number_check(1, DEV_HOST_MAX_MODULES)));
    app.add_option("--duration", duration_text,
                   "End at the first report at or past SECONDS (default: at Ctrl-C)")
        ->type_name("SECONDS")
        ->check(checked_by(duration_problem));
    app.add_option("--record", options->record,
                   "Write every take the modules make, from the buckets' activation on, to FILE as a trace for tbctl "
                   "replay (CSV: time,bucket,tokens); the time n.f is a take after the n-th refill tick, f into its "
                   "second, so a replay with --phase 0 meets each take where the plug-in met it. At the end the dev "
                   "host prints what the plug-in answered the takes recorded")
        ->type_name("FILE");
    app.add_flag("--until-input-ends", options->until_input_ends,
                 "Also end when standard input ends: a script's pipe decides how long it runs")
        ->disable_flag_override();
    // As before CLI11: an option given twice takes its last value.
    for (CLI::Option* option : app.get_options()) option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    dev_host_command_line result;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        result.out = app.help();
        return result;
    } catch (const CLI::ParseError& e) {
        result.status = DEV_HOST_EXIT_USAGE;
        result.err = usage_line(e.what());
        return result;
    }
    if (!app.remaining().empty()) {
        result.status = DEV_HOST_EXIT_USAGE;
        result.err = usage_line(in_quotes(app.remaining().front()) + " is not an option of the dev host");
        return result;
    }

    // Each text given has passed its check.
    for (int bucket = 0; bucket < DEV_HOST_BUCKETS; ++bucket) {
        if (!rate_text[bucket].empty()) read_number(rate_text[bucket], &options->rate[bucket]);
        if (!take_text[bucket].empty()) {
            int32_t tokens = 0;
            canonical_int32(take_text[bucket], true, &tokens);
            options->tokens_per_take[bucket] = tokens;
        }
        if (!burst_text[bucket].empty()) {
            int32_t burst = 0;
            canonical_int32(burst_text[bucket], true, &burst);
            options->burst[bucket] = burst;
        }
    }
    if (!modules_text.empty()) {
        int32_t modules = 0;
        canonical_int32(modules_text, true, &modules);
        options->modules = modules;
    }
    if (!duration_text.empty()) read_number(duration_text, &options->duration_s);
    result.run = true;
    return result;
}
