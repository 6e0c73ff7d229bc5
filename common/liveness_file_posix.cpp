/*
 * Reads a file whole through a descriptor and replaces one by rename, each returning 0 or an errno
 * value.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "liveness_file_platform.h"

int liveness_platform_read_file(const std::string& path, std::string* text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    text->clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A signal arrived before any data; the read is simply repeated.
            if (errno == EINTR) continue;
            // Saved first, since close may overwrite errno.
            const int error = errno;
            close(fd);
            return error;
        }
        if (got == 0) break;
        text->append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return 0;
}

int liveness_platform_replace_file(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
