/*
 * Keeps a bucket's recent counts in a queue ordered by time, and walks it for the extremes and the
 * shares of zeros. Adding trims the front by the new sample's time; the figures check ages again,
 * because a bucket that gets no new samples is not trimmed.
 */
#include "watch_window.h"

#include <algorithm>

void watch_window_add(watch_window* window, watch_clock::time_point at, int tokens) {
    // Pushed before the trim, so the loop stops at this sample, of age 0, at the latest and
    // front() is never read from an empty queue.
    window->samples.push_back({at, tokens});
    while (at - window->samples.front().at >= WATCH_LONG_SPAN) window->samples.pop_front();
}

watch_figures watch_window_figures(const watch_window& window, watch_clock::time_point now) {
    watch_figures figures;
    int zeros_short = 0;
    int zeros_long = 0;
    for (const watch_sample& sample : window.samples) {
        const watch_clock::duration age = now - sample.at;
        if (age >= WATCH_LONG_SPAN) continue;
        ++figures.samples_long;
        zeros_long += sample.tokens == 0;
        if (age >= WATCH_SHORT_SPAN) continue;
        // The first sample sets both; starting from 0 would give counts of 5 and 8 a minimum of 0.
        if (figures.samples_short == 0) {
            figures.tokens_min_short = figures.tokens_max_short = sample.tokens;
        } else {
            figures.tokens_min_short = std::min(figures.tokens_min_short, sample.tokens);
            figures.tokens_max_short = std::max(figures.tokens_max_short, sample.tokens);
        }
        ++figures.samples_short;
        zeros_short += sample.tokens == 0;
    }
    // Three zeros in four samples give 0.75; an empty span keeps its 0 and is not divided by.
    if (figures.samples_short > 0) figures.zero_share_short = static_cast<double>(zeros_short) / figures.samples_short;
    if (figures.samples_long > 0) figures.zero_share_long = static_cast<double>(zeros_long) / figures.samples_long;
    return figures;
}
