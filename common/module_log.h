// The plug-in's module log read from outside it: where it lies, its record
// lines as the base library writes them, and following what it gains while
// other threads and processes write to it.
#ifndef COMMON_MODULE_LOG_H
#define COMMON_MODULE_LOG_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The module's log under the agent root `agent_root` (the folder "@" stands
// for): the plug-in names it "@/../var/log/agent/token_bucket" and the base
// library adds ".log".
std::string module_log_path_for_root(const std::string& agent_root);

// One record line: "<date> <time> [<level>] [<thread>] <file>:<line> <message>".
struct log_record {
    int level = 0;
    std::string thread;
    std::string message;
};
bool log_record_parse(std::string_view line, log_record* out);

// A log followed from a point on: the lines it gained since.
struct log_tail {
    std::string path;
    int64_t offset = 0;    // bytes of the log read so far
    std::string partial;   // a line not yet ended by its newline
};

// Starts from the log's present end (from its start when it does not exist yet).
void log_tail_start(log_tail* tail, const std::string& path);

// The whole lines the log gained since the last call, without their line
// ends, into *lines; a log cut short or replaced since is read from its
// start. False when the log cannot be read.
bool log_tail_read(log_tail* tail, std::vector<std::string>* lines);

#endif
