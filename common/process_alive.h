// Whether a process named by its id still runs, as far as this process can
// tell: what a record naming that process is worth.
#ifndef COMMON_PROCESS_ALIVE_H
#define COMMON_PROCESS_ALIVE_H

#include <cstdint>

enum class process_state {
    running,  // it exists, whether or not this process may signal or open it
    ended,    // no such process, or only its exit status is left
    unknown,  // no id to ask about (0, negative, too large), or the system would not say
};

process_state process_state_of(int64_t pid);

// The id of this process, as the liveness registry records it.
int64_t own_process_id();

// How a watcher asks; tests hand in their own answers.
using process_query = process_state (*)(int64_t pid);

#endif
