// A pid handed on: an agent that registered with the liveness registry and
// was killed, and another process that the system then gave the same id.
// The system is asked for a given id, which rewinds the counter it hands
// ids out by, so all of it happens in a pid namespace of its own: no other
// process of the machine gets an id that was just freed.
#ifndef TESTS_HOSTILE_HOSTILE_PID_H
#define TESTS_HOSTILE_HOSTILE_PID_H

#include <cstdint>
#include <functional>
#include <string>

// Runs `scenario` as the first process of a new pid namespace, with a /proc
// of its own, and waits for it: empty when it ran, with its result in
// *result; else why it cannot run here (not root, no namespaces).
std::string in_a_pid_namespace_of_its_own(const std::function<int()>& scenario, int* result);

// Inside such a namespace: a child process that registers "token_bucket"
// with the base library's registry (under ZEM_AGENT_ROOT) and is killed,
// and reaped, once its record is there: its id, or -1 when it did not
// register.
int64_t registered_then_killed();

// Inside such a namespace: a process that runs, and does nothing, under the
// id `pid` of a process that has ended (as nobody when `as_nobody`). Its
// id, or -1 when the system would not give it.
int64_t hold_pid(int64_t pid, bool as_nobody);

#endif
