// Order statistics of timed samples, read in place (the samples are
// reordered).
#ifndef BENCHMARKS_SAMPLE_STATS_H
#define BENCHMARKS_SAMPLE_STATS_H

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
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

// Counts of values in slots that widen with the value: 16 slots to each
// power of two, so that a percentile read from it lies within 1/16 (6 %) of
// the true sample, at a fixed size and a handful of instructions per value.
// Made for samples too many to keep, such as every timed take of a run.
struct log_histogram {
    static constexpr int SUB_BITS = 4;
    static constexpr int SUBS = 1 << SUB_BITS;
    static constexpr int SLOTS = (64 - SUB_BITS + 1) * SUBS;
    uint64_t counts[SLOTS];
};

inline void histogram_clear(log_histogram& histogram) {
    std::fill(std::begin(histogram.counts), std::end(histogram.counts), uint64_t{0});
}

inline int histogram_slot(uint64_t value) {
    if (value < log_histogram::SUBS) return static_cast<int>(value);
    const int top_bit = std::bit_width(value) - 1;
    const int shift = top_bit - log_histogram::SUB_BITS;
    return ((top_bit - log_histogram::SUB_BITS + 1) << log_histogram::SUB_BITS) +
           static_cast<int>((value >> shift) & (log_histogram::SUBS - 1));
}

inline void histogram_add(log_histogram& histogram, uint64_t value) {
    ++histogram.counts[histogram_slot(value)];
}

inline void histogram_merge(log_histogram& into, const log_histogram& from) {
    for (int slot = 0; slot < log_histogram::SLOTS; ++slot) into.counts[slot] += from.counts[slot];
}

// The smallest and the largest value that fall into a slot.
inline uint64_t histogram_slot_low(int slot) {
    if (slot < log_histogram::SUBS) return static_cast<uint64_t>(slot);
    const int shift = (slot >> log_histogram::SUB_BITS) - 1;
    return static_cast<uint64_t>(log_histogram::SUBS + (slot & (log_histogram::SUBS - 1))) << shift;
}

inline uint64_t histogram_slot_high(int slot) {
    return slot + 1 < log_histogram::SLOTS ? histogram_slot_low(slot + 1) - 1 : UINT64_MAX;
}

inline uint64_t histogram_total(const log_histogram& histogram) {
    uint64_t total = 0;
    for (uint64_t count : histogram.counts) total += count;
    return total;
}

// The middle of the slot that holds the sample at `fraction` of the way from
// the smallest to the largest (the same rank as percentile() above); 0 when
// the histogram is empty.
inline double histogram_percentile(const log_histogram& histogram, double fraction) {
    const uint64_t total = histogram_total(histogram);
    if (total == 0) return 0;
    const auto rank = static_cast<uint64_t>(fraction * static_cast<double>(total - 1));
    uint64_t seen = 0;
    for (int slot = 0; slot < log_histogram::SLOTS; ++slot) {
        seen += histogram.counts[slot];
        if (seen > rank) {
            return (static_cast<double>(histogram_slot_low(slot)) +
                    static_cast<double>(histogram_slot_high(slot))) / 2;
        }
    }
    return 0;
}

#endif
