// Changes to this process's environment, as the tests and benchmarks make
// them before they start what reads it.
#ifndef TEST_SUPPORT_PROCESS_ENVIRONMENT_H
#define TEST_SUPPORT_PROCESS_ENVIRONMENT_H

#include <filesystem>
#include <string>

// Sets an environment setting for this process, the libraries it loaded and
// its children.
void set_environment(const char* name, const std::string& value);

// An IPC endpoint address that no agent root derives, unique to this
// process: for a second agent on a root, which must get past its IPC
// registration to meet the first's other services (ZEM_IPC_ENDPOINT). On
// POSIX a socket in `folder`, which takes it away with it.
std::string private_ipc_endpoint(const std::filesystem::path& folder);

#endif
