#include "ipc_address.h"

#include <filesystem>

#include "libzembase.h"
#include "platform.h"

std::string ipc_normalised_path(const std::string& path) {
    if (path.empty()) return path;
    std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    // "a/b/" and "a/b" are one folder; the root itself ("/", "C:\") keeps
    // its separator.
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal.string();
}

std::string ipc_default_agent_root() {
    // "@" alone resolves to the agent root by the base library's own rule,
    // so the endpoint sits where the module's log and settings are looked
    // for.
    char root[4096];
    if (dirutils_path_transform("@", root, sizeof root) != 0) return {};
    return root;
}

std::string ipc_default_endpoint_address() {
    const std::string configured = ipc_getenv(IPC_ENDPOINT_SETTING);
    if (!configured.empty()) return configured;
    const std::string root = ipc_default_agent_root();
    return root.empty() ? std::string{} : ipc_endpoint_address_for_root(root);
}
