// A file read while its writer appends to it and may rename it away, as the
// base library does with the module's log: it is read at an offset of the
// reader's own, and asked whether a name in its folder still leads to it,
// so that reading goes on in it under its new name. The file and its folder
// are opened by the caller, sharing every access with the writer, so that
// it can still rename the file.
#ifndef OS_OS_FOLLOWED_FILE_H
#define OS_OS_FOLLOWED_FILE_H

#include <cstdint>
#include <string>

// A descriptor on POSIX, a handle on Windows; FOLLOWED_NO_FILE stands for none.
constexpr intptr_t FOLLOWED_NO_FILE = -1;

// The bytes it holds now; -1 when that cannot be told.
int64_t followed_file_size(intptr_t file);
// Reads up to `size` bytes from `offset` on; the count read, -1 on failure.
int64_t followed_file_read(intptr_t file, int64_t offset, char* buffer, int64_t size);
// Whether `name` in the folder open as `folder`, at `folder_path`, names
// this very file now: false once another file, or none, has taken its name.
// POSIX reaches the name through the folder's descriptor, Windows by its path.
bool followed_file_named(intptr_t folder, const std::string& folder_path, intptr_t file, const std::string& name);
void followed_file_close(intptr_t file);

#endif
