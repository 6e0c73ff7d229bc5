#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os_file_calls_posix.h"
#include "platform.h"

void platform_local_time(std::time_t when, std::tm* out) { localtime_r(&when, out); }

int platform_hold_file(intptr_t file, const std::string& text) {
    const int fd = static_cast<int>(file);
    if (os_file_calls.flock(fd, LOCK_EX | LOCK_NB) != 0 || os_file_calls.ftruncate(fd, 0) != 0) return errno;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = os_file_calls.pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : EIO;
            os_file_calls.ftruncate(fd, 0);
            return error;
        }
        done += static_cast<size_t>(written);
    }
    return 0;
}

void platform_release_file(intptr_t hold) { os_file_calls.close(static_cast<int>(hold)); }

int64_t platform_process_id() { return static_cast<int64_t>(getpid()); }

size_t platform_append(intptr_t file, const char* data, size_t size, int* error) {
    // On Linux pwrite on an O_APPEND descriptor appends whatever the offset,
    // and unlike write it does not take the open file's position lock, on
    // which threads sharing the descriptor would queue.
    *error = 0;
    for (;;) {
        const ssize_t written = os_file_calls.pwrite(static_cast<int>(file), data, size, 0);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            *error = errno;
            return 0;
        }
        return static_cast<size_t>(written);
    }
}

bool platform_ends_with(const agent_folder&, const std::string&, intptr_t file, const char* data, size_t size,
                        bool cut) {
    const int fd = static_cast<int>(file);
    struct stat status {};
    if (os_file_calls.fstat(fd, &status) != 0 || status.st_size < static_cast<off_t>(size)) return false;
    const off_t start = status.st_size - static_cast<off_t>(size);
    std::string tail(size, '\0');
    if (os_file_calls.pread(fd, tail.data(), size, start) != static_cast<ssize_t>(size)) return false;
    if (tail.compare(0, size, data, size) != 0) return false;
    return !cut || os_file_calls.ftruncate(fd, start) == 0;
}

int64_t platform_append_size(intptr_t file) {
    struct stat status {};
    return os_file_calls.fstat(static_cast<int>(file), &status) == 0 ? static_cast<int64_t>(status.st_size) : 0;
}

void platform_close_append(intptr_t file) { os_file_calls.close(static_cast<int>(file)); }

int platform_rename_in(const agent_folder& folder, const std::string& from, const std::string& to) {
    const int fd = static_cast<int>(folder.handle);
    return os_file_calls.renameat(fd, from.c_str(), fd, to.c_str()) == 0 ? 0 : errno;
}

bool platform_is_folder_in(const agent_folder& folder, const std::string& name) {
    struct stat status {};
    return os_file_calls.fstatat(static_cast<int>(folder.handle), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(status.st_mode);
}
