// The agent's own folders under its root ("@/../var/run", the log's folder):
// where it keeps files that other programs read and that nobody but the
// agent's user may put anything into. Such a folder is used only when it is
// a real folder (not a symbolic link), owned by the user the process runs
// as and writable by nobody else, the rule that careful daemons apply to
// their key and socket folders. A missing one is made with mode 0700
// whatever the umask.
//
// The folder is reached from the agent root one folder at a time, none of
// them through a symbolic link, and each folder on the way must be one that
// no other user can change: owned by this process's user or root, and
// writable by neither its group nor others unless its sticky bit is set
// (as /tmp's is). Otherwise another user could swap a folder on the way for
// a link, between the check and the use, and lead the agent's files out of
// its root. A missing folder on the way is made with mode 0755, whatever
// the umask. The files inside are reached through the folder's open handle
// from then on, never by its path again.
//
// The agent root is the folder "@/.." of the agent's path templates (see
// agent_root.h): in a path, what comes up to its last ".." component. It
// is the installer's, taken as it is found (a link to it is followed), and
// judged like the folders below it. A path without ".." names no root: it
// is walked from the folder above the one it names, which is judged too,
// and what lies above that is taken as it is found, as the root's own
// parents are (a checkout, a scratch folder).
//
// The programs that only read the agent's files (tbctl, the dev host's
// watches) go the same way and make nothing; they accept an agent folder of
// their own user or of root, whom they trust as they trust the endpoint's
// server.
//
// On Windows only the agent's folder itself is judged: it must not be a
// reparse point (a link or a junction), and its owner and access list must
// leave it to this process's user, SYSTEM and the Administrators (see
// agent_folder_win.cpp).
#ifndef AGENT_FILES_AGENT_FOLDER_H
#define AGENT_FILES_AGENT_FOLDER_H

#include <cstdint>
#include <string>
#include <vector>

constexpr intptr_t AGENT_NO_FOLDER = -1;
constexpr unsigned AGENT_FOLDER_MODE = 0700;
// The folders made on the way to an agent folder (var/, var/log/).
constexpr unsigned AGENT_PASSAGE_MODE = 0755;

// An open folder of the agent's: its descriptor on POSIX, its handle on
// Windows, and its path for messages and for the calls that need one.
struct agent_folder {
    intptr_t handle = AGENT_NO_FOLDER;
    std::string path;
};

// Opens the agent's folder `path`, making it and the folders on the way when
// missing. False, with a one-line text in *error that names the folder and
// what is wrong with it (a symbolic link, not a folder, its owner, its
// mode), when it may not be used; errno then holds the nearest errno value
// (ELOOP, ENOTDIR, EPERM, or the failing call's own).
bool agent_folder_open(const std::string& path, agent_folder* out, std::string* error);
// Opens the agent's folder `path` to read what it holds, as a program other
// than the agent does: nothing is made, and the folder may be this user's or
// root's. False as above, and with errno ENOENT when a folder on the way, or
// the folder itself, does not exist.
bool agent_folder_open_to_read(const std::string& path, agent_folder* out, std::string* error);
// Closes an open folder; a folder never opened is ignored.
void agent_folder_close(agent_folder* folder);

// Where the walk to `path` begins and the folders below it in order,
// without empty or "." components: from the agent root, the path up to its
// last ".."; for a path without "..", from the folder above the one it
// names ("/" or "." for a folder right under them).
void agent_folder_walk_plan(const std::string& path, std::string* start, std::vector<std::string>* below);

#endif
