// The agent's own folders under its root ("@/../var/run", the log's folder):
// where it keeps files that other programs read and that nobody but the
// agent's user may put anything into. Such a folder is used only when it is
// a real folder (not a symbolic link), owned by the user the process runs
// as and writable by nobody else, the rule that careful daemons apply to
// their key and socket folders. A missing one is made with mode 0700
// whatever the umask.
//
// Missing folders above it are made with mode 0755; existing ones are taken
// as they are: the files inside are reached through the folder's open
// handle from then on, never by its path again, so a folder above that
// changes afterwards cannot lead them elsewhere.
#ifndef COMMON_AGENT_FOLDER_H
#define COMMON_AGENT_FOLDER_H

#include <cstdint>
#include <string>

constexpr intptr_t AGENT_NO_FOLDER = -1;
constexpr unsigned AGENT_FOLDER_MODE = 0700;

// An open folder of the agent's: its descriptor on POSIX, its handle on
// Windows, and its path for messages and for the calls that need one.
struct agent_folder {
    intptr_t handle = AGENT_NO_FOLDER;
    std::string path;
};

// Opens the agent's folder `path`, making it when missing. False, with a
// one-line text in *error that names the folder and what is wrong with it
// (a symbolic link, not a folder, its owner, its mode), when it may not be
// used; errno then holds the nearest errno value (ELOOP, ENOTDIR, EPERM,
// or the failing call's own).
bool agent_folder_open(const std::string& path, agent_folder* out, std::string* error);
// Closes an open folder; a folder never opened is ignored.
void agent_folder_close(agent_folder* folder);

// The folder part of a file's path and the file's name in it. A bare name
// is in ".".
void agent_folder_split(const std::string& file_path, std::string* folder, std::string* name);

#endif
