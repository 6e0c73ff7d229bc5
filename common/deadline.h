// A point in time by which a wait must be over, and what is left of it in
// whole milliseconds: the budgets of the control channel (a client's
// connect, send and answer, the endpoint's idle connections) and of the
// waits that follow a request.
#ifndef COMMON_DEADLINE_H
#define COMMON_DEADLINE_H

#include <chrono>

using steady_deadline = std::chrono::steady_clock::time_point;

// `ms` from now; a negative time counts as none.
steady_deadline deadline_after_ms(int ms);

// The whole milliseconds still left; 0 once the deadline has come.
int deadline_ms_left(steady_deadline deadline);

// True once the deadline has come.
bool deadline_passed(steady_deadline deadline);

#endif
