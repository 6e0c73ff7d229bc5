// Processes whose fate a test knows, for what asks whether a process runs.
#ifndef TEST_SUPPORT_CHILD_PROCESS_H
#define TEST_SUPPORT_CHILD_PROCESS_H

#include <cstdint>

// The id of a child process that has ended and been waited for; -1 when
// none could be made. Where the system would hand an ended process's id to
// another, it is kept from doing so while this process lives.
int64_t ended_child_id();

#endif
