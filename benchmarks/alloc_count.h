// Counts heap allocations made by the calling thread, whoever makes them:
// the program, the plug-in or the agent's libraries.
#ifndef BENCHMARKS_ALLOC_COUNT_H
#define BENCHMARKS_ALLOC_COUNT_H

#include <cstdint>

// Allocations (malloc, calloc, realloc, the aligned forms, and so every
// operator new) made by the calling thread since it started.
uint64_t thread_allocation_count();

#endif
