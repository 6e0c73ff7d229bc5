// The agent root: the folder that "@" stands for in the agent's paths (its
// bin/), so that "@/../config" and "@/../var" sit beside it. The base
// library resolves "@" by this rule, and every program that looks for the
// agent's files or endpoint without being told where starts from it.
#ifndef COMMON_AGENT_ROOT_H
#define COMMON_AGENT_ROOT_H

#include <cstddef>
#include <string>

// Points "@" somewhere else than the running program's folder (tests, the
// dev host, a second agent on one machine).
constexpr const char* AGENT_ROOT_SETTING = "ZEM_AGENT_ROOT";

// ZEM_AGENT_ROOT when set, otherwise the running program's folder; empty
// when neither can be told.
std::string agent_root();

// The path `path_template` names, a leading "@" standing for `root`.
std::string agent_path_of(const std::string& root, const char* path_template);

// Writes the path `path_template` names, a leading "@" standing for `root`,
// zero-terminated into `out`, a buffer of `size` bytes. 0; or -1 with `out`
// empty (when it has room for that) when there is no template or the path
// does not fit: a cut path would name some other file.
int agent_path_resolve(const std::string& root, const char* path_template, char* out, size_t size);

#endif
