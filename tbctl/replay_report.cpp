#include "replay_report.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "command_output.h"
#include "text_printable.h"
#include "token_bucket.h"

namespace {

const char* const SETTING_NAMES[2] = {"capacity", "refill"};

std::string when(int64_t ns, trace_clock clock) { return trace_time_text(ns, clock, 3); }

// A time in a JSON object: the trace's own clock in seconds, and UTC when
// the trace gives UTC.
void add_time(json& object, int64_t ns, trace_clock clock) {
    object["trace_time"] = std::round(static_cast<double>(ns) / 1e6) / 1e3;
    if (clock == trace_clock::utc) object["time"] = trace_time_text(ns, clock);
}

double share(int64_t part, int64_t whole) { return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0; }

// Shares as JSON numbers with 6 decimals.
double share_number(int64_t part, int64_t whole) { return std::round(share(part, whole) * 1e6) / 1e6; }

std::string plural(int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string settings_line(const replay_settings& settings, int bucket) {
    return "bucket " + std::to_string(bucket) + ": capacity " + std::to_string(settings.bucket[bucket].capacity) +
           ", refill " + std::to_string(settings.bucket[bucket].refill);
}

const char* origin_name(settings_origin origin) {
    switch (origin) {
    case settings_origin::file: return "file";
    case settings_origin::defaults: return "defaults";
    case settings_origin::given: return "given";
    }
    return "";
}

std::string share_words(int64_t share_e9) {
    char text[32];
    std::snprintf(text, sizeof text, "%g%%", static_cast<double>(share_e9) / 1e7);
    return text;
}

}  // namespace

std::string percent_text(int64_t part, int64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%", 100.0 * share(part, whole));
    return text;
}

void refused_spans_add(refused_spans* spans, int64_t second) {
    const bool carries_on = spans->last >= 0 && spans->last + 1 == second;
    spans->last = second;
    if (carries_on) {
        if (spans->more == 0) spans->spans.back().second = second;
        return;
    }
    if (spans->spans.size() < REFUSED_SPANS_SHOWN) spans->spans.push_back({second, second});
    else ++spans->more;
}

// ---- before the figures

std::string replay_intro_text(const replay_report& report) {
    const trace_summary& trace = report.trace;
    std::string out = "trace: " + printable_text(trace.name) + ": " + plural(trace.takes, "take", "takes") + " on " +
                      plural(trace.lines, "line", "lines") + (trace.gzip ? " (gzip)" : "") + ", from " +
                      when(trace.first_ns, trace.clock) + " to " + when(trace.last_ns, trace.clock) +
                      (trace.clock == trace_clock::utc ? " UTC\n" : " in the trace's clock (seconds)\n");
    if (trace.bad_lines > 0) {
        out += "  passed over " + plural(trace.bad_lines, "line", "lines") + " that could not be read (--skip-bad); the first: " +
               printable_text(trace.first_bad) + "\n";
    }
    if (trace.out_of_order > 0) {
        out += "  sorted (--sort): " + plural(trace.out_of_order, "take came", "takes came") +
               " after a take of a later time\n";
    }
    const replay_settings_source& source = report.source;
    switch (source.origin) {
    case settings_origin::file: out += "settings: " + printable_text(source.path) + ", as the plug-in reads it"; break;
    case settings_origin::defaults:
        out += "settings: the plug-in's built-in ones, as it takes them when " + printable_text(source.path) +
               " gives way: " + source.reason;
        break;
    case settings_origin::given: out += "settings: given on the command line"; break;
    }
    std::string given;
    if (source.origin != settings_origin::given) {
        for (int b = 0; b < REPLAY_BUCKETS; ++b) {
            for (int s = 0; s < 2; ++s) {
                if (source.given[b][s]) given += std::string(given.empty() ? "" : ", ") + SETTING_NAMES[s] + std::to_string(b);
            }
        }
    }
    out += given.empty() ? "\n" : "; given on the command line: " + given + "\n";
    for (int b = 0; b < REPLAY_BUCKETS; ++b) out += "  " + settings_line(report.settings, b) + "\n";
    out += report.start == replay_start::full ? "start: both buckets full (--start full)\n"
                                              : "start: both buckets empty until the first tick, as the plug-in's are\n";
    out += "phase: the tick " + phase_choice_text(report.phase) + "\n";
    return out;
}

std::string replay_intro_json(const replay_report& report) {
    const trace_summary& trace = report.trace;
    json out = json_object();
    out["record"] = "replay";
    out["trace"] = trace.name;
    out["gzip"] = trace.gzip;
    out["lines"] = trace.lines;
    out["takes"] = trace.takes;
    out["bad_lines"] = trace.bad_lines;
    if (trace.bad_lines > 0) out["first_bad_line"] = trace.first_bad;
    out["sorted"] = trace.out_of_order;
    json first = json::object(), last = json::object();
    add_time(first, trace.first_ns, trace.clock);
    add_time(last, trace.last_ns, trace.clock);
    out["first_take"] = first;
    out["last_take"] = last;
    out["settings"] = origin_name(report.source.origin);
    if (report.source.origin != settings_origin::given) out["settings_file"] = report.source.path;
    if (report.source.origin == settings_origin::defaults) out["reason"] = report.source.reason;
    json buckets = json::array();
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        buckets.push_back({{"bucket", b},
                           {"capacity", report.settings.bucket[b].capacity},
                           {"refill", report.settings.bucket[b].refill},
                           {"given", report.source.given[b][0] || report.source.given[b][1]}});
    }
    out["buckets"] = buckets;
    out["start"] = report.start == replay_start::full ? "full" : "empty";
    out["phase_ms"] = report.phase.phase_ms;
    out["phase"] = report.phase.given ? "given" : "worst";
    out["phases_tried"] = report.phase.tried.size();
    return json_line(out);
}

