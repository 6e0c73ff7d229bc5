// On POSIX the endpoint is a Unix socket beside the agent's other run-time
// files.
#include <filesystem>

#include "endpoint_address.h"

std::string ipc_endpoint_address_for_root(const std::string& agent_root) {
    if (agent_root.empty()) return {};
    return ipc_normalised_path((std::filesystem::path(agent_root) / ".." / "var" / "run" / "ipc.sock").string());
}
