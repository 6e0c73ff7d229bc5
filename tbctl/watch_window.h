// A bucket's counts over time as tbctl watch sampled them: the lowest and
// highest over the last second, and over the last second and the last
// minute how many samples there were, in how many the bucket stood at zero
// and in how many it held fewer tokens than the take the operator cares
// about (a take of that size would then have been refused). Times are the
// steady clock's, given by the caller, so the figures are the same however
// fast the samples came.
//
// These are shares of samples, not of takes: what the modules were refused
// is counted only where the takes are made.
#ifndef TBCTL_WATCH_WINDOW_H
#define TBCTL_WATCH_WINDOW_H

#include <chrono>
#include <deque>

using watch_clock = std::chrono::steady_clock;

// The two spans the figures cover. A sample taken at t counts in a span
// ending at now while now - t is shorter than the span.
constexpr watch_clock::duration WATCH_SHORT_SPAN = std::chrono::seconds(1);
constexpr watch_clock::duration WATCH_LONG_SPAN = std::chrono::seconds(60);

struct watch_sample {
    watch_clock::time_point at;
    int tokens = 0;
};

// The samples of the long span, oldest first.
struct watch_window {
    std::deque<watch_sample> samples;
};

struct watch_figures {
    int samples_short = 0;  // in the last second; the figures of the short span only when above 0
    int tokens_min_short = 0;
    int tokens_max_short = 0;
    double zero_share_short = 0;   // the share of its samples at zero
    double short_share_short = 0;  // the share of its samples holding fewer tokens than the take
    int samples_long = 0;  // in the last minute; its shares only when above 0
    double zero_share_long = 0;
    double short_share_long = 0;
};

// Adds a count taken at `at` (no earlier than the samples already held),
// and forgets the samples that no span ending at `at` or later can hold.
void watch_window_add(watch_window* window, watch_clock::time_point at, int tokens);

// The figures of the spans that end at `now`, "short" meaning fewer tokens
// than `take`.
watch_figures watch_window_figures(const watch_window& window, watch_clock::time_point now, int take);

#endif
