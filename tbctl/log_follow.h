// Following the module's log for the record a command-2 request leaves
// there (count_record.h), from the size the log had before the request was
// sent.
#ifndef TBCTL_LOG_FOLLOW_H
#define TBCTL_LOG_FOLLOW_H

#include <string>

#include "count_record.h"
#include "agent_log_follower.h"
#include "agent_log_record.h"
#include "agent_path.h"

// The record sought is the level-3 query outcome on the thread that logged
// the request ("recv a ipc req, cmd: 2"), so another client's query at the
// same moment is not taken for this one. When the log rotates meanwhile,
// the file being read is read to its end under its new name, and the
// search goes on in the file that took its place, from its start.
struct log_follow {
    log_tail tail;
    std::string request_thread;  // empty until the request's record was seen
};

// Starts from the log's present end (from its start when it does not exist yet).
void log_follow_start(log_follow* follow, const std::string& path);

enum class log_search { found, not_yet, unreadable, refused };
// Reads what the log gained since the last call. Unreadable when the log is
// missing or cannot be read; refused when it, or its folder or one on the
// way there, is one the agent would not use (a link, a FIFO, a device,
// another user's or open to others: agent_folder.h, agent_checked_file.h), with
// the reason in follow->tail.problem.
log_search log_follow_find_count(log_follow* follow, count_record* out);

// Lets go of the file being read.
void log_follow_end(log_follow* follow);

#endif
