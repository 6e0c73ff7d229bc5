#include "start_hint.h"

// Here the agent runs only as the dev host, which the project's script
// builds and starts.
const char* agent_start_hint() {
    return "is the agent or the dev host running? (start the dev host with scripts/run-dev-host, or see --root)";
}
