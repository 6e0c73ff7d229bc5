// The liveness registry: each module registered by a process is a record of
// the registry's file under the agent root, which the process rewrites whole
// on every registration and update. Records of other processes are carried
// over as the file holds them.
//
// update_module_time updates every module this process has registered: the
// modules of one process live and die together, so one heartbeat speaks for
// all of them.
//
// Two processes that rewrite the file at the same moment can each miss the
// other's change; every rewrite puts all of the writer's own records back,
// so a record lost that way returns with its process's next beat.
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "agent_folder.h"
#include "agent_liveness_file.h"
#include "agent_path.h"
#include "libzembase.h"
#include "os_clock.h"
#include "os_path.h"
#include "os_process.h"
#include "platform.h"
#include "text_name.h"

namespace {

constexpr size_t PATH_CAPACITY = 4096;

std::mutex registry_mutex;
// The modules of this process, with their budgets, in registration order.
// Never destroyed: a heartbeat may still run while the process exits.
std::vector<liveness_record>& own_modules = *new std::vector<liveness_record>;

// This process's start time, by which a reader tells it from a later
// process given the same id; none when the system will not say.
int64_t own_start_time() {
    int64_t started = LIVENESS_NO_START_TIME;
    return process_start_time(platform_process_id(), &started) ? started : LIVENESS_NO_START_TIME;
}

// Logs why the registry cannot be written; -1 with errno as it was.
int refuse(int line, const std::string& why) {
    const int failure = errno;
    error_output(0, "liveness.cpp", line, "%s", why.c_str());
    errno = failure;
    return -1;
}

// Puts this process's modules, stamped `now_ms`, into the file, keeping
// every other record. 0, or -1 with errno set by the failing call.
int write_own_modules(int64_t now_ms) {
    char path[PATH_CAPACITY];
    if (dirutils_path_transform(LIVENESS_REGISTRY_TEMPLATE, path, sizeof path) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::string error;
    // The folder is judged first, so that a message names what is wrong
    // with it rather than the read that fails inside it.
    std::string folder_path;
    std::string name;
    path_split(path, &folder_path, &name);
    agent_folder folder;
    if (!agent_folder_open(folder_path, &folder, &error)) {
        return refuse(__LINE__, "cannot write " + std::string(path) + ": " + error);
    }
    agent_folder_close(&folder);

    std::vector<liveness_record> records;
    if (!liveness_read(path, &records, &error)) {
        if (errno != EILSEQ) return refuse(__LINE__, error);
        // A damaged file must not silence every module for good: it is
        // replaced, and each process puts its records back at its next beat.
        error_output(0, "liveness.cpp", __LINE__, "%s; rewriting it", error.c_str());
        records.clear();
    }
    for (liveness_record& own : own_modules) {
        own.last_update_ms = now_ms;
        bool found = false;
        for (liveness_record& record : records) {
            if (record.name == own.name) {
                record = own;
                found = true;
            }
        }
        if (!found) records.push_back(own);
    }
    return liveness_write(path, records, &error) ? 0 : refuse(__LINE__, error);
}

}  // namespace

extern "C" int reg_module(const char* name, int timeout_s) {
    if (!name || !text_is_name(name) || timeout_s < 1) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> lock(registry_mutex);
    try {
        const std::vector<liveness_record> before = own_modules;
        bool found = false;
        for (liveness_record& own : own_modules) {
            if (own.name == name) {
                own.timeout_s = timeout_s;
                found = true;
            }
        }
        if (!found) own_modules.push_back({name, timeout_s, 0, platform_process_id(), own_start_time()});
        // A registration counts as the module's first sign of life.
        if (write_own_modules(wall_clock_ms()) != 0) {
            const int error = errno;
            own_modules = before;
            errno = error;
            return -1;
        }
        return 0;
    } catch (...) {
        // Out of memory; the list may hold the new module, which then
        // beats with the others, as a registration retried would.
        errno = ENOMEM;
        return -1;
    }
}

extern "C" int update_module_time(void) {
    std::lock_guard<std::mutex> lock(registry_mutex);
    if (own_modules.empty()) {
        errno = ENOENT;
        return -1;
    }
    try {
        return write_own_modules(wall_clock_ms());
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}
