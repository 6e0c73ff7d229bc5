// A trace of takes read from its file or standard input, as gzip when it is
// (a ".gz" file must be), line by line, in bounded memory: each take in
// order, with its line number, handed on in batches. A line that cannot be
// read stops the reading ("trace.csv:41: bucket \"2\" is not 0 or 1"), or
// is counted and passed over; times that go backwards stop it too, unless
// the takes are to be sorted, which holds them all in memory.
#ifndef TBCTL_TRACE_READER_H
#define TBCTL_TRACE_READER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "trace_time.h"

// One take as replay runs it.
struct take_record {
    int64_t time_ns = 0;
    int64_t line = 0;  // in the trace, from 1
    int32_t tokens = 0;
    int32_t bucket = 0;
};

struct trace_read_options {
    bool skip_bad = false;  // count the lines that cannot be read and go on
    bool sort = false;      // put the takes in time order (equal times keep the trace's order)
};

struct trace_summary {
    std::string name;        // the file as given, or "stdin"
    bool gzip = false;
    int64_t lines = 0;       // every line, blank ones included
    int64_t takes = 0;
    int64_t bad_lines = 0;   // passed over (skip_bad)
    std::string first_bad;   // the first of them, as its problem reads
    int64_t out_of_order = 0;  // takes sort moved back past a later one's time
    bool clock_known = false;
    trace_clock clock = trace_clock::seconds;
    int64_t first_ns = 0;    // the earliest take's time
    int64_t last_ns = 0;     // the latest
};

// Receives the takes in order, a batch at a time; false (why in *problem)
// ends the reading.
using take_batch_consumer = std::function<bool(const take_record* records, size_t count, std::string* problem)>;

// Reads the trace at `path` ("-" for standard input). False, with the
// problem in *problem (naming the file, and the line where there is one),
// when it cannot be read or holds no take.
bool trace_read(const std::string& path, const trace_read_options& options, const take_batch_consumer& consume,
                trace_summary* summary, std::string* problem);

// The longest line read; a longer one cannot be read.
constexpr size_t TRACE_MAX_LINE = 65536;

// A time exactly, as a problem names it: seconds with as many decimals as
// it needs, or ISO 8601 UTC with as many as it needs.
std::string trace_time_exact(int64_t ns, trace_clock clock);

#endif
