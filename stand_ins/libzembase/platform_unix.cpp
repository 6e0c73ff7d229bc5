/*
 * Process, folder and time helpers built on POSIX calls and /proc; an unreadable executable path
 * or an unset variable becomes an empty string.
 */
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "platform.h"

std::string platform_executable_dir() {
    char buffer[4096];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

std::string platform_getenv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void platform_make_parent_dirs(const std::string& path) {
    // Starting at 1 skips a leading slash: "/a/b/c.log" makes "/a", then "/a/b", and leaves the
    // last name alone.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
}

uint64_t platform_thread_id() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

void platform_local_time(std::time_t when, std::tm* out) { localtime_r(&when, out); }
