#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "checked_file_platform.h"
#include "followed_file.h"

intptr_t followed_file_open(const std::string& path) {
    // As the agent's files are read (checked_file.h): a FIFO or a device in
    // the log's place must not hold the reader in its open or its reads.
    intptr_t file = FOLLOWED_NO_FILE;
    return checked_platform_open_read(path, &file) == 0 ? file : FOLLOWED_NO_FILE;
}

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

bool followed_file_named(intptr_t file, const std::string& path) {
    struct stat held {};
    struct stat named {};
    return fstat(static_cast<int>(file), &held) == 0 && stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void followed_file_close(intptr_t file) { close(static_cast<int>(file)); }
