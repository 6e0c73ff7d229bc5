// tbctl alive: the agent's liveness registry read (liveness_check.h), with
// an exit status a script or a service monitor can act on.
#ifndef TBCTL_ALIVE_COMMAND_H
#define TBCTL_ALIVE_COMMAND_H

#include "command_output.h"
#include "liveness_check.h"

// Exit 0 when every module is alive (its process runs and it beat within its
// budget); 1 when one is not (silent, gone, of a process that cannot be
// asked about, or stamped in the future) or none is registered; 3, as for
// every command that finds no agent, when there is no registry at the root,
// and when the file cannot be read.
command_output report_alive(const liveness_outcome& outcome, bool json);

#endif
