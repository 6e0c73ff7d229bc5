#include "watch_window.h"

#include <algorithm>

void watch_window_add(watch_window* window, watch_clock::time_point at, int tokens) {
    // Pushed before the trim, so the loop stops at this sample, of age 0, at the latest and
    // front() is never read from an empty queue.
    window->samples.push_back({at, tokens});
    while (at - window->samples.front().at >= WATCH_LONG_SPAN) window->samples.pop_front();
}

namespace {

double share(int part, int whole) { return whole > 0 ? static_cast<double>(part) / whole : 0; }

}  // namespace

watch_figures watch_window_figures(const watch_window& window, watch_clock::time_point now, int take) {
    watch_figures figures;
    int zeros_short = 0;
    int zeros_long = 0;
    int shorts_short = 0;
    int shorts_long = 0;
    for (const watch_sample& sample : window.samples) {
        const watch_clock::duration age = now - sample.at;
        if (age >= WATCH_LONG_SPAN) continue;
        const bool zero = sample.tokens == 0;
        const bool short_of_take = sample.tokens < take;
        ++figures.samples_long;
        zeros_long += zero;
        shorts_long += short_of_take;
        if (age >= WATCH_SHORT_SPAN) continue;
        if (figures.samples_short == 0) {
            figures.tokens_min_short = figures.tokens_max_short = sample.tokens;
        } else {
            figures.tokens_min_short = std::min(figures.tokens_min_short, sample.tokens);
            figures.tokens_max_short = std::max(figures.tokens_max_short, sample.tokens);
        }
        ++figures.samples_short;
        zeros_short += zero;
        shorts_short += short_of_take;
    }
    figures.zero_share_short = share(zeros_short, figures.samples_short);
    figures.short_share_short = share(shorts_short, figures.samples_short);
    figures.zero_share_long = share(zeros_long, figures.samples_long);
    figures.short_share_long = share(shorts_long, figures.samples_long);
    return figures;
}
