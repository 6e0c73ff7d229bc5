// Opened without blocking, so that a FIFO with no writer cannot hold the
// open up, then judged by fstat on the descriptor itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "trace_source.h"

namespace {

std::string kind_problem(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a folder, not a file";
    if (S_ISFIFO(mode)) return "it is a FIFO, not a file: to replay a stream, give it as standard input (tbctl replay - < FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
    if (S_ISSOCK(mode)) return "it is a socket, not a file";
    return "it is not a regular file";
}

std::string error_text(int error) {
    if (error == ENOENT) return "there is no such file";
    return std::strerror(error);
}

}  // namespace

bool trace_source_open(const std::string& path, trace_source* source, std::string* problem) {
    *source = trace_source{};
    if (path == "-") {
        source->handle = STDIN_FILENO;
        source->standard_input = true;
        return true;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *problem = error_text(errno);
        return false;
    }
    struct stat status{};
    if (fstat(fd, &status) != 0) {
        *problem = error_text(errno);
        close(fd);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *problem = kind_problem(status.st_mode);
        close(fd);
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *problem = error_text(errno);
        close(fd);
        return false;
    }
    source->handle = fd;
    return true;
}

long trace_source_read(trace_source* source, char* buffer, size_t size, std::string* problem) {
    for (;;) {
        const ssize_t got = read(static_cast<int>(source->handle), buffer, size);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        *problem = error_text(errno);
        return -1;
    }
}

void trace_source_close(trace_source* source) {
    if (!source->standard_input && source->handle >= 0) close(static_cast<int>(source->handle));
    source->handle = -1;
}
