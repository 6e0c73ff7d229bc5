// The module log followed from outside the plug-in: the whole lines it
// gains while other threads and processes write to it, across the base
// library's rotation of its files (agent_path.h names them).
#ifndef AGENT_FILES_AGENT_LOG_FOLLOWER_H
#define AGENT_FILES_AGENT_LOG_FOLLOWER_H

#include <cstdint>
#include <string>
#include <vector>

#include "agent_folder.h"
#include "os_followed_file.h"

// A log followed from a point on: the lines it gained since. The log's
// folder is opened by the readers' rule (agent_folder.h) and then held: the
// files are reached through it alone. The file being read is held open, so
// that when the base library rotates the log, it is read to its end under
// its new name and the following goes on in the file that took its place,
// from its start.
struct log_tail {
    std::string path;
    agent_folder folder;               // open once it could be
    std::string name;                  // the log's name in its folder
    intptr_t file = FOLLOWED_NO_FILE;  // the file being read, whatever its name now
    int64_t offset = 0;                // bytes of it read so far
    std::string partial;               // a line not yet ended by its newline
    // Why the log cannot be read, when it cannot; `refused` when the
    // folder or the file is one the agent itself would not use (another
    // user's, a link, not a regular file), rather than one not there.
    std::string problem;
    bool refused = false;
};

// Starts from the log's present end (from its start when it does not exist yet).
void log_tail_start(log_tail* tail, const std::string& path);

// The whole lines the log gained since the last call, without their line
// ends, into *lines; a log cut short since is read from its start. False
// when the log cannot be read, with the reason in tail->problem.
bool log_tail_read(log_tail* tail, std::vector<std::string>* lines);

// Lets go of the file being read and its folder.
void log_tail_end(log_tail* tail);

#endif
