#include "wire_address.h"

#include "agent_root.h"
#include "os_process.h"

std::string ipc_default_endpoint_address() {
    const std::string configured = environment_setting(IPC_ENDPOINT_SETTING);
    if (!configured.empty()) return configured;
    const std::string root = agent_root();
    return root.empty() ? std::string{} : ipc_endpoint_address_for_root(root);
}
