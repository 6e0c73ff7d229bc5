// What the base services need from the operating system.
#ifndef ZEMBASE_PLATFORM_H
#define ZEMBASE_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "agent_folder.h"

void platform_local_time(std::time_t when, std::tm* out);

// Holds `file`, opened with checked_use::hold (agent_checked_file.h),
// exclusively without waiting: an advisory lock on POSIX (on Windows the
// handle's sharing is the hold); then writes `text` into it in place of what
// it held. A write the system cuts short is completed; one that fails
// leaves the file empty, never a part of `text` that names another process.
// 0, else an errno value (the one for a file held elsewhere: EWOULDBLOCK on
// POSIX, EBUSY on Windows); the file stays open either way.
int platform_hold_file(intptr_t file, const std::string& text);
// Lets go of a hold; the file stays.
void platform_release_file(intptr_t hold);
int64_t platform_process_id();

// A file opened for appending only: every write lands whole at its end,
// also when several threads or processes write at once.
constexpr intptr_t PLATFORM_NO_FILE = -1;
// The mode a new log file gets, whatever the umask.
constexpr unsigned LOG_FILE_MODE = 0644;
// The file `name` of the agent's folder `folder` (agent_folder.h), created
// if missing (agent_checked_file.h); PLATFORM_NO_FILE with the reason in *error
// when it cannot be opened.
intptr_t platform_open_append(const agent_folder& folder, const std::string& name, std::string* error);
// Appends `size` bytes in one write. The bytes that went out; when not all
// of them did, the write's errno in *error (0 for a write cut short without
// one).
size_t platform_append(intptr_t file, const char* data, size_t size, int* error);
// Whether the file `name` of `folder`, open here as `file`, ends with the
// `size` bytes at `data`; when `cut`, those bytes are taken off its end as
// well. False when it does not end so (someone else's bytes follow them) or
// cannot be read or cut.
bool platform_ends_with(const agent_folder& folder, const std::string& name, intptr_t file, const char* data,
                        size_t size, bool cut);
// The bytes the file holds now; 0 when that cannot be told.
int64_t platform_append_size(intptr_t file);
void platform_close_append(intptr_t file);

// Renames `from` to `to` in `folder`, in one step, replacing the file `to`
// if it exists, also while `from` is open for appending here: its handle
// goes on writing to it under the new name. 0, else an errno value (ENOENT
// for no `from`).
int platform_rename_in(const agent_folder& folder, const std::string& from, const std::string& to);
// Whether `name` in `folder` is something a file cannot be renamed over: a
// folder.
bool platform_is_folder_in(const agent_folder& folder, const std::string& name);

#endif
