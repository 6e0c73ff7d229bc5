// A wall-clock time as tbctl's JSON stamps it: UTC, ISO 8601, to the
// millisecond ("2026-12-25T06:01:02.345Z").
#ifndef TBCTL_UTC_STAMP_H
#define TBCTL_UTC_STAMP_H

#include <cstdint>
#include <string>

// `ms` since the Unix epoch (before it too), in the proleptic Gregorian
// calendar.
std::string utc_stamp(int64_t ms);

#endif
