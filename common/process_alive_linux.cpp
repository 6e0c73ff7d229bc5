#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <string>

#include "process_alive.h"

namespace {

// A process that has ended but whose parent has not yet collected it still
// answers signal 0; /proc tells it apart by its state "Z".
bool is_zombie(int64_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // The command name in parentheses may hold blanks and parentheses itself:
    // the state follows the last ")".
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

process_state process_state_of(int64_t pid) {
    // 0 and negative ids name process groups to kill(), never one process.
    if (pid <= 0 || pid > INT_MAX) return process_state::unknown;
    if (kill(static_cast<pid_t>(pid), 0) != 0) {
        if (errno == ESRCH) return process_state::ended;
        // Someone else's process: it exists, only not ours to signal.
        if (errno == EPERM) return process_state::running;
        return process_state::unknown;
    }
    return is_zombie(pid) ? process_state::ended : process_state::running;
}

int64_t own_process_id() { return static_cast<int64_t>(getpid()); }
