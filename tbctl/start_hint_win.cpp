/*
 * Gives the Windows wording of the hint, a literal that callers must not free.
 */
#include "start_hint.h"

const char* agent_start_hint() {
    return "is the agent, or dev_host.exe beside tbctl.exe, running? (see --root)";
}
