/*
 * Chooses the endpoint's address, a configured one before one derived from the agent root, and
 * tidies paths by their text alone.
 */
#include "endpoint_address.h"

#include <filesystem>

#include "agent_root.h"
#include "environment.h"

std::string ipc_normalised_path(const std::string& path) {
    if (path.empty()) return path;
    std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    // "a/b/" and "a/b" are one folder; the root itself ("/", "C:\") keeps
    // its separator.
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal.string();
}

std::string ipc_default_endpoint_address() {
    const std::string configured = environment_setting(IPC_ENDPOINT_SETTING);
    // Returned as it was set, without normalising.
    if (!configured.empty()) return configured;
    const std::string root = agent_root();
    // With no root the address is empty, which ipc_connect_local refuses.
    return root.empty() ? std::string{} : ipc_endpoint_address_for_root(root);
}
