// The keepalive resource: a lock file under the agent root that the agent's
// watchdog can test from outside the process. While a process holds it, no
// other process can load it; it names the holder's pid.
#include <cerrno>
#include <mutex>
#include <string>

#include "agent_checked_file.h"
#include "libzembase.h"
#include "platform.h"

namespace {

constexpr const char* KEEPALIVE_TEMPLATE = "@/../var/run/token_bucket.keepalive";
constexpr size_t PATH_CAPACITY = 4096;
// The watchdog reads the pid in it; only the agent writes it.
constexpr unsigned KEEPALIVE_FILE_MODE = 0644;

std::mutex keepalive_mutex;
constinit bool keepalive_held = false;
constinit intptr_t keepalive_hold = 0;

}  // namespace

extern "C" int load_keepalive_resource(void) {
    char path[PATH_CAPACITY];
    if (dirutils_path_transform(KEEPALIVE_TEMPLATE, path, sizeof path) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::lock_guard<std::mutex> lock(keepalive_mutex);
    // Held already by this process: a second load is refused as one from
    // another process would be.
    if (keepalive_held) {
        errno = EBUSY;
        return -1;
    }
    try {
        std::string why;
        intptr_t file = CHECKED_NO_FILE;
        int error = checked_open_path(path, checked_use::hold, KEEPALIVE_FILE_MODE, &file, &why);
        if (error != 0) {
            error_output(0, "keepalive.cpp", __LINE__, "cannot open %s: %s", path, why.c_str());
            errno = error;
            return -1;
        }
        error = platform_hold_file(file, std::to_string(platform_process_id()) + "\n");
        if (error != 0) {
            checked_close(file);  // also lets go of the lock, if it was taken
            errno = error;
            return -1;
        }
        keepalive_hold = file;
        keepalive_held = true;
        return 0;
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

extern "C" void unload_keepalive_resource(void) {
    std::lock_guard<std::mutex> lock(keepalive_mutex);
    if (!keepalive_held) return;
    // The file stays: a process that loads it next opens the same file, and
    // removing it could race with that process taking its lock.
    platform_release_file(keepalive_hold);
    keepalive_held = false;
}
