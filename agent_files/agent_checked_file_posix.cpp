// Files on POSIX: opened relative to the checked folder's descriptor with
// O_NOFOLLOW and O_NONBLOCK (a FIFO then opens at once, or fails, instead of
// waiting for its other end), judged by fstat on the descriptor itself.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent_checked_file.h"
#include "agent_checked_file_platform.h"
#include "os_posix.h"

namespace {

// ELOOP, EISDIR or EINVAL for a name that is not a regular file, or `fallback`.
int kind_of_entry(int folder_fd, const char* name, int fallback) {
    struct stat status{};
    if (fstatat(folder_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return fallback;
    if (S_ISLNK(status.st_mode)) return ELOOP;
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (!S_ISREG(status.st_mode)) return EINVAL;
    return fallback;
}

// The descriptor made blocking again once it is known to be a regular file.
int accept_regular(int fd) {
    struct stat status{};
    int error = 0;
    if (fstat(fd, &status) != 0) error = errno;
    else if (S_ISDIR(status.st_mode)) error = EISDIR;
    else if (!S_ISREG(status.st_mode)) error = EINVAL;
    else {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
    }
    if (error != 0) close(fd);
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
    *fd = openat(folder_fd, name, flags | SAFE_FLAGS | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
    if (*fd < 0) return errno;
    if (fchmod(*fd, static_cast<mode_t>(mode)) != 0) {
        const int error = errno;
        close(*fd);
        unlinkat(folder_fd, name, 0);
        return error;
    }
    return 0;
}

// Why another user may have written the file `fd`; empty when none could.
std::string written_by_others(int fd) {
    struct stat status{};
    if (fstat(fd, &status) != 0) return std::strerror(errno);
    const uid_t me = geteuid();
    if (status.st_uid != me && status.st_uid != 0) {
        return "it is owned by " + uid_text(status.st_uid) + ", neither this user (" + uid_text(me) + ") nor root";
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "it has mode " + mode_text(status.st_mode) + ": users other than its owner may write it";
    }
    return "";
}

}  // namespace

int checked_open_in(const agent_folder& folder, const std::string& name, checked_use use, unsigned mode,
                    intptr_t* file) {
    const int folder_fd = static_cast<int>(folder.handle);
    for (int attempt = 0; attempt < CHECKED_CREATE_ATTEMPTS; ++attempt) {
        int fd = -1;
        int error = open_new(folder_fd, name.c_str(), access_flags(use), mode, &fd);
        if (error == EEXIST) {
            fd = openat(folder_fd, name.c_str(), access_flags(use) | SAFE_FLAGS);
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
        const ssize_t written = write(static_cast<int>(file), data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

int checked_close(intptr_t file) { return close(static_cast<int>(file)) == 0 ? 0 : errno; }

int checked_replace_in(const agent_folder& folder, const std::string& from, const std::string& to) {
    const int folder_fd = static_cast<int>(folder.handle);
    return renameat(folder_fd, from.c_str(), folder_fd, to.c_str()) == 0 ? 0 : errno;
}

int checked_remove_in(const agent_folder& folder, const std::string& name) {
    return unlinkat(static_cast<int>(folder.handle), name.c_str(), 0) == 0 ? 0 : errno;
}

int checked_list_in(const agent_folder& folder, std::vector<std::string>* names) {
    names->clear();
    const int fd = dup(static_cast<int>(folder.handle));
    if (fd < 0) return errno;
    DIR* listing = fdopendir(fd);
    if (!listing) {
        const int error = errno;
        close(fd);
        return error;
    }
    rewinddir(listing);
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    closedir(listing);
    return 0;
}

bool checked_platform_random(unsigned char* bytes, size_t size) {
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool got = read(fd, bytes, size) == static_cast<ssize_t>(size);
    close(fd);
    return got;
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
        const ssize_t got = read(static_cast<int>(file), buffer, size);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -errno;
    }
}

int checked_open_to_read_in(const agent_folder& folder, const std::string& name, intptr_t* file,
                            std::string* problem) {
    const int folder_fd = static_cast<int>(folder.handle);
    const int fd = openat(folder_fd, name.c_str(), O_RDONLY | SAFE_FLAGS);
    int error = fd < 0 ? kind_of_entry(folder_fd, name.c_str(), errno) : accept_regular(fd);
    if (error != 0) {
        *problem = checked_file_problem(error, 0);
        return error;
    }
    *problem = written_by_others(fd);
    if (!problem->empty()) {
        close(fd);
        return EPERM;
    }
    *file = fd;
    return 0;
}