// ---- each second

std::string replay_second_text(const replay_second& second, trace_clock clock, bool header) {
    std::string out;
    const int time_width = clock == trace_clock::utc ? 24 : 14;
    char line[256];
    if (header) {
        std::snprintf(line, sizeof line, "%8s  %-*s %6s %10s %10s %10s %12s %11s %11s\n", "second", time_width, "began",
                      "bucket", "asked", "granted", "refused", "at its tick", "tokens min", "tokens max");
        out += line;
    }
    const std::string began = when(second.start_ns, clock);
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        const second_figures& f = second.bucket[b];
        std::snprintf(line, sizeof line, "%8" PRId64 "  %-*s %6d %10" PRId64 " %10" PRId64 " %10" PRId64 " %12d %11d %11d\n",
                      second.index, time_width, began.c_str(), b, f.asked, f.granted, f.refused, f.tokens_at_tick,
                      f.tokens_min, f.tokens_max);
        out += line;
    }
    return out;
}

std::string replay_second_json(const replay_second& second, trace_clock clock) {
    std::string out;
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        const second_figures& f = second.bucket[b];
        json row = json_object();
        row["record"] = "second";
        row["second"] = second.index;
        add_time(row, second.start_ns, clock);
        row["bucket"] = b;
        row["asked"] = f.asked;
        row["granted"] = f.granted;
        row["refused"] = f.refused;
        row["tokens"] = f.tokens_at_tick;
        row["tokens_min"] = f.tokens_min;
        row["tokens_max"] = f.tokens_max;
        out += json_line(row);
    }
    return out;
}

// ---- each bucket

namespace {

std::string spans_text(const refused_spans& spans) {
    std::string out;
    for (const auto& [from, to] : spans.spans) {
        out += (out.empty() ? "" : ", ") + std::to_string(from) + (to != from ? "-" + std::to_string(to) : std::string());
    }
    if (spans.more > 0) out += " and " + plural(spans.more, "span", "spans") + " more";
    return out;
}

}  // namespace

