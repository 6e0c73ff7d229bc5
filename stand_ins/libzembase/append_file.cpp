// The log's file is opened by the rule of the agent's own files: in a
// folder that is the agent's alone, never through a link, never a FIFO.
#include "agent_checked_file.h"
#include "platform.h"

intptr_t platform_open_append(const agent_folder& folder, const std::string& name, std::string* error) {
    intptr_t file = PLATFORM_NO_FILE;
    const int failure = checked_open_in(folder, name, checked_use::append, LOG_FILE_MODE, &file);
    if (failure == 0) return file;
    *error = checked_file_problem(failure, 0);
    return PLATFORM_NO_FILE;
}
