// Processes whose fate a test knows, for what asks whether a process runs.
#ifndef TEST_SUPPORT_CHILD_PROCESS_H
#define TEST_SUPPORT_CHILD_PROCESS_H

#include <cstdint>
#include <string>
#include <vector>

// The id of a child process that has ended and been waited for; -1 when
// none could be made. Where the system would hand an ended process's id to
// another, it is kept from doing so while this process lives.
int64_t ended_child_id();

// Runs `program` with `args` in a new process that inherits this one's
// environment and standard streams, and waits for it: its exit status, or
// -1 when it could not be started.
int run_child(const std::string& program, const std::vector<std::string>& args);

// As run_child, with the child's standard output and standard error read
// into *out and *err (through files of their own, so that neither stream
// can hold the child up); its standard input is empty.
int run_child_output(const std::string& program, const std::vector<std::string>& args, std::string* out,
                     std::string* err);

// An ended child whose id the system gives to no other process until
// release_child: what a check that asks about that id needs, so that its
// answer is about this child whatever else runs meanwhile.
struct held_child {
    int64_t id = -1;
    intptr_t system_handle = 0;  // the process handle on Windows, the pid elsewhere
};
// As run_child, holding the ended child in *held (id -1 when it could not
// be started).
int run_child_holding(const std::string& program, const std::vector<std::string>& args, held_child* held);
void release_child(held_child* held);

#endif
