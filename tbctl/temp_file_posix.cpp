// Made with mkstemp in TMPDIR (else /tmp) and unlinked at once.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "temp_file.h"

std::FILE* temp_file_create(std::string* problem) {
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/tbctl-replay-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        *problem = "cannot make a temporary file in " + pattern.substr(0, pattern.rfind('/')) + ": " + std::strerror(errno);
        return nullptr;
    }
    unlink(name.data());
    std::FILE* file = fdopen(fd, "w+b");
    if (!file) {
        *problem = std::string("cannot use a temporary file: ") + std::strerror(errno);
        close(fd);
    }
    return file;
}
