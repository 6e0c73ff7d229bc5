// The agent's liveness registry file read from outside the agent, each
// module judged against its own silence budget: what tbctl alive reports
// and tbctl watch shows at each sample.
#ifndef TBCTL_LIVENESS_CHECK_H
#define TBCTL_LIVENESS_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_liveness_judgement.h"
#include "os_process.h"

struct module_liveness {
    std::string name;
    int64_t budget_ms = 0;  // the module's number, in ms, under the test-only time scale
    int64_t silent_ms = 0;  // since its last update; below 0 when stamped after now
    int64_t pid = 0;
    liveness_state state = liveness_state::unknown;
    int64_t started = 0;  // the process's start time as the registry holds it; 0 in an older record
};

struct liveness_outcome {
    std::string root;
    bool root_exists = false;
    std::string path;
    bool found = false;  // the file exists: an agent has used this root
    bool readable = false;
    std::string error;  // when not readable
    std::vector<module_liveness> modules;
};

// Reads the registry of the agent root `agent_root` and judges each module at
// `now_ms`, asking `ask` whether the process of each record still runs.
liveness_outcome liveness_check(const std::string& agent_root, int64_t now_ms,
                                process_query ask = process_state_since);
// The wall clock, as the registry's writer keeps it.
int64_t liveness_check_now_ms();

// One module's liveness as a JSON object: name, alive, state, silent_ms,
// budget_ms, pid.
nlohmann::ordered_json module_liveness_json(const module_liveness& module);
// One module's liveness as a line for people.
std::string module_liveness_line(const module_liveness& module);

#endif
