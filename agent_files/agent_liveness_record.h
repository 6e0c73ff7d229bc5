// The records of the liveness registry's file, one per registered module,
// and the file's text, which the base services write and the tools that
// watch the registry read.
//
// The text is one line per module, each ending in "\n":
//
//     <name> <timeout_s> <last_update_ms> <pid> <started>
//
// <name> is a name of the agent's (text_name.h: 1 to 63 bytes of
// [A-Za-z0-9_.-]); <timeout_s> is a whole number of seconds, at least 1,
// the module may stay silent; <last_update_ms> is the wall-clock time of its
// last update in milliseconds since the Unix epoch (wall_clock_ms,
// os_clock.h); <pid> is the id of the process that registered it, and
// <started> that process's start time as the system keeps it
// (os_process.h), so that a process that later gets the same id is not
// taken for it. Records written before <started> was kept end after <pid>;
// they are read, and tell no start time.
// Every number is plain decimal digits without a leading zero, so each file
// has one spelling. An empty text holds no records.
#ifndef AGENT_FILES_AGENT_LIVENESS_RECORD_H
#define AGENT_FILES_AGENT_LIVENESS_RECORD_H

#include <cstdint>
#include <string>
#include <vector>

// The start time of a record that does not tell it.
constexpr int64_t LIVENESS_NO_START_TIME = -1;

struct liveness_record {
    std::string name;
    int timeout_s;
    int64_t last_update_ms;
    int64_t pid;
    int64_t started = LIVENESS_NO_START_TIME;  // 0 or more when the record tells it
};

// The records of a file's whole text, by the rules above; on a malformed
// line: false, no records, the line named in `error`, errno EILSEQ.
bool liveness_parse(const std::string& text, std::vector<liveness_record>* records,
                    std::string* error);
// The file's text for `records`, whose names the caller has checked.
std::string liveness_format(const std::vector<liveness_record>& records);

#endif
