// Files on POSIX: opened relative to the checked folder's descriptor with
// O_NOFOLLOW and O_NONBLOCK (a FIFO then opens at once, or fails, instead of
// waiting for its other end), judged by fstat on the descriptor itself.
// Every system call goes through the seam's table (os_file_calls.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent_checked_file.h"
#include "agent_checked_file_platform.h"
#include "os_file_calls_posix.h"
#include "os_posix.h"

namespace {

// ELOOP, EISDIR or EINVAL for a name that is not a regular file, or `fallback`.
int kind_of_entry(int folder_fd, const char* name, int fallback) {
    struct stat status{};
    if (os_file_calls.fstatat(folder_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return fallback;
    if (S_ISLNK(status.st_mode)) return ELOOP;
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (!S_ISREG(status.st_mode)) return EINVAL;
    return fallback;
}

// The descriptor made blocking again once it is known to be a regular file.
int accept_regular(int fd) {
    struct stat status{};
    int error = 0;
    if (os_file_calls.fstat(fd, &status) != 0) error = errno;
    else if (S_ISDIR(status.st_mode)) error = EISDIR;
    else if (!S_ISREG(status.st_mode)) error = EINVAL;
    else {
        const int flags = os_file_calls.fcntl(fd, F_GETFL, 0);
        if (flags < 0 || os_file_calls.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
    }
    if (error != 0) os_file_calls.close(fd);
    return error;
}

// An appended file is also read, to tell its writer whether its own bytes
// are the last ones (a write the disk cut short).
int access_flags(checked_use use) {
    return use == checked_use::append ? O_RDWR | O_APPEND : O_RDWR;
}

constexpr int SAFE_FLAGS = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Made here: the mode is set on the descriptor, past the umask.
int open_new(int folder_fd, const char* name, int flags, unsigned mode, int* fd) {
    *fd = os_file_calls.openat(folder_fd, name, flags | SAFE_FLAGS | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
    if (*fd < 0) return errno;
    if (os_file_calls.fchmod(*fd, static_cast<mode_t>(mode)) != 0) {
        const int error = errno;
        os_file_calls.close(*fd);
        os_file_calls.unlinkat(folder_fd, name, 0);
        return error;
    }
    return 0;
}

// EPERM, with *why, when another user may have written the file `fd`; the
// errno of fstat when that cannot be told; 0 when none could.
int written_by_others(int fd, std::string* why) {
    struct stat status{};
    if (os_file_calls.fstat(fd, &status) != 0) {
        const int error = errno;
        *why = std::strerror(error);
        return error;
    }
    const uid_t me = geteuid();
    if (status.st_uid != me && status.st_uid != 0) {
        *why = "it is owned by " + uid_text(status.st_uid) + ", neither this user (" + uid_text(me) + ") nor root";
        return EPERM;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *why = "it has mode " + mode_text(status.st_mode) + ": users other than its owner may write it";
        return EPERM;
    }
    return 0;
}

}  // namespace

int checked_open_in(const agent_folder& folder, const std::string& name, checked_use use, unsigned mode,
                    intptr_t* file) {
    const int folder_fd = static_cast<int>(folder.handle);
    for (int attempt = 0; attempt < CHECKED_CREATE_ATTEMPTS; ++attempt) {
        int fd = -1;
        int error = open_new(folder_fd, name.c_str(), access_flags(use), mode, &fd);
        if (error == EEXIST) {
            fd = os_file_calls.openat(folder_fd, name.c_str(), access_flags(use) | SAFE_FLAGS, 0);
            // Removed again between the two calls: made anew.
            if (fd < 0 && errno == ENOENT) continue;
            error = fd < 0 ? kind_of_entry(folder_fd, name.c_str(), errno) : 0;
        }
        if (error == 0) error = accept_regular(fd);
        if (error == 0) *file = fd;
        return error;
    }
    return EAGAIN;
}

int checked_write_all(intptr_t file, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = os_file_calls.write(static_cast<int>(file), data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

int checked_close(intptr_t file) { return os_file_calls.close(static_cast<int>(file)) == 0 ? 0 : errno; }

int checked_replace_in(const agent_folder& folder, const std::string& from, const std::string& to) {
    const int folder_fd = static_cast<int>(folder.handle);
    return os_file_calls.renameat(folder_fd, from.c_str(), folder_fd, to.c_str()) == 0 ? 0 : errno;
}

int checked_remove_in(const agent_folder& folder, const std::string& name) {
    return os_file_calls.unlinkat(static_cast<int>(folder.handle), name.c_str(), 0) == 0 ? 0 : errno;
}

int checked_list_in(const agent_folder& folder, std::vector<std::string>* names) {
    names->clear();
    const int fd = os_file_calls.dup(static_cast<int>(folder.handle));
    if (fd < 0) return errno;
    DIR* listing = os_file_calls.fdopendir(fd);
    if (!listing) {
        const int error = errno;
        os_file_calls.close(fd);
        return error;
    }
    rewinddir(listing);
    while (const dirent* entry = os_file_calls.readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    os_file_calls.closedir(listing);
    return 0;
}

int checked_platform_random(unsigned char* bytes, size_t size) {
    const int fd = os_file_calls.open("/dev/urandom", O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return errno;
    const ssize_t got = os_file_calls.read(fd, bytes, size);
    const int error = got < 0 ? errno : got == static_cast<ssize_t>(size) ? 0 : EIO;
    os_file_calls.close(fd);
    return error;
}

int checked_platform_create_new(const agent_folder& folder, const std::string& name, unsigned mode,
                                intptr_t* file) {
    int fd = -1;
    const int error = open_new(static_cast<int>(folder.handle), name.c_str(), O_WRONLY, mode, &fd);
    if (error == 0) *file = fd;
    return error;
}

long checked_platform_read(intptr_t file, char* buffer, size_t size) {
    for (;;) {
        const ssize_t got = os_file_calls.read(static_cast<int>(file), buffer, size);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -errno;
    }
}

int checked_open_to_read_in(const agent_folder& folder, const std::string& name, intptr_t* file,
                            std::string* problem) {
    const int folder_fd = static_cast<int>(folder.handle);
    const int fd = os_file_calls.openat(folder_fd, name.c_str(), O_RDONLY | SAFE_FLAGS, 0);
    int error = fd < 0 ? kind_of_entry(folder_fd, name.c_str(), errno) : accept_regular(fd);
    if (error != 0) {
        *problem = checked_file_problem(error, 0);
        return error;
    }
    problem->clear();
    if (const int refused = written_by_others(fd, problem); refused != 0) {
        os_file_calls.close(fd);
        return refused;
    }
    *file = fd;
    return 0;
}
