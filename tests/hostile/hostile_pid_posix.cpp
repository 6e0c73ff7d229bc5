#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "hostile_pid.h"
#include "libzembase.h"

namespace {

constexpr uid_t NOBODY = 65534;
// What the namespace's own processes tell their parent of the setting up.
constexpr int CANNOT_UNSHARE = 200;
constexpr int CANNOT_MOUNT_PROC = 201;
constexpr const char* NEXT_PID_SETTING = "/proc/sys/kernel/ns_last_pid";
// An agent lives longer than one tick of the clock that times the start of
// processes (10 ms): a process given its id later starts later.
constexpr useconds_t AGENT_LIFE_US = 50 * 1000;

[[noreturn]] void wait_for_the_end() {
    for (;;) pause();
}

int exit_status_of(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string in_a_pid_namespace_of_its_own(const std::function<int()>& scenario, int* result) {
    if (geteuid() != 0) return "a pid namespace of its own needs root";
    const pid_t outer = fork();
    if (outer < 0) return std::string("fork: ") + std::strerror(errno);
    if (outer == 0) {
        // The mounts become this process's own, so that its /proc leaves the
        // machine's be.
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            _exit(CANNOT_UNSHARE);
        }
        const pid_t first = fork();
        if (first < 0) _exit(CANNOT_UNSHARE);
        if (first == 0) {
            if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
                _exit(CANNOT_MOUNT_PROC);
            }
            _exit(scenario());
        }
        _exit(exit_status_of(first));
    }
    const int status = exit_status_of(outer);
    if (status == CANNOT_UNSHARE) return "cannot make a pid and mount namespace here";
    if (status == CANNOT_MOUNT_PROC) return "cannot mount a /proc of the namespace's own";
    *result = status;
    return "";
}

int64_t registered_then_killed() {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t agent = fork();
    if (agent < 0) return -1;
    if (agent == 0) {
        close(ready[0]);
        const char done = reg_module("token_bucket", 180) == 0 ? 'y' : 'n';
        if (write(ready[1], &done, 1) != 1) _exit(1);
        wait_for_the_end();
    }
    close(ready[1]);
    char done = 'n';
    const bool told = read(ready[0], &done, 1) == 1;
    close(ready[0]);
    usleep(AGENT_LIFE_US);
    kill(agent, SIGKILL);
    exit_status_of(agent);
    return told && done == 'y' ? agent : -1;
}

int64_t hold_pid(int64_t pid, bool as_nobody) {
    // Nothing else runs in the namespace: the next id handed out is the one
    // asked for.
    const int setting = open(NEXT_PID_SETTING, O_WRONLY | O_CLOEXEC);
    if (setting < 0) return -1;
    const std::string before = std::to_string(pid - 1);
    const bool set = write(setting, before.data(), before.size()) == static_cast<ssize_t>(before.size());
    close(setting);
    if (!set) return -1;
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) _exit(1);
        wait_for_the_end();
    }
    if (child == pid) return child;
    kill(child, SIGKILL);
    exit_status_of(child);
    return -1;
}
