#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os_followed_file.h"

int64_t followed_file_size(intptr_t file) {
    struct stat status {};
    return fstat(static_cast<int>(file), &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}

int64_t followed_file_read(intptr_t file, int64_t offset, char* buffer, int64_t size) {
    for (;;) {
        const ssize_t got = pread(static_cast<int>(file), buffer, static_cast<size_t>(size), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

bool followed_file_named(intptr_t folder, const std::string&, intptr_t file, const std::string& name) {
    struct stat held {};
    struct stat named {};
    return fstat(static_cast<int>(file), &held) == 0 &&
           fstatat(static_cast<int>(folder), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void followed_file_close(intptr_t file) { close(static_cast<int>(file)); }
