// The plug-in's log records, each tagged with its call site.
#ifndef TOKEN_BUCKET_TB_LOG_H
#define TOKEN_BUCKET_TB_LOG_H

#include "libzembase.h"
#include "plugin_texts.h"

// Levels as the agent reads them. The failure level, 0, and that of query
// records, 3, are the plug-in's texts (PLUGIN_LOG_LEVEL_FAILURE,
// PLUGIN_LOG_LEVEL_QUERY): the dev host and the control CLI look for those
// records by them.
#define LOG_LEVEL_FAILURE PLUGIN_LOG_LEVEL_FAILURE
#define LOG_LEVEL_EXIT 1
#define LOG_LEVEL_INFO 2

// The file name only: build paths have no place in the agent's logs.
#define TB_LOG(level, ...) error_output((level), __FILE_NAME__, __LINE__, __VA_ARGS__)

#endif
