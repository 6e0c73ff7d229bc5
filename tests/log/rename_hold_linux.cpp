#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "rename_hold.h"

namespace {

bool set_immutable(const std::filesystem::path& path, bool on, std::string* why) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *why = std::string("open: ") + std::strerror(errno);
        return false;
    }
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!done) *why = std::string("the file system or this user cannot make a file immutable: ") + std::strerror(errno);
    close(fd);
    return done;
}

}  // namespace

std::string hold_against_rename(const std::filesystem::path& path, rename_hold* hold) {
    std::string why;
    if (!set_immutable(path, true, &why)) return why;
    hold->path = path;
    hold->handle = 1;
    return "";
}

void release_rename_hold(rename_hold* hold) {
    if (hold->handle < 0) return;
    std::string ignored;
    set_immutable(hold->path, false, &ignored);
    hold->handle = -1;
}
