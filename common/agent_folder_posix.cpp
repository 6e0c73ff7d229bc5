// The folder rule on POSIX: the folder is opened without following a
// symbolic link, relative to its parent's descriptor, and judged by fstat
// on the descriptor it will be used through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent_folder.h"

namespace {

constexpr mode_t PARENT_MODE = 0755;
constexpr mode_t OTHERS_WRITE = S_IWGRP | S_IWOTH;

bool refuse(std::string* error, int code, const std::string& text) {
    *error = text;
    errno = code;
    return false;
}

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The folder above the agent's, with the missing ones on the way made.
int open_parent(const std::string& parent) {
    for (size_t slash = parent.find('/', 1); slash != std::string::npos; slash = parent.find('/', slash + 1)) {
        mkdir(parent.substr(0, slash).c_str(), PARENT_MODE);
    }
    mkdir(parent.c_str(), PARENT_MODE);
    return open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

bool agent_folder_open(const std::string& path, agent_folder* out, std::string* error) {
    std::string parent;
    std::string name;
    agent_folder_split(path, &parent, &name);
    const std::string shown = "the folder " + path;
    if (name.empty() || name == "." || name == "..") return refuse(error, EINVAL, shown + " has no name of its own");

    const int parent_fd = open_parent(parent);
    if (parent_fd < 0) return refuse(error, errno, "cannot open the folder " + parent + ": " + std::strerror(errno));
    // Made here, the mode is set on the descriptor after opening it: mkdir's
    // mode passes through the umask.
    const bool made = mkdirat(parent_fd, name.c_str(), AGENT_FOLDER_MODE) == 0;
    const int fd = openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int open_error = errno;
    struct stat status{};
    const bool listed = fstatat(parent_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    close(parent_fd);
    if (fd < 0) {
        if (listed && S_ISLNK(status.st_mode)) return refuse(error, ELOOP, shown + " is a symbolic link");
        if (listed && !S_ISDIR(status.st_mode)) return refuse(error, ENOTDIR, shown + " is not a folder");
        return refuse(error, open_error, "cannot open " + shown + ": " + std::strerror(open_error));
    }
    if (made) fchmod(fd, AGENT_FOLDER_MODE);
    if (fstat(fd, &status) != 0) {
        const int stat_error = errno;
        close(fd);
        return refuse(error, stat_error, "cannot read " + shown + ": " + std::strerror(stat_error));
    }
    if (status.st_uid != geteuid()) {
        close(fd);
        return refuse(error, EPERM,
                      shown + " is owned by uid " + std::to_string(status.st_uid) +
                          ", not by the agent's user (uid " + std::to_string(geteuid()) + ")");
    }
    if ((status.st_mode & OTHERS_WRITE) != 0) {
        close(fd);
        return refuse(error, EPERM,
                      shown + " has mode " + mode_text(status.st_mode) + ": users other than its owner may write in it");
    }
    out->handle = fd;
    out->path = path;
    return true;
}

void agent_folder_close(agent_folder* folder) {
    if (folder->handle != AGENT_NO_FOLDER) close(static_cast<int>(folder->handle));
    folder->handle = AGENT_NO_FOLDER;
}
