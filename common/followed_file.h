// A file read while its writer appends to it and may rename it away, as the
// base library does with the module's log: it is opened so that the writer
// can still rename it, and reading goes on under its new name.
#ifndef COMMON_FOLLOWED_FILE_H
#define COMMON_FOLLOWED_FILE_H

#include <cstdint>
#include <string>

constexpr intptr_t FOLLOWED_NO_FILE = -1;

// The file at `path`; FOLLOWED_NO_FILE when there is none, it cannot be
// read, or it is not a regular file or is a symbolic link (checked_file.h).
intptr_t followed_file_open(const std::string& path);
// The bytes it holds now; -1 when that cannot be told.
int64_t followed_file_size(intptr_t file);
// Reads up to `size` bytes from `offset` on; the count read, -1 on failure.
int64_t followed_file_read(intptr_t file, int64_t offset, char* buffer, int64_t size);
// Whether `path` names this very file now: false once another file, or
// none, has taken its name.
bool followed_file_named(intptr_t file, const std::string& path);
void followed_file_close(intptr_t file);

#endif
