// This process and others on Linux: /proc, signal 0 and gettid.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "os_process.h"
#include "text_integer.h"

namespace {

// The fields of /proc/<pid>/stat after the command name, the state first:
// the name in parentheses may hold blanks and parentheses itself, so the
// fields follow the last ")".
bool stat_fields(int64_t pid, std::vector<std::string>* fields) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(text.substr(close + 1));
    fields->clear();
    for (std::string field; rest >> field;) fields->push_back(field);
    return !fields->empty();
}

// A process that has ended but whose parent has not yet collected it still
// answers signal 0; /proc tells it apart by its state "Z".
bool is_zombie(int64_t pid) {
    std::vector<std::string> fields;
    return stat_fields(pid, &fields) && fields[0] == "Z";
}

}  // namespace

std::string environment_setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string program_folder() {
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    const std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

int64_t own_process_id() { return static_cast<int64_t>(getpid()); }

uint64_t this_thread_id() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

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

bool process_start_time(int64_t pid, int64_t* started) {
    if (pid <= 0 || pid > INT_MAX) return false;
    // Field 22 of the file, the 20th after the name.
    constexpr size_t STARTTIME = 22 - 3;
    std::vector<std::string> fields;
    if (!stat_fields(pid, &fields) || fields.size() <= STARTTIME) return false;
    return canonical_int64(fields[STARTTIME], false, started);
}
