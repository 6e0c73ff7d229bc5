// The seam's table on POSIX (os_file_calls.h): each entry is the call of
// its name. The variadic ones (open, openat, fcntl) take the one argument
// they are called with here, 0 where there is none.
#ifndef OS_OS_FILE_CALLS_POSIX_H
#define OS_OS_FILE_CALLS_POSIX_H

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "os_file_calls.h"

struct os_file_call_table {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*openat)(int folder, const char* name, int flags, mode_t mode);
    int (*mkdir)(const char* path, mode_t mode);
    int (*mkdirat)(int folder, const char* name, mode_t mode);
    int (*fstat)(int fd, struct stat* status);
    int (*fstatat)(int folder, const char* name, struct stat* status, int flags);
    int (*fchmod)(int fd, mode_t mode);
    int (*fcntl)(int fd, int command, int argument);
    ssize_t (*read)(int fd, void* buffer, size_t size);
    ssize_t (*write)(int fd, const void* data, size_t size);
    ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
    ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset);
    int (*ftruncate)(int fd, off_t length);
    int (*flock)(int fd, int operation);
    int (*renameat)(int from_folder, const char* from, int to_folder, const char* to);
    int (*unlinkat)(int folder, const char* name, int flags);
    int (*dup)(int fd);
    DIR* (*fdopendir)(int fd);
    dirent* (*readdir)(DIR* listing);
    int (*closedir)(DIR* listing);
    int (*close)(int fd);
};

#endif
