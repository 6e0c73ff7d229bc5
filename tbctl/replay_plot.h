// The replay as a picture a person opens in a browser: a self-contained SVG
// with one panel per bucket: the takes asked and refused each second against
// time, the bucket's count (its lowest and highest) and its capacity, and
// the seconds in which anything was refused shaded. A long trace is thinned
// to what the width shows: a column of the plot stands for several seconds,
// drawn with the busiest of them and the lowest and highest count among
// them; a column with a refusal in any of its seconds is shaded, so no
// refusal goes unseen.
#ifndef TBCTL_REPLAY_PLOT_H
#define TBCTL_REPLAY_PLOT_H

#include <cstdint>
#include <string>
#include <vector>

#include "replay_run.h"
#include "trace_time.h"

// The columns a plot holds at most.
constexpr int PLOT_COLUMNS = 1000;

struct plot_bucket_column {
    int64_t asked_most = 0;    // in the busiest second
    int64_t refused_most = 0;
    int64_t refused = 0;       // in all its seconds
    int32_t tokens_min = 0;
    int32_t tokens_max = 0;
};

struct plot_column {
    int64_t first = 0;  // the first second's index
    int64_t seconds = 0;
    plot_bucket_column bucket[REPLAY_BUCKETS];
};

struct replay_plot {
    int64_t seconds_per_column = 1;
    int64_t begin_ns = 0;  // when second 0 began
    std::vector<plot_column> columns;
};

// Adds the seconds in order.
void plot_add(replay_plot* plot, const replay_second& second);

// What the picture says besides the figures.
struct plot_labels {
    std::string title;     // "tbctl replay: trace.csv"
    std::string subtitle;  // the phase and start
    trace_clock clock = trace_clock::seconds;
    replay_settings settings;
    bucket_tally tally[REPLAY_BUCKETS];
};

std::string plot_svg(const replay_plot& plot, const plot_labels& labels);

#endif
