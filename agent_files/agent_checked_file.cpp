#include "agent_checked_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent_checked_file_platform.h"
#include "os_path.h"

namespace {

// 96 bits: no one guesses the next name.
constexpr size_t SUFFIX_BYTES = 12;

// 0, or the errno of the system's source of randomness.
int unguessable_suffix(std::string* suffix) {
    unsigned char bytes[SUFFIX_BYTES];
    if (const int error = checked_platform_random(bytes, sizeof bytes); error != 0) return error;
    suffix->clear();
    for (unsigned char byte : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        *suffix += hex;
    }
    return 0;
}

}  // namespace

int checked_create_unique(const agent_folder& folder, const std::string& prefix, unsigned mode,
                          intptr_t* file, std::string* name) {
    for (int attempt = 0; attempt < CHECKED_CREATE_ATTEMPTS; ++attempt) {
        std::string suffix;
        if (const int error = unguessable_suffix(&suffix); error != 0) return error;
        const std::string candidate = prefix + suffix;
        const int error = checked_platform_create_new(folder, candidate, mode, file);
        if (error == EEXIST) continue;
        if (error == 0) *name = candidate;
        return error;
    }
    return EEXIST;
}

int checked_read(const std::string& path, size_t limit, std::string* text, std::string* problem) {
    text->clear();
    std::string folder_path;
    std::string name;
    path_split(path, &folder_path, &name);
    agent_folder folder;
    if (!agent_folder_open_to_read(folder_path, &folder, problem)) return errno != 0 ? errno : EPERM;
    intptr_t file = CHECKED_NO_FILE;
    const int error = checked_open_to_read_in(folder, name, &file, problem);
    agent_folder_close(&folder);
    if (error != 0) return error;
    int failure = 0;
    char buffer[16384];
    for (;;) {
        const long got = checked_platform_read(file, buffer, sizeof buffer);
        if (got < 0) failure = static_cast<int>(-got);
        if (got <= 0) break;
        if (text->size() + static_cast<size_t>(got) > limit) {
            failure = EFBIG;
            break;
        }
        text->append(buffer, static_cast<size_t>(got));
    }
    checked_close(file);
    if (failure != 0) {
        text->clear();
        *problem = checked_file_problem(failure, limit);
    }
    return failure;
}

int checked_open_path(const std::string& path, checked_use use, unsigned mode, intptr_t* file,
                      std::string* error) {
    std::string folder_path;
    std::string name;
    path_split(path, &folder_path, &name);
    agent_folder folder;
    if (!agent_folder_open(folder_path, &folder, error)) return errno != 0 ? errno : EPERM;
    const int failure = checked_open_in(folder, name, use, mode, file);
    agent_folder_close(&folder);
    if (failure != 0) *error = checked_file_problem(failure, 0);
    return failure;
}

bool checked_refusal(int error) {
    return error == ELOOP || error == EISDIR || error == EINVAL || error == EFBIG || error == EPERM ||
           error == ENOTDIR;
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
