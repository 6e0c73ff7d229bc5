// The seam under the agent's files: every system call by which the folder
// rule, the checked files and the base library's log, keepalive and
// registry reach a file or a folder goes through one table, os_file_calls.
// It holds the system's own calls from the start (constant-initialised, so
// no code runs to fill it, and a call through it costs what a call into the
// C library costs). A test replaces an entry to make that call fail as a
// full disk, a read-only file system or a refused rename would, and puts it
// back afterwards; nothing else writes the table.
//
// The entries are the platform's calls under their own names and with
// their own parameters (os_file_calls_posix.h, os_file_calls_win.h), which
// the platform files include. Replace them only while no file call is under
// way: the table is read without a lock.
//
// Each binary has a table of its own: a shared library built with this one
// keeps its copy to itself, and offers it to its tests by a call of its own
// (the base library's stand-in has zembase_file_calls()).
#ifndef OS_OS_FILE_CALLS_H
#define OS_OS_FILE_CALLS_H

struct os_file_call_table;

extern os_file_call_table os_file_calls;

#endif
