// What the POSIX files of this tree share beside the system's own calls:
// the words of their messages about files and users. POSIX only; os_win.h is
// its Windows side.
#ifndef OS_OS_POSIX_H
#define OS_OS_POSIX_H

#include <sys/types.h>

#include <string>

// "0755": the permission bits of `mode`, as chmod takes them.
std::string mode_text(mode_t mode);

// "uid 1000".
std::string uid_text(uid_t uid);

#endif
