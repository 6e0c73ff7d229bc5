// The names of the module log's files, as the base library rotates them and
// tbctl follows them: the log itself, and the files it keeps of its past,
// "<log>.1" the newest.
#ifndef COMMON_LOG_FILE_NAMES_H
#define COMMON_LOG_FILE_NAMES_H

#include <string>

constexpr int LOG_KEPT_FILES = 3;

// The file `place` steps back from the log `path`: 0 the log itself, 1 to
// LOG_KEPT_FILES the kept ones.
std::string log_file_at(const std::string& path, int place);

#endif
