#include "checked_file.h"

#include <cerrno>
#include <cstring>

int checked_open_path(const std::string& path, checked_use use, unsigned mode, intptr_t* file,
                      std::string* error) {
    std::string folder_path;
    std::string name;
    agent_folder_split(path, &folder_path, &name);
    agent_folder folder;
    // The caller takes 0 for success, so a refused folder must not return it even if errno is 0.
    if (!agent_folder_open(folder_path, &folder, error)) return errno != 0 ? errno : EPERM;
    const int failure = checked_open_in(folder, name, use, mode, file);
    agent_folder_close(&folder);
    if (failure != 0) *error = checked_file_problem(failure, 0);
    return failure;
}

std::string checked_file_problem(int error, size_t limit) {
    switch (error) {
    case ELOOP: return "it is a symbolic link";
    case EISDIR: return "it is a folder";
    case EINVAL: return "it is not a regular file";
    case EFBIG: return "it holds more than " + std::to_string(limit) + " bytes";
    default: return std::strerror(error);
    }
}
