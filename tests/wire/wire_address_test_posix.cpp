// Where the endpoint is found for an agent root: the rule the registry and
// every client share, so that they meet without being told more.
#include <gtest/gtest.h>

#include <string>

#include "wire_address.h"

namespace {

struct root_case {
    const char* name;
    const char* root;
    const char* address;
};

void PrintTo(const root_case& c, std::ostream* out) { *out << c.name; }

class ipc_address_for_root : public ::testing::TestWithParam<root_case> {};

TEST_P(ipc_address_for_root, is_the_socket_beside_the_log_folder) {
    EXPECT_EQ(ipc_endpoint_address_for_root(GetParam().root), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(
    roots, ipc_address_for_root,
    ::testing::Values(root_case{"install", "/opt/agent/bin", "/opt/agent/var/run/ipc.sock"},
                      root_case{"trailing_slash", "/opt/agent/bin/", "/opt/agent/var/run/ipc.sock"},
                      root_case{"dot_folders", "/opt/./agent/bin/.", "/opt/agent/var/run/ipc.sock"},
                      root_case{"dot_dot_inside", "/opt/other/../agent/bin", "/opt/agent/var/run/ipc.sock"},
                      root_case{"doubled_slashes", "/opt//agent///bin", "/opt/agent/var/run/ipc.sock"},
                      root_case{"file_system_root", "/", "/var/run/ipc.sock"},
                      root_case{"relative", "build/bin", "build/var/run/ipc.sock"},
                      root_case{"no_root", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
