// The agent root: the folder that "@" stands for in the agent's paths (its
// bin/), so that "@/../config" and "@/../var" sit beside it. The base
// library resolves "@" by this rule, and every program that looks for the
// agent's files or endpoint without being told where starts from it.
#ifndef AGENT_FILES_AGENT_ROOT_H
#define AGENT_FILES_AGENT_ROOT_H

#include <string>

// Points "@" somewhere else than the running program's folder (tests, the
// dev host, a second agent on one machine).
constexpr const char* AGENT_ROOT_SETTING = "ZEM_AGENT_ROOT";

// ZEM_AGENT_ROOT when set, otherwise the running program's folder; empty
// when neither can be told.
std::string agent_root();

#endif
