// The log's file is opened by the rule of the agent's own files: in a
// folder that is the agent's alone, never through a link, never a FIFO.
#include "checked_file.h"
#include "platform.h"

intptr_t platform_open_append(const std::string& path, std::string* error) {
    intptr_t file = PLATFORM_NO_FILE;
    if (checked_open_path(path, checked_use::append, LOG_FILE_MODE, &file, error) != 0) return PLATFORM_NO_FILE;
    return file;
}
