/*
 * Finds the running program's directory through /proc and reads environment variables, giving an
 * empty string where there is nothing to give.
 */
#include <unistd.h>

#include <cstdlib>

#include "tbctl_platform.h"

std::string tbctl_program_dir() {
    char buffer[4096];
    // readlink writes no terminator, so the length it returns is what bounds the string.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    const std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

std::string tbctl_getenv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}
