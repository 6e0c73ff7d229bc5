// One line of a trace of takes, read: CSV ("time,bucket,tokens", with an
// optional header that may name the columns in another order and others
// besides) or a JSON object ({"time":...,"bucket":...,"tokens":...}, other
// fields ignored). Blank lines and lines that begin with "#" hold nothing.
// What a line that cannot be read lacks is said as its field and why:
// bucket "2" is not 0 or 1.
#ifndef TBCTL_TRACE_FORMAT_H
#define TBCTL_TRACE_FORMAT_H

#include <cstdint>
#include <string>
#include <string_view>

#include "trace_time.h"

// One take: when, from which bucket, how many tokens (as asked: zero and
// negative counts too, which the plug-in answers as it answers them).
struct trace_take {
    int64_t time_ns = 0;
    int32_t tokens = 0;
    int bucket = 0;
};

// What the lines read so far have settled: the CSV columns (from a header)
// and the kind of times.
struct trace_format_state {
    int time_column = 0;
    int bucket_column = 1;
    int tokens_column = 2;
    int columns_needed = 3;  // the fewest fields a CSV line must have
    int64_t header_line = 0;  // 0: no header
    bool clock_known = false;
    trace_clock clock = trace_clock::seconds;
    int64_t clock_line = 0;  // the line that settled it
};

enum class trace_line {
    take,     // *take holds it
    nothing,  // blank, a comment or a header
    bad,      // *problem says why
};

// Reads `line` (its line end removed), line number `number`.
trace_line trace_read_line(std::string_view line, int64_t number, trace_format_state* state, trace_take* take,
                           std::string* problem);

// The longest text of a field shown in a problem; longer ones are cut.
constexpr size_t TRACE_SHOWN_FIELD = 40;

#endif
