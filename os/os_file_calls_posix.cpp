#include "os_file_calls_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

namespace {

int open_call(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int openat_call(int folder, const char* name, int flags, mode_t mode) { return ::openat(folder, name, flags, mode); }
int fcntl_call(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }

}  // namespace

constinit os_file_call_table os_file_calls = {
    .open = open_call,
    .openat = openat_call,
    .mkdir = ::mkdir,
    .mkdirat = ::mkdirat,
    .fstat = ::fstat,
    .fstatat = ::fstatat,
    .fchmod = ::fchmod,
    .fcntl = fcntl_call,
    .read = ::read,
    .write = ::write,
    .pread = ::pread,
    .pwrite = ::pwrite,
    .ftruncate = ::ftruncate,
    .flock = ::flock,
    .renameat = ::renameat,
    .unlinkat = ::unlinkat,
    .dup = ::dup,
    .fdopendir = ::fdopendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .close = ::close,
};
