// What the liveness registry's file needs from the operating system.
#ifndef COMMON_LIVENESS_FILE_PLATFORM_H
#define COMMON_LIVENESS_FILE_PLATFORM_H

#include <cstdint>
#include <string>

// Reads the whole file at `path` into `text`, opened so that a writer may
// still rename another file over it. 0 on success, else an errno value
// (ENOENT when there is no such file).
int liveness_platform_read_file(const std::string& path, std::string* text);
// Renames `from` over `to` in one step, replacing `to` if it exists. 0 on
// success, else an errno value.
int liveness_platform_replace_file(const std::string& from, const std::string& to);

#endif
