// What one tbctl command prints and the exit status it ends with.
#ifndef TBCTL_COMMAND_OUTPUT_H
#define TBCTL_COMMAND_OUTPUT_H

#include <string>

// Exit statuses: the reply's code was 0; it was another code; the command
// line was wrong; no usable answer came (no agent, a server of another
// user, a refusal, a malformed answer, the time ran out).
constexpr int EXIT_REPLY_OK = 0;
constexpr int EXIT_REPLY_CODE = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_NO_ANSWER = 3;

struct command_output {
    int status = EXIT_REPLY_OK;
    std::string out;  // for stdout
    std::string err;  // for stderr: one line that says what happened and what to do
};

#endif
