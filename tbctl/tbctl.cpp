// tbctl: talks to a running agent's "tk_hdl" handler through the agent's
// local IPC endpoint, and reads the agent's files. One verb per action, each
// a unit of its own listed in command_table.cpp; --json for scripts; the
// exit status tells a script what happened (command_output.h).
#include "tbctl_main.h"

int main(int argc, char** argv) { return tbctl_main(argc, argv); }
