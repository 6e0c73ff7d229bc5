// What the checked files need from the operating system besides the calls
// their own header names, and what their platform files share.
#ifndef AGENT_FILES_AGENT_CHECKED_FILE_PLATFORM_H
#define AGENT_FILES_AGENT_CHECKED_FILE_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "agent_folder.h"

// How often a file is made anew before the attempt is given up: a new name
// is drawn again when the one drawn is taken, and a file removed between
// the attempt to make it and the opening of what was there is made again.
constexpr int CHECKED_CREATE_ATTEMPTS = 8;

// Bytes from the system's source of randomness; 0, or the errno of what
// failed (EIO when it gives fewer bytes than asked).
int checked_platform_random(unsigned char* bytes, size_t size);
// The new file `name` in `folder`, made here with `mode` for writing; EEXIST
// when the name is taken, whatever it names.
int checked_platform_create_new(const agent_folder& folder, const std::string& name, unsigned mode,
                                intptr_t* file);
// Bytes read into `buffer` (0 at the end of the file), or an errno value
// below 0.
long checked_platform_read(intptr_t file, char* buffer, size_t size);

#endif
