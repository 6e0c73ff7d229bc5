// A pid handed on: an agent that registered with the liveness registry and
// was killed, and another process that the system then gave the same id.
#ifndef TESTS_HOSTILE_HOSTILE_PID_H
#define TESTS_HOSTILE_HOSTILE_PID_H

#include <cstdint>
#include <string>

struct pid_holder {
    int64_t pid = -1;
};

// A child process that registers "token_bucket" with the base library's
// registry under the agent root `bin` (its "@") and is killed, and reaped,
// once its record is there: its id, or -1 when it did not register.
int64_t registered_then_killed(const std::string& bin);

// A process that runs, and does nothing, under the id `pid` of a process
// that has ended (as nobody when `as_nobody`): the system is asked for that
// id as the next one. Empty when done; else why it cannot be done here.
std::string hold_pid(int64_t pid, bool as_nobody, pid_holder* holder);
void release_pid_holder(pid_holder* holder);

#endif
