// The platform's lightweight lock behind th_mutex_t.
#ifndef ZEMBASE_MUTEX_H
#define ZEMBASE_MUTEX_H

// Each lock sits alone on its cache line.
constexpr unsigned MUTEX_ALIGNMENT = 64;

#endif
