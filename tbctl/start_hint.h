// What to start when no agent answers, in the terms of what the user has:
// an installed tbctl has the agent alone; tbctl as the project builds it
// has the dev host beside it.
#ifndef TBCTL_START_HINT_H
#define TBCTL_START_HINT_H

#include <string>

// A question and its advice, for the end of a line that says no agent was
// found, for a tbctl in `folder`: it names the dev host only when one lies
// beside it.
const char* agent_start_hint_in(const std::string& folder);

// The same for this tbctl's own folder.
const char* agent_start_hint();

#endif
