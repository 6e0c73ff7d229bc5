// Where the agent that tbctl talks to is: its root (the folder "@" stands
// for, the agent's bin/), the endpoint's address, and the module's log. The
// rules are the stand-ins' own, so tbctl finds the agent of its build folder
// without being told: --root, else the root the base library resolves "@"
// to (ZEM_AGENT_ROOT, else tbctl's own folder);
// the address is --socket, else ZEM_IPC_ENDPOINT (unless --root was given),
// else derived from the root.
#ifndef TBCTL_AGENT_LOCATION_H
#define TBCTL_AGENT_LOCATION_H

#include <string>

struct agent_location {
    std::string root;
    std::string address;
    std::string address_origin;  // which rule gave the address, in words
    std::string log_path;
};

// What the rules draw on: the command line's options and the environment.
struct agent_hints {
    std::string root_option;       // --root; empty when not given
    std::string socket_option;     // --socket
    std::string endpoint_setting;  // ZEM_IPC_ENDPOINT
    std::string default_root;      // "@" as the base library resolves it
};

agent_location agent_locate(const agent_hints& hints);

// Where the agent is for this process: by tbctl's --root and --socket, the
// environment and "@".
struct tbctl_options;
agent_location agent_of_process(const tbctl_options& options);

#endif
