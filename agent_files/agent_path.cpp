#include "agent_path.h"

#include <cstring>

#include "plugin_texts.h"

std::string agent_path_of(const std::string& root, const char* path_template) {
    return path_template[0] == '@' ? root + (path_template + 1) : std::string(path_template);
}

int agent_path_resolve(const std::string& root, const char* path_template, char* out, size_t size) {
    if (!out || size == 0) return -1;
    out[0] = '\0';
    if (!path_template) return -1;
    const std::string resolved = agent_path_of(root, path_template);
    if (resolved.size() >= size) return -1;
    std::memcpy(out, resolved.c_str(), resolved.size() + 1);
    return 0;
}

std::string module_log_path_for_root(const std::string& agent_root) {
    return agent_path_of(agent_root, PLUGIN_LOG_PATH_TEMPLATE) + LOG_FILE_SUFFIX;
}

std::string log_file_at(const std::string& path, int place) {
    return place == 0 ? path : path + "." + std::to_string(place);
}

std::string liveness_registry_path_for_root(const std::string& agent_root) {
    return agent_path_of(agent_root, LIVENESS_REGISTRY_TEMPLATE);
}
