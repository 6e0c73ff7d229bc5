/*
 * Asks the kernel, through the /proc link to the running executable, for its full path and keeps
 * what stands before the last slash.
 */
#include <unistd.h>

#include "program_folder.h"

std::string program_folder() {
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    const std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}
