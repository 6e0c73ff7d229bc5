// When the module's log makes way for a fresh file, and how the files it
// leaves are kept (their names: agent_path.h).
#ifndef ZEMBASE_LOG_ROTATION_H
#define ZEMBASE_LOG_ROTATION_H

#include <cstdint>
#include <string>

#include "agent_folder.h"

constexpr const char* LOG_MAX_BYTES_SETTING = "ZEM_LOG_MAX_BYTES";
constexpr int64_t LOG_DEFAULT_MAX_BYTES = int64_t{10} << 20;
constexpr int64_t LOG_LARGEST_MAX_BYTES = int64_t{1} << 40;

// The size a log file may reach, from LOG_MAX_BYTES_SETTING: a whole number
// of bytes from 1 to LOG_LARGEST_MAX_BYTES, in its shortest form. Unset, it
// is LOG_DEFAULT_MAX_BYTES; so it is for any other text, and *complaint
// then says why, the text shown escaped (it is left alone otherwise).
int64_t log_max_bytes(std::string* complaint);

// Moves the log file `name` of `folder` aside to "<name>.1", each kept file
// one place older, the oldest dropped; every name is taken in the folder
// the log was opened in, whatever its path leads to now. A kept place that
// a folder holds cannot take a file: the file that would move into it is
// dropped instead, and *passed says so (it is left alone otherwise). At the
// first rename refused for another reason it stops, with no file lost, and
// gives false with the reason.
bool log_rotate_files(const agent_folder& folder, const std::string& name, std::string* reason,
                      std::string* passed);

#endif
