// The keepalive resource: a lock file under the agent root that the agent's
// watchdog can test from outside the process. While a process holds it, no
// other process can load it; it names the holder's pid.
#include <cerrno>
#include <mutex>
#include <string>

#include "libzembase.h"
#include "platform.h"

namespace {

constexpr const char* KEEPALIVE_TEMPLATE = "@/../var/run/token_bucket.keepalive";
constexpr size_t PATH_CAPACITY = 4096;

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
    platform_make_parent_dirs(path);
    const int error = platform_hold_file(path, std::to_string(platform_process_id()) + "\n",
                                         &keepalive_hold);
    if (error != 0) {
        errno = error;
        return -1;
    }
    keepalive_held = true;
    return 0;
}

extern "C" void unload_keepalive_resource(void) {
    std::lock_guard<std::mutex> lock(keepalive_mutex);
    if (!keepalive_held) return;
    // The file stays: a process that loads it next opens the same file, and
    // removing it could race with that process taking its lock.
    platform_release_file(keepalive_hold);
    keepalive_held = false;
}
