// The liveness registry's file: one record per registered module, shared by
// the base services that write it and the tools that watch it.
//
// The file is plain text, one line per module, each ending in "\n":
//
//     <name> <timeout_s> <last_update_ms> <pid> <started>
//
// <name> is a name of the agent's (text_name.h: 1 to 63 bytes of
// [A-Za-z0-9_.-]); <timeout_s> is
// a whole number of seconds, at least 1, the module may stay silent;
// <last_update_ms> is the wall-clock time of its last update in milliseconds
// since the Unix epoch (wall_clock_ms, os_clock.h); <pid> is the id of the process that registered it,
// and <started> that process's start time as the system keeps it
// (os_process.h), so that a process that later gets the same id is not
// taken for it. Records written before <started> was kept end after <pid>;
// they are read, and tell no start time.
// Every number is plain decimal digits without a leading zero, so each file
// has one spelling.
// An empty file holds no records. The writer replaces the file as a whole,
// so a reader sees either the old records or the new ones, never a mix.
#ifndef COMMON_LIVENESS_FILE_H
#define COMMON_LIVENESS_FILE_H

#include <cstddef>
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

// Where the agent keeps the registry, as a template of the agent's paths:
// "@" is the agent root.
constexpr const char* LIVENESS_REGISTRY_TEMPLATE = "@/../var/run/liveness";

// LIVENESS_REGISTRY_TEMPLATE for the agent root `agent_root` (the folder "@"
// stands for).
std::string liveness_registry_path_for_root(const std::string& agent_root);

// The most bytes a registry's file may hold, a few thousand records: a
// larger file is refused, not read (EFBIG).
constexpr size_t LIVENESS_MAX_BYTES = 256 * 1024;
// The mode of the file, whatever the umask.
constexpr unsigned LIVENESS_FILE_MODE = 0644;

// Reads every record of the file at `path`. A missing file holds no records
// (true, empty list). On a malformed line or a read failure: false, no
// records, a message in `error` naming the path and the line or the cause,
// and errno EILSEQ for a malformed file or the failing read's own (ELOOP
// for a symbolic link, EISDIR for a folder, EINVAL for another file that is
// not a regular one, EFBIG past LIVENESS_MAX_BYTES; checked_file.h).
bool liveness_read(const std::string& path, std::vector<liveness_record>* records,
                   std::string* error);

// The records of a file's whole text, by the rules above; on a malformed
// line: false, no records, the line named in `error`, errno EILSEQ.
bool liveness_parse(const std::string& text, std::vector<liveness_record>* records,
                    std::string* error);
// The file's text for `records`, whose names the caller has checked.
std::string liveness_format(const std::vector<liveness_record>& records);

// Replaces the file at `path` with `records`: the text goes to a new file
// beside it, which is then renamed over the old one, so no reader ever sees
// a part of it. The folder of `path` is one of the agent's own, made when
// missing and refused by the rule of agent_folder.h. A text past
// LIVENESS_MAX_BYTES, which no reader would take, is refused (EFBIG). New
// files left behind by writers that ended before their rename (killed, say)
// are removed on the way. On failure: false,
// with a message in `error` (what is wrong with the folder, or the system's
// text of the failing call), errno left as that call set it, and the old
// file untouched.
bool liveness_write(const std::string& path, const std::vector<liveness_record>& records,
                    std::string* error);

#endif