std::string replay_summary_text(const replay_report& report) {
    const trace_clock clock = report.trace.clock;
    const replay_result& result = report.result;
    std::string out = "replayed: " + plural(result.seconds, "simulated second", "simulated seconds") + " from " +
                      when(result.begin_ns, clock) + ", " + plural(result.ticks, "tick", "ticks") +
                      " of the plug-in's refill" + (result.ticks_stopped ? " (then it armed no more)" : "") + "\n";
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        const bucket_tally& t = result.bucket[b];
        out += "bucket " + std::to_string(b) + " (capacity " + std::to_string(report.settings.bucket[b].capacity) +
               ", refill " + std::to_string(report.settings.bucket[b].refill) + "): ";
        if (t.asked == 0) {
            out += "no takes asked\n";
        } else {
            out += plural(t.asked, "take", "takes") + " asked, " + std::to_string(t.granted) + " granted, " +
                   std::to_string(t.refused) + " refused (" + percent_text(t.refused, t.asked) + ")\n";
            out += "  tokens: " + std::to_string(t.tokens_asked) + " asked, " + std::to_string(t.tokens_granted) +
                   " granted, " + std::to_string(t.tokens_refused) + " refused (" +
                   percent_text(t.tokens_refused, t.tokens_asked) + ")\n";
        }
        if (t.any_refused) {
            out += "  first refusal: line " + std::to_string(t.first_refusal_line) + ", at " + when(t.first_refusal_ns, clock) + "\n";
            out += "  longest run of refusals: " + plural(t.longest.takes, "take", "takes") + ", from line " +
                   std::to_string(t.longest.start_line) + " at " + when(t.longest.start_ns, clock) + " to " +
                   when(t.longest.end_ns, clock) + "\n";
            out += "  refused in " + std::to_string(t.refused_seconds) + " of " + std::to_string(result.seconds) +
                   " seconds: " + spans_text(report.refused[b]) + "\n";
        }
        if (t.zero_takes > 0) {
            out += "  apart: " + plural(t.zero_takes, "take", "takes") + " of 0 tokens, answered 0, nothing taken\n";
        }
        if (t.negative_takes > 0) {
            out += "  apart: " + plural(t.negative_takes, "take", "takes") + " of a negative count, answered " +
                   std::to_string(TB_ERR_INVALID_PARAM) + " (TB_ERR_INVALID_PARAM)\n";
        }
        if (t.odd_answers > 0) {
            out += "  fault: the plug-in's table answered " + std::to_string(t.odd_answer) + " to the take of line " +
                   std::to_string(t.odd_line) + " (" + plural(t.odd_answers, "such answer", "such answers") + ")\n";
        }
    }
    if (!report.plot_path.empty()) out += "plot: " + printable_text(report.plot_path) + "\n";
    return out;
}

std::string replay_summary_json(const replay_report& report) {
    const trace_clock clock = report.trace.clock;
    std::string out;
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        const bucket_tally& t = report.result.bucket[b];
        json row = json_object();
        row["record"] = "bucket";
        row["bucket"] = b;
        row["capacity"] = report.settings.bucket[b].capacity;
        row["refill"] = report.settings.bucket[b].refill;
        row["asked"] = t.asked;
        row["granted"] = t.granted;
        row["refused"] = t.refused;
        row["refused_share"] = share_number(t.refused, t.asked);
        row["tokens_asked"] = t.tokens_asked;
        row["tokens_granted"] = t.tokens_granted;
        row["tokens_refused"] = t.tokens_refused;
        row["zero_takes"] = t.zero_takes;
        row["negative_takes"] = t.negative_takes;
        row["seconds"] = report.result.seconds;
        row["refused_seconds"] = t.refused_seconds;
        if (t.any_refused) {
            json first = {{"line", t.first_refusal_line}};
            add_time(first, t.first_refusal_ns, clock);
            row["first_refusal"] = first;
            json run = {{"takes", t.longest.takes}, {"line", t.longest.start_line}};
            add_time(run, t.longest.start_ns, clock);
            run["length_ms"] = (t.longest.end_ns - t.longest.start_ns) / NS_PER_MS;
            row["longest_refusal_run"] = run;
        }
        if (t.odd_answers > 0) row["odd_answers"] = t.odd_answers;
        out += json_line(row);
    }
    return out;
}

// ---- the settings that would serve

namespace {

const char* search_words(suggest_search search) {
    switch (search) {
    case suggest_search::bisected: return "";
    case suggest_search::every_setting:
        return "  (its takes ask for different counts, where more tokens can refuse more: every smaller setting was tried)\n";
    case suggest_search::bisected_mixed:
        return "  (its takes ask for different counts, where more tokens can refuse more: too many settings to try each, so "
               "this is the bisection's answer, and a smaller setting may serve too)\n";
    }
    return "";
}

const char* search_name(suggest_search search) {
    switch (search) {
    case suggest_search::bisected: return "bisected";
    case suggest_search::every_setting: return "every_setting";
    case suggest_search::bisected_mixed: return "bisected_mixed";
    }
    return "";
}

std::string phases_text(const std::vector<int>& phases) {
    std::string out;
    for (int phase : phases) out += (out.empty() ? "" : ", ") + std::to_string(phase);
    return out + " ms";
}

// The four keys, the suggested settings where there are ones, the
// replayed ones elsewhere.
std::string ini_text(const replay_report& report) {
    std::string out = "[token_bucket]\n";
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        const bucket_suggestion& s = report.suggestion.bucket[b];
        replay_bucket_setting setting = report.settings.bucket[b];
        if (s.met) {
            setting = {s.best.capacity, s.best.refill};
        } else {
            out += std::string("; bucket ") + std::to_string(b) + ": as replayed, " +
                   (s.has_takes ? "since no setting serves it\n" : "since the trace asks nothing of it\n");
        }
        out += "second_add_token_" + std::to_string(b) + " = " + std::to_string(setting.refill) + "\n";
        out += "max_token_size_" + std::to_string(b) + " = " + std::to_string(setting.capacity) + "\n";
    }
    return out;
}

}  // namespace

