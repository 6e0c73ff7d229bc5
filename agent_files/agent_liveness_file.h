// The liveness registry's file (its records and text are
// agent_liveness_record.h's; where it lies, agent_path.h's), read whole and
// written whole. The writer replaces the file as a whole, so a reader in any
// process sees either the old records or the new ones, never a mix.
#ifndef AGENT_FILES_AGENT_LIVENESS_FILE_H
#define AGENT_FILES_AGENT_LIVENESS_FILE_H

#include <cstddef>
#include <string>
#include <vector>

#include "agent_liveness_record.h"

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
// not a regular one, EFBIG past LIVENESS_MAX_BYTES; agent_checked_file.h).
bool liveness_read(const std::string& path, std::vector<liveness_record>* records,
                   std::string* error);

// Replaces the file at `path` with `records`: the text goes to a new file
// beside it, which is then renamed over the old one, so no reader ever sees
// a part of it. The folder of `path` is one of the agent's own, made when
// missing and refused by the rule of agent_folder.h. A text past
// LIVENESS_MAX_BYTES, which no reader would take, is refused (EFBIG). New
// files left behind by writers that ended before their rename (killed, say)
// are removed on the way. On failure: false, with a message in `error`
// (what is wrong with the folder, or the system's text of the failing
// call), errno left as that call set it, and the old file untouched.
bool liveness_write(const std::string& path, const std::vector<liveness_record>& records,
                    std::string* error);

#endif
