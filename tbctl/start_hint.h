// What to start when no agent answers, in the terms of this system.
#ifndef TBCTL_START_HINT_H
#define TBCTL_START_HINT_H

// A question and its advice, for the end of a line that says no agent was
// found.
const char* agent_start_hint();

#endif
