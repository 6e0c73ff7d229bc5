// tbctl alive: the agent's liveness registry file read from outside the
// agent, each module judged against its own silence budget, with an exit
// status a script or a service monitor can act on.
#ifndef TBCTL_LIVENESS_CHECK_H
#define TBCTL_LIVENESS_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "command_output.h"

struct module_liveness {
    std::string name;
    int64_t budget_ms = 0;  // the module's number, in ms, under the test-only time scale
    int64_t silent_ms = 0;  // since its last update
    int64_t pid = 0;
    bool alive = false;
};

struct liveness_outcome {
    std::string path;
    bool readable = false;
    std::string error;  // when not readable
    std::vector<module_liveness> modules;
};

// Reads the registry of the agent root `agent_root` and judges each module at `now_ms`.
liveness_outcome liveness_check(const std::string& agent_root, int64_t now_ms);
// The wall clock, as the registry's writer keeps it.
int64_t liveness_check_now_ms();

// Exit 0 when every module is within its budget; 1 when one is silent or
// none is registered; 3 when the file cannot be read.
command_output report_alive(const liveness_outcome& outcome, bool json);

#endif
