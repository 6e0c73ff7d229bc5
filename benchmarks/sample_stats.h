// Order statistics of timed samples, read in place (the samples are
// reordered).
#ifndef BENCHMARKS_SAMPLE_STATS_H
#define BENCHMARKS_SAMPLE_STATS_H

#include <algorithm>
#include <cstddef>
#include <vector>

// The sample at `fraction` of the way from the smallest to the largest.
template <typename T>
double percentile(std::vector<T>& samples, double fraction) {
    const auto at = samples.begin() + static_cast<std::ptrdiff_t>(fraction * (samples.size() - 1));
    std::nth_element(samples.begin(), at, samples.end());
    return static_cast<double>(*at);
}

// The middle sample; of an even number, the upper of the two middle ones.
template <typename T>
double median(std::vector<T>& samples) {
    const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    return static_cast<double>(*middle);
}

#endif
