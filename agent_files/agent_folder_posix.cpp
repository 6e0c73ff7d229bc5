// The folder rule on POSIX: from the agent root down, each folder is opened
// relative to the one above it without following a symbolic link, and
// judged by fstat on the descriptor the walk goes on from. Every system
// call goes through the seam's table (os_file_calls.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent_folder.h"
#include "os_file_calls_posix.h"
#include "os_posix.h"

namespace {

constexpr mode_t OTHERS_WRITE = S_IWGRP | S_IWOTH;
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// A folder on the way is only passed through: as with a path, the right to
// search it is enough, not the right to read it.
constexpr int PASSAGE_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;

enum class walker { agent, reader };

bool refuse(std::string* error, int code, const std::string& text) {
    *error = text;
    errno = code;
    return false;
}

// Why `status` of the folder `shown` may not be used; empty when it may.
// The agent's own folder must be the agent's user's (a reader's or root's),
// writable by its owner alone; a folder on the way may be root's too, and
// open to others when its sticky bit keeps them from replacing what is
// not theirs.
std::string fault_of(const struct stat& status, const std::string& shown, bool last, walker who) {
    const uid_t me = geteuid();
    const bool own_only = last && who == walker::agent;
    if (status.st_uid != me && (own_only || status.st_uid != 0)) {
        if (own_only) return shown + " is owned by " + uid_text(status.st_uid) + ", not by the agent's user (" + uid_text(me) + ")";
        return shown + " is owned by " + uid_text(status.st_uid) + ", neither this user (" + uid_text(me) +
               ") nor root" + (last ? "" : ": that user may replace what it holds");
    }
    if ((status.st_mode & OTHERS_WRITE) == 0) return "";
    if (last) return shown + " has mode " + mode_text(status.st_mode) + ": users other than its owner may write in it";
    if ((status.st_mode & S_ISVTX) != 0) return "";
    return shown + " has mode " + mode_text(status.st_mode) +
           " without the sticky bit: users other than its owner may replace what it holds";
}

bool judge(int fd, const std::string& shown, bool last, walker who, std::string* error) {
    struct stat status{};
    if (os_file_calls.fstat(fd, &status) != 0) return refuse(error, errno, "cannot read " + shown + ": " + std::strerror(errno));
    if (S_ISLNK(status.st_mode)) return refuse(error, ELOOP, shown + " is a symbolic link");
    if (!S_ISDIR(status.st_mode)) return refuse(error, ENOTDIR, shown + " is not a folder");
    const std::string fault = fault_of(status, shown, last, who);
    return fault.empty() || refuse(error, EPERM, fault);
}

// Makes the folder `path` and those above it that are missing, each with
// `mode` whatever the umask: the start of the walk, when the agent's root
// is not there yet.
void make_start(const std::string& path) {
    size_t slash = path.find('/', 1);
    for (;;) {
        const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        if (os_file_calls.mkdir(prefix.c_str(), AGENT_PASSAGE_MODE) == 0) {
            const int fd = os_file_calls.open(prefix.c_str(), FOLDER_FLAGS | O_NOFOLLOW, 0);
            if (fd >= 0) {
                os_file_calls.fchmod(fd, AGENT_PASSAGE_MODE);
                os_file_calls.close(fd);
            }
        }
        if (slash == std::string::npos) return;
        slash = path.find('/', slash + 1);
    }
}

// The folder `name` in the folder `parent_fd`, opened as itself, made with
// `mode` when missing and the walker makes folders; the agent's folder
// itself for reading, one on the way only to pass. -1 with *error set.
int open_below(int parent_fd, const std::string& name, const std::string& shown, mode_t mode, bool last,
               walker who, std::string* error) {
    int fd = os_file_calls.openat(parent_fd, name.c_str(), (last ? FOLDER_FLAGS : PASSAGE_FLAGS) | O_NOFOLLOW, 0);
    if (fd < 0 && errno == ENOENT && who == walker::agent) {
        // Made here, the mode is set on the descriptor after opening it:
        // mkdir's mode passes through the umask.
        const bool made = os_file_calls.mkdirat(parent_fd, name.c_str(), mode) == 0;
        if (!made && errno != EEXIST) {
            refuse(error, errno, "cannot make " + shown + ": " + std::strerror(errno));
            return -1;
        }
        fd = os_file_calls.openat(parent_fd, name.c_str(), FOLDER_FLAGS | O_NOFOLLOW, 0);
        if (fd >= 0 && made) os_file_calls.fchmod(fd, mode);
    }
    if (fd >= 0) return fd;
    const int open_error = errno;
    struct stat status{};
    const bool listed = os_file_calls.fstatat(parent_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (listed && S_ISLNK(status.st_mode)) refuse(error, ELOOP, shown + " is a symbolic link");
    else if (listed && !S_ISDIR(status.st_mode)) refuse(error, ENOTDIR, shown + " is not a folder");
    else if (open_error == ENOENT) refuse(error, ENOENT, "there is no " + shown);
    else refuse(error, open_error, "cannot open " + shown + ": " + std::strerror(open_error));
    return -1;
}

bool walk(const std::string& path, walker who, agent_folder* out, std::string* error) {
    std::string start;
    std::vector<std::string> below;
    agent_folder_walk_plan(path, &start, &below);
    // An agent folder is one of its own below the root; a reader may be
    // asked for a file right in the folder it starts from.
    if (below.empty() && who == walker::agent) return refuse(error, EINVAL, "the folder " + path + " has no name of its own");

    if (who == walker::agent) make_start(start);
    int fd = os_file_calls.open(start.c_str(), below.empty() ? FOLDER_FLAGS : PASSAGE_FLAGS, 0);
    if (fd < 0) {
        const int open_error = errno;
        if (open_error == ENOENT) return refuse(error, ENOENT, "there is no folder " + start);
        return refuse(error, open_error, "cannot open the folder " + start + ": " + std::strerror(open_error));
    }
    std::string shown = start == "/" ? "" : start;
    if (!judge(fd, "the folder " + (shown.empty() ? std::string("/") : shown), below.empty(), who, error)) {
        const int refused = errno;
        os_file_calls.close(fd);
        errno = refused;
        return false;
    }
    for (size_t i = 0; i < below.size(); ++i) {
        const bool last = i + 1 == below.size();
        shown += "/" + below[i];
        const std::string folder = "the folder " + shown;
        const int next =
            open_below(fd, below[i], folder, last ? AGENT_FOLDER_MODE : AGENT_PASSAGE_MODE, last, who, error);
        const int failure = errno;
        os_file_calls.close(fd);
        if (next < 0) {
            errno = failure;
            return false;
        }
        fd = next;
        if (!judge(fd, folder, last, who, error)) {
            const int refused = errno;
            os_file_calls.close(fd);
            errno = refused;
            return false;
        }
    }
    out->handle = fd;
    out->path = path;
    return true;
}

}  // namespace

bool agent_folder_open(const std::string& path, agent_folder* out, std::string* error) {
    return walk(path, walker::agent, out, error);
}

bool agent_folder_open_to_read(const std::string& path, agent_folder* out, std::string* error) {
    return walk(path, walker::reader, out, error);
}

void agent_folder_close(agent_folder* folder) {
    if (folder->handle != AGENT_NO_FOLDER) os_file_calls.close(static_cast<int>(folder->handle));
    folder->handle = AGENT_NO_FOLDER;
}
