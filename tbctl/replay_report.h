// What tbctl replay prints: the trace and settings replayed, where the tick
// fell, a row per simulated second when asked, each bucket's figures and the
// settings that would serve the trace; as text for people, or as JSON lines
// (JSON.md, "replay") for scripts.
#ifndef TBCTL_REPLAY_REPORT_H
#define TBCTL_REPLAY_REPORT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "replay_phase.h"
#include "replay_run.h"
#include "replay_suggest.h"
#include "trace_reader.h"

enum class settings_origin {
    file,      // the settings file's, as the plug-in reads it
    defaults,  // the plug-in's built-in ones: the file gives way to them
    given,     // all four given on the command line
};

struct replay_settings_source {
    settings_origin origin = settings_origin::file;
    std::string path;    // the settings file, when one was read
    std::string reason;  // why the built-in ones
    bool given[REPLAY_BUCKETS][2] = {};  // [bucket][0: capacity, 1: refill] given on the command line
};

// The seconds in which a bucket refused a take, as ranges (from, to), the
// first few of them.
struct refused_spans {
    std::vector<std::pair<int64_t, int64_t>> spans;
    int64_t more = 0;  // spans past those kept
    int64_t last = -1;  // the last second added
};
constexpr size_t REFUSED_SPANS_SHOWN = 6;
void refused_spans_add(refused_spans* spans, int64_t second);

struct replay_report {
    trace_summary trace;
    replay_settings_source source;
    replay_settings settings;
    replay_start start = replay_start::empty;
    phase_choice phase;
    replay_result result;
    refused_spans refused[REPLAY_BUCKETS];
    bool suggested = false;
    int64_t share_e9 = 0;
    replay_suggestion suggestion;
    std::string plot_path;  // when a plot was written
};

// Before the figures: the trace, the settings, the start and the phase.
std::string replay_intro_text(const replay_report& report);
std::string replay_intro_json(const replay_report& report);

// One simulated second, both buckets: a table's rows (its header first when
// `header`), or a JSON line per bucket.
std::string replay_second_text(const replay_second& second, trace_clock clock, bool header);
std::string replay_second_json(const replay_second& second, trace_clock clock);

// Each bucket's figures.
std::string replay_summary_text(const replay_report& report);
std::string replay_summary_json(const replay_report& report);

// The settings that would serve the trace, with the ini lines of the best.
std::string replay_suggestion_text(const replay_report& report);
std::string replay_suggestion_json(const replay_report& report);

// The share, as a person reads it: "18.96%".
std::string percent_text(int64_t part, int64_t whole);

#endif
