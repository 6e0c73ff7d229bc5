// On POSIX the endpoint is a Unix socket beside the agent's other run-time
// files.
#include <filesystem>

#include "os_path.h"
#include "wire_address.h"

std::string ipc_endpoint_address_for_root(const std::string& agent_root) {
    if (agent_root.empty()) return {};
    return path_normalised((std::filesystem::path(agent_root) / ".." / "var" / "run" / "ipc.sock").string());
}
