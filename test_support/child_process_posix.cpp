#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "child_process.h"

int64_t ended_child_id() {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) _exit(0);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // Ids are handed out in turn, so this one comes back only after all the
    // others have been used.
    return static_cast<int64_t>(child);
}
