// The record a command-2 request leaves in the module's log, found among
// the lines the log gained since the request was sent. The reply says only
// that the request was taken; the count itself goes to the log alone.
#ifndef TBCTL_COUNT_RECORD_H
#define TBCTL_COUNT_RECORD_H

#include <cstdint>
#include <string>
#include <string_view>

#include "agent_log_follower.h"

enum class count_kind {
    count,       // "curr token num : <n>"
    no_count,    // "get log token num fail!": the buckets are not active, or no such bucket
    type_error,  // "get log token num fail, type err:<n>": the payload named no type at all
};

struct count_record {
    count_kind kind = count_kind::count;
    int value = 0;  // the count, or the type the module refused
};

// The outcome of a token-count query in a record's message; false for any
// other message.
bool count_record_parse(std::string_view message, count_record* out);

// The bucket a payload plainly names: a whole decimal number. False for any
// other text, whose reading the log does not tell.
bool count_payload_bucket(const std::string& payload, int* bucket);

// "bucket 0: 57 tokens", and the like for the other outcomes.
std::string count_record_text(const std::string& payload, const count_record& record);

// Follows the log from the size it had before the request went out. The
// record sought is the level-3 query outcome on the thread that logged the
// request ("recv a ipc req, cmd: 2"), so another client's query at the same
// moment is not taken for this one. When the log rotates meanwhile, the
// file being read is read to its end under its new name, and the search
// goes on in the file that took its place, from its start.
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
