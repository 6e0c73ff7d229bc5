// The times of a trace: seconds from any origin, fractions allowed, or UTC
// in ISO 8601; both held as nanoseconds of the trace's own clock (for UTC,
// since 1970-01-01T00:00:00Z), and written back for people.
#ifndef TBCTL_TRACE_TIME_H
#define TBCTL_TRACE_TIME_H

#include <cstdint>
#include <string>
#include <string_view>

constexpr int64_t NS_PER_S = 1000000000;
constexpr int64_t NS_PER_MS = 1000000;

enum class trace_clock {
    seconds,  // a count of seconds from an origin of the trace's own
    utc,      // UTC, as ISO 8601 gives it
};

// What reading a time gave.
enum class time_reading {
    ok,
    not_a_time,    // neither form
    out_of_range,  // a time further than about 292 years from the origin
    no_zone,       // ISO 8601 without "Z" or an offset: not known to be UTC
    bad_date,      // ISO 8601 whose date or time of day does not exist
};

// Seconds: an optional "-", digits, an optional fraction and an optional
// exponent ("12", "12.25", "1.7e9", ".5"); digits past the nanosecond are
// cut off.
time_reading seconds_to_ns(std::string_view text, int64_t* ns);

// ISO 8601 with a date and a time of day, "T" (or a blank) between them,
// seconds with an optional fraction, and "Z" or an offset from UTC:
// "2026-12-25T06:01:02.345Z", "2026-12-25 07:01:02+01:00".
time_reading iso8601_to_ns(std::string_view text, int64_t* ns);

// Either form: seconds first. *clock says which it was.
time_reading trace_time_to_ns(std::string_view text, int64_t* ns, trace_clock* clock);

// What a reading's failure means, for the line that reports it.
const char* time_reading_problem(time_reading reading);

// The time for people: in seconds with `decimals` digits after the point
// ("12.250"), or for UTC "2026-12-25T06:01:02.345Z" (milliseconds).
std::string trace_time_text(int64_t ns, trace_clock clock, int decimals = 3);
// Nanoseconds as seconds with `decimals` digits (rounded down), "-1.500".
std::string seconds_text(int64_t ns, int decimals);

// The largest multiple of `step` at or below `value`, also for negative values.
int64_t floor_to(int64_t value, int64_t step);

#endif
