// The agent's files where another user may have put something in their
// place: a symbolic link to some file of root's, a FIFO that blocks whoever
// opens it, a device or a file too large to read. Every file here is
// opened without following a symbolic link and without blocking, and used
// only when the opened file is a regular one; reads stop at a bound that
// the caller sets for the file's use. Files are created with the mode the
// caller gives, whatever the umask.
//
// Results are errno values, 0 for success. Besides the system's own:
//   ELOOP   the name is a symbolic link (on Windows, any reparse point)
//   EISDIR  the name is a folder
//   EINVAL  the file is not a regular file (a FIFO, a device, a socket)
//   EFBIG   the file holds more than the bound
//   EPERM   the file, or its folder, is not one this process may trust
#ifndef AGENT_FILES_AGENT_CHECKED_FILE_H
#define AGENT_FILES_AGENT_CHECKED_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent_folder.h"

// A file descriptor on POSIX, a handle on Windows.
constexpr intptr_t CHECKED_NO_FILE = -1;

enum class checked_use {
    append,  // written at its end only, and read; others may read, write and remove it meanwhile
    hold,    // read and written in place; on Windows nobody else may write it while open
};

// Opens the file `name` of `folder` for `use`, creating it with `mode` when
// missing.
int checked_open_in(const agent_folder& folder, const std::string& name, checked_use use, unsigned mode,
                    intptr_t* file);
// A new file in `folder` whose name is `prefix` and an unguessable suffix,
// made here and nowhere else (never one that already exists), with `mode`;
// its name in *name.
int checked_create_unique(const agent_folder& folder, const std::string& prefix, unsigned mode,
                          intptr_t* file, std::string* name);
// The file at `path` opened as checked_open_in does, in its folder opened
// by the folder rule (agent_folder.h). On failure *error says what is wrong
// with the folder or the file, without the file's path.
int checked_open_path(const std::string& path, checked_use use, unsigned mode, intptr_t* file,
                      std::string* error);

int checked_write_all(intptr_t file, const char* data, size_t size);
int checked_close(intptr_t file);
// Renames `from` over `to`, both names in `folder`, in one step.
int checked_replace_in(const agent_folder& folder, const std::string& from, const std::string& to);
int checked_remove_in(const agent_folder& folder, const std::string& name);
// The names of what `folder` holds, without "." and "..".
int checked_list_in(const agent_folder& folder, std::vector<std::string>* names);

// Reading, as any program reads the agent's files: the file is reached
// through its folder, opened by the readers' rule
// (agent_folder_open_to_read), and on POSIX must itself be this user's or
// root's and writable by its owner alone (EPERM otherwise), since what
// another user could have written is not the agent's word. On Windows the
// folder's owner and access list stand for the file's.
//
// The file `name` of `folder`, opened for reading only and sharing all
// access, so that the agent may go on writing and renaming it.
int checked_open_to_read_in(const agent_folder& folder, const std::string& name, intptr_t* file,
                            std::string* problem);
// The whole file at `path` into *text, at most `limit` bytes (EFBIG past
// them); ENOENT when there is none, or no folder it could be in. On any
// other failure *problem says what is wrong with the folder or the file,
// without the file's path.
int checked_read(const std::string& path, size_t limit, std::string* text, std::string* problem);

// Whether `error` is one of the refusals above (or of the folder rule:
// ELOOP, ENOTDIR, EPERM): something is in the file's place, or on its way,
// that the agent would not use, rather than nothing, or a file that could
// not be read.
bool checked_refusal(int error);

// What a result says, for a message about the file: "it is a symbolic
// link", "it is a folder", "it is not a regular file", "it holds more than 1048576 bytes", or
// the system's text.
std::string checked_file_problem(int error, size_t limit);

#endif
