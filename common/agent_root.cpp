#include "agent_root.h"

#include <cstring>

#include "os_process.h"

std::string agent_root() {
    const std::string configured = environment_setting(AGENT_ROOT_SETTING);
    return configured.empty() ? program_folder() : configured;
}

std::string agent_path_of(const std::string& root, const char* path_template) {
    return path_template[0] == '@' ? root + (path_template + 1) : std::string(path_template);
}

int agent_path_resolve(const std::string& root, const char* path_template, char* out, size_t size) {
    if (!out || size == 0) return -1;
    out[0] = '\0';
    if (!path_template) return -1;
    const std::string resolved = agent_path_of(root, path_template);
    // The terminator needs a byte too: a path of 7 characters fits a size of 8, not 7.
    if (resolved.size() >= size) return -1;
    std::memcpy(out, resolved.c_str(), resolved.size() + 1);
    return 0;
}