std::string replay_suggestion_text(const replay_report& report) {
    const replay_suggestion& suggestion = report.suggestion;
    std::string out = "suggestion: each bucket with at most " + share_words(report.share_e9) +
                      " of its takes refused, with the tick at " + phases_text(suggestion.phases) +
                      (report.phase.given ? "" : " (the phase that refuses the most, and any that refuses an answer more)") +
                      "; " + plural(suggestion.replays, "replay", "replays") + " of the trace\n";
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        const bucket_suggestion& s = suggestion.bucket[b];
        const int64_t asked = report.result.bucket[b].asked;
        out += "bucket " + std::to_string(b) + ": ";
        if (!s.has_takes) {
            out += "no takes asked, nothing to serve\n";
            continue;
        }
        if (!s.met) {
            out += "no setting from 1 to " + std::to_string(SETTING_MAX) + " serves it: the least any refuses is " +
                   std::to_string(s.least_refused) + " of " + std::to_string(asked) + " takes (" +
                   percent_text(s.least_refused, asked) + "), " + std::to_string(s.allowed) + " allowed";
            out += report.start == replay_start::empty
                       ? "; the takes before the first tick find the bucket empty whatever its settings "
                         "(--start full for a trace that begins in the middle of a run)\n"
                       : "\n";
            continue;
        }
        out += "refill " + std::to_string(s.best.refill) + ", capacity " + std::to_string(s.best.capacity) + ": " +
               std::to_string(s.best.refused) + " of " + std::to_string(asked) + " refused (" +
               percent_text(s.best.refused, asked) + "), " + std::to_string(s.allowed) + " allowed\n";
        out += search_words(s.search);
        char line[160];
        std::snprintf(line, sizeof line, "  %12s %12s %10s\n", "refill", "capacity", "refused");
        out += line;
        for (const setting_pair& pair : s.pairs) {
            const std::string mark = pair == s.best ? "  the least refill, and its least capacity" : "";
            std::snprintf(line, sizeof line, "  %12d %12d %10" PRId64 "%s\n", pair.refill, pair.capacity, pair.refused,
                          mark.c_str());
            out += line;
        }
    }
    if (!suggestion.phases_settled) {
        out += "note: with the tick at " + std::to_string(suggestion.unsettled_phase) +
               " ms the answer still refuses more than allowed; --phase MS judges one phase\n";
    }
    out += "settings file (the plug-in takes all four keys or none):\n";
    std::string ini = ini_text(report);
    for (size_t at = 0; at < ini.size();) {
        const size_t end = ini.find('\n', at);
        out += "  " + ini.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return out;
}

std::string replay_suggestion_json(const replay_report& report) {
    const replay_suggestion& suggestion = report.suggestion;
    std::string out;
    for (int b = 0; b < REPLAY_BUCKETS; ++b) {
        const bucket_suggestion& s = suggestion.bucket[b];
        const int64_t asked = report.result.bucket[b].asked;
        json row = json_object();
        row["record"] = "suggestion";
        row["bucket"] = b;
        row["max_refused"] = static_cast<double>(report.share_e9) / 1e9;
        row["asked"] = asked;
        row["allowed"] = s.allowed;
        row["met"] = s.met;
        if (s.met) {
            row["refill"] = s.best.refill;
            row["capacity"] = s.best.capacity;
            row["refused"] = s.best.refused;
            row["refused_share"] = share_number(s.best.refused, asked);
            row["search"] = search_name(s.search);
            json pairs = json::array();
            for (const setting_pair& pair : s.pairs) {
                pairs.push_back({{"refill", pair.refill},
                                 {"capacity", pair.capacity},
                                 {"refused", pair.refused},
                                 {"refused_share", share_number(pair.refused, asked)}});
            }
            row["pairs"] = pairs;
        } else if (s.has_takes) {
            row["least_refused"] = s.least_refused;
        }
        json phases = json::array();
        for (int phase : suggestion.phases) phases.push_back({{"phase_ms", phase}});
        row["phases"] = phases;
        row["replays"] = suggestion.replays;
        out += json_line(row);
    }
    json file = json_object();
    file["record"] = "suggested_settings";
    file["ini"] = ini_text(report);
    out += json_line(file);
    return out;
}
