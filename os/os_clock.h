// The two clocks of this system: the wall clock, by which records that other
// processes read are stamped, and the steady clock of the deadlines by which
// a wait must be over (the budgets of the control channel: a client's
// connect, send and answer, the endpoint's idle connections; and of the
// waits that follow a request).
#ifndef OS_OS_CLOCK_H
#define OS_OS_CLOCK_H

#include <chrono>
#include <cstdint>

// The wall clock in milliseconds since the Unix epoch.
int64_t wall_clock_ms();

using steady_deadline = std::chrono::steady_clock::time_point;

// `ms` from now; a negative time counts as none.
steady_deadline deadline_after_ms(int ms);

// The whole milliseconds still left; 0 once the deadline has come.
int deadline_ms_left(steady_deadline deadline);

// True once the deadline has come.
bool deadline_passed(steady_deadline deadline);

#endif
