// Processes as the system tells of them: the running one (its environment,
// its program's folder, its id and the ids of its threads) and any other by
// its id (whether it still runs, and since when), as far as this process
// can tell.
#ifndef OS_OS_PROCESS_H
#define OS_OS_PROCESS_H

#include <cstdint>
#include <string>

// The value of the environment setting `name`, as text in UTF-8; empty when
// it is unset or empty.
std::string environment_setting(const char* name);

// The folder of the running executable, without a trailing separator, in
// UTF-8; empty when the system cannot say. The agent resolves "@" to it.
std::string program_folder();

// The id of this process, as the liveness registry records it.
int64_t own_process_id();

// The calling thread's id as the system numbers it: what the base library's
// log records carry, and how the event-loop stand-in tells the dev host
// which records its plug-in's worker wrote.
uint64_t this_thread_id();

enum class process_state {
    running,  // it exists, whether or not this process may signal or open it
    ended,    // no such process, or only its exit status is left
    unknown,  // no id to ask about (0, negative, too large), or the system would not say
};

process_state process_state_of(int64_t pid);

// The start time of the process `pid` as the system keeps it: on Linux its
// clock ticks since boot (/proc/<pid>/stat, field 22), on Windows its
// creation time (GetProcessTimes, in 100 ns since 1601). It stays the same
// for the process's life, and a later process given the same id has
// another. False when it cannot be told.
bool process_start_time(int64_t pid, int64_t* started);

// Whether the process that had the id `pid` and started at `started` still
// runs. An id that names a process of another start time has been handed on:
// the one asked about has ended. Without a start time (`started` below 0),
// or when it cannot be read, a process that runs under the id cannot be told
// from a later one: unknown.
process_state process_state_since(int64_t pid, int64_t started);

// How a watcher asks; tests hand in their own answers.
using process_query = process_state (*)(int64_t pid, int64_t started);

#endif
