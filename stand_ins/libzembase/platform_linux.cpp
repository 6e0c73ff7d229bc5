/*
 * Thread, process, time and file services built on Linux calls. Files travel as descriptors
 * widened to intptr_t and are narrowed back to int for the system. Holding and renaming report
 * failure as an errno value, appending as false.
 */
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

uint64_t platform_thread_id() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

void platform_local_time(std::time_t when, std::tm* out) { localtime_r(&when, out); }

int platform_hold_file(intptr_t file, const std::string& text) {
    const int fd = static_cast<int>(file);
    // The lock comes before the cut, so a file held elsewhere keeps its text.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) return errno;
    const ssize_t written = pwrite(fd, text.data(), text.size(), 0);
    if (written < 0) return errno;
    // A short write sets no errno, hence EIO.
    return static_cast<size_t>(written) == text.size() ? 0 : EIO;
}

void platform_release_file(intptr_t hold) { close(static_cast<int>(hold)); }

int64_t platform_process_id() { return static_cast<int64_t>(getpid()); }

bool platform_append(intptr_t file, const char* data, size_t size) {
    // On Linux pwrite on an O_APPEND descriptor appends whatever the offset,
    // and unlike write it does not take the open file's position lock, on
    // which threads sharing the descriptor would queue.
    for (;;) {
        const ssize_t written = pwrite(static_cast<int>(file), data, size, 0);
        // An interrupted call wrote nothing, so repeating it cannot duplicate the record.
        if (written < 0 && errno == EINTR) continue;
        // A short write is not continued: another thread's record could land between the two
        // parts.
        return written >= 0 && static_cast<size_t>(written) == size;
    }
}

int64_t platform_append_size(intptr_t file) {
    struct stat status {};
    return fstat(static_cast<int>(file), &status) == 0 ? static_cast<int64_t>(status.st_size) : 0;
}

void platform_close_append(intptr_t file) { close(static_cast<int>(file)); }

int platform_rename_over(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
