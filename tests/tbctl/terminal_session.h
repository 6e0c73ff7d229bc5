// A program run on a pseudo-terminal of its own, as a person at a terminal
// would run it: of a size the test sets and may change, read as it draws,
// and typed at.
#ifndef TESTS_TBCTL_TERMINAL_SESSION_H
#define TESTS_TBCTL_TERMINAL_SESSION_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct terminal_session {
    pid_t pid = -1;
    int master = -1;
    std::string seen;  // everything the program wrote to the terminal
    bool ended = false;
};

// Starts `program` on a terminal of `rows` by `columns`.
bool terminal_start(terminal_session* session, const std::string& program, const std::vector<std::string>& args,
                    int rows, int columns);

// Reads what the program writes until `enough` holds for all it wrote, for
// `bound` at the most; false when it did not come to that.
bool terminal_read_until(terminal_session* session, const std::function<bool(const std::string&)>& enough,
                         std::chrono::seconds bound);

// Gives the terminal a new size: the program is sent SIGWINCH.
void terminal_resize(terminal_session* session, int rows, int columns);

// Types `keys`; "\x03" is Ctrl-C.
void terminal_type(terminal_session* session, const std::string& keys);

// Waits for the program's end, reading what it writes meanwhile: its exit
// status, or -1 when it did not end within `bound` (it is killed then) or
// ended by a signal.
int terminal_wait(terminal_session* session, std::chrono::seconds bound);

#endif
