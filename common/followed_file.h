// A file read while its writer appends to it and may rename it away, as the
// base library does with the module's log: it is opened so that the writer
// can still rename it, and reading goes on under its new name. Its folder is
// opened by the readers' rule (agent_folder.h), and the file and the names
// it passes under are reached through that folder alone.
#ifndef COMMON_FOLLOWED_FILE_H
#define COMMON_FOLLOWED_FILE_H

#include <cstdint>
#include <string>

#include "agent_folder.h"

constexpr intptr_t FOLLOWED_NO_FILE = -1;

// The file is opened with checked_open_to_read_in (checked_file.h), which
// shares every access with its writer; FOLLOWED_NO_FILE stands for none.
// The bytes it holds now; -1 when that cannot be told.
int64_t followed_file_size(intptr_t file);
// Reads up to `size` bytes from `offset` on; the count read, -1 on failure.
int64_t followed_file_read(intptr_t file, int64_t offset, char* buffer, int64_t size);
// Whether `name` in `folder` names this very file now: false once another
// file, or none, has taken its name.
bool followed_file_named(const agent_folder& folder, intptr_t file, const std::string& name);
void followed_file_close(intptr_t file);

#endif
