#include "os_process.h"

process_state process_state_since(int64_t pid, int64_t started) {
    const process_state state = process_state_of(pid);
    if (state != process_state::running) return state;
    int64_t now_started = 0;
    if (started < 0 || !process_start_time(pid, &now_started)) return process_state::unknown;
    // Asked again: it may have ended while its start time was read.
    if (now_started != started) return process_state::ended;
    return process_state_of(pid);
}
