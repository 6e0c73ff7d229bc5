// A record line of the module log, as the base library writes it and the
// dev host and tbctl read it back.
#ifndef AGENT_FILES_AGENT_LOG_RECORD_H
#define AGENT_FILES_AGENT_LOG_RECORD_H

#include <string>
#include <string_view>

// One record line: "<date> <time> [<level>] [<thread>] <file>:<line> <message>".
struct log_record {
    int level = 0;
    std::string thread;
    std::string message;
};
bool log_record_parse(std::string_view line, log_record* out);

#endif
