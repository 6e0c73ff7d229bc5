// The agent's paths: templates in which a leading "@" stands for the agent
// root (agent_root.h), and where under a root each of the agent's files
// lies that more than one program reads: the module log and the files its
// rotation keeps, and the liveness registry.
#ifndef AGENT_FILES_AGENT_PATH_H
#define AGENT_FILES_AGENT_PATH_H

#include <cstddef>
#include <string>

// The path `path_template` names, a leading "@" standing for `root`.
std::string agent_path_of(const std::string& root, const char* path_template);

// Writes the path `path_template` names, a leading "@" standing for `root`,
// zero-terminated into `out`, a buffer of `size` bytes. 0; or -1 with `out`
// empty (when it has room for that) when there is no template or the path
// does not fit: a cut path would name some other file.
int agent_path_resolve(const std::string& root, const char* path_template, char* out, size_t size);

// What the base library adds to the path a module opens its log by.
constexpr const char* LOG_FILE_SUFFIX = ".log";

// The module's log under the agent root `agent_root` (the folder "@" stands
// for): the plug-in names it by PLUGIN_LOG_PATH_TEMPLATE (plugin_texts.h),
// and the base library adds LOG_FILE_SUFFIX.
std::string module_log_path_for_root(const std::string& agent_root);

// The files the base library's rotation keeps of a log's past, and which
// tbctl follows: "<log>.1", the newest, to "<log>.3".
constexpr int LOG_KEPT_FILES = 3;

// The file `place` steps back from the log `path`: 0 the log itself, 1 to
// LOG_KEPT_FILES the kept ones.
std::string log_file_at(const std::string& path, int place);

// Where the agent keeps the liveness registry (agent_liveness_file.h).
constexpr const char* LIVENESS_REGISTRY_TEMPLATE = "@/../var/run/liveness";

// LIVENESS_REGISTRY_TEMPLATE for the agent root `agent_root`.
std::string liveness_registry_path_for_root(const std::string& agent_root);

#endif
