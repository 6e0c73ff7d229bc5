// A bucket's counts over time as tbctl watch sampled them: the lowest and
// highest over the last second, and how often it stood at zero (refusing
// every take) over the last second and the last minute. Times are the
// steady clock's, given by the caller, so the figures are the same however
// fast the samples came.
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
    int samples_short = 0;  // in the last second; the three figures below only when above 0
    int tokens_min_short = 0;
    int tokens_max_short = 0;
    double zero_share_short = 0;
    int samples_long = 0;  // in the last minute; zero_share_long only when above 0
    double zero_share_long = 0;
};

// Adds a count taken at `at` (no earlier than the samples already held),
// and forgets the samples that no span ending at `at` or later can hold.
void watch_window_add(watch_window* window, watch_clock::time_point at, int tokens);

// The figures of the spans that end at `now`.
watch_figures watch_window_figures(const watch_window& window, watch_clock::time_point now);

#endif
