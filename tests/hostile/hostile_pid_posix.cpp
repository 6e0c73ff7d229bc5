#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "hostile_pid.h"
#include "libzembase.h"

namespace {

constexpr uid_t NOBODY = 65534;
// Other processes of a loaded machine may take the id first; each try costs
// a fork.
constexpr int TRIES = 200;
constexpr const char* NEXT_PID_SETTING = "/proc/sys/kernel/ns_last_pid";
constexpr useconds_t AGENT_LIFE_US = 50 * 1000;

[[noreturn]] void wait_for_the_end() {
    for (;;) pause();
}

}  // namespace

int64_t registered_then_killed(const std::string&) {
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
    // An agent lives longer than one tick of the clock that times the
    // start of processes (10 ms): a process given its id later starts later.
    usleep(AGENT_LIFE_US);
    kill(agent, SIGKILL);
    waitpid(agent, nullptr, 0);
    return told && done == 'y' ? agent : -1;
}

std::string hold_pid(int64_t pid, bool as_nobody, pid_holder* holder) {
    if (geteuid() != 0) return "asking the system for a given pid needs root";
    for (int attempt = 0; attempt < TRIES; ++attempt) {
        const int setting = open(NEXT_PID_SETTING, O_WRONLY | O_CLOEXEC);
        if (setting < 0) return std::string("cannot open ") + NEXT_PID_SETTING + ": " + std::strerror(errno);
        const std::string before = std::to_string(pid - 1);
        const bool set = write(setting, before.data(), before.size()) == static_cast<ssize_t>(before.size());
        const int set_error = errno;
        close(setting);
        if (!set) return std::string("cannot write ") + NEXT_PID_SETTING + ": " + std::strerror(set_error);
        const pid_t child = fork();
        if (child < 0) return std::string("fork: ") + std::strerror(errno);
        if (child == 0) {
            if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) _exit(1);
            wait_for_the_end();
        }
        if (child == pid) {
            holder->pid = child;
            return "";
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    return "another process took pid " + std::to_string(pid) + " first, " + std::to_string(TRIES) + " times";
}

void release_pid_holder(pid_holder* holder) {
    if (holder->pid <= 0) return;
    kill(static_cast<pid_t>(holder->pid), SIGKILL);
    waitpid(static_cast<pid_t>(holder->pid), nullptr, 0);
    holder->pid = -1;
}
