// On Windows the endpoint is a named pipe, whose name space is the whole
// machine's: the name carries a hash of the agent root, so that two agents
// installed in different folders never meet on one pipe.
#include <cstdint>
#include <cstdio>

#include "os_path.h"
#include "wire_address.h"

namespace {

constexpr const char* PIPE_PREFIX = "\\\\.\\pipe\\zem_ipc-";

uint64_t fnv1a(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace

std::string ipc_endpoint_address_for_root(const std::string& agent_root) {
    if (agent_root.empty()) return {};
    // Windows does not tell "C:\Agent\bin" from "c:/agent/bin/": all name
    // one pipe.
    std::string root = path_normalised(agent_root);
    for (char& c : root) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '/') c = '\\';
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(root)));
    return PIPE_PREFIX + std::string(hex);
}
