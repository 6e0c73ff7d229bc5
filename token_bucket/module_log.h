// The plug-in's log records, each tagged with its call site.
#ifndef TOKEN_BUCKET_MODULE_LOG_H
#define TOKEN_BUCKET_MODULE_LOG_H

#include "libzembase.h"

// Levels as the agent reads them.
#define LOG_LEVEL_FAILURE 0
#define LOG_LEVEL_EXIT 1
#define LOG_LEVEL_INFO 2
// The level of query records, 3, is PLUGIN_LOG_LEVEL_QUERY: the control CLI
// looks for those records by it.

// The file name only: build paths have no place in the agent's logs.
#define TB_LOG(level, ...) error_output((level), __FILE_NAME__, __LINE__, __VA_ARGS__)

#endif
