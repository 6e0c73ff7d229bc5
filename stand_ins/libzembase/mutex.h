// The platform's lightweight lock behind th_mutex_t.
#ifndef ZEMBASE_MUTEX_H
#define ZEMBASE_MUTEX_H

// Each lock fills an aligned pair of cache lines: the processor's
// adjacent-line prefetcher fetches lines in such pairs, so a lock that
// shared a pair with another lock, or with data, would move between cores
// with it.
constexpr unsigned MUTEX_ALIGNMENT = 128;

#endif
