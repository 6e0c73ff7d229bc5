#include <windows.h>

#include <cstdlib>

#include "process_environment.h"

void set_environment(const char* name, const std::string& value) {
    // Both the C runtime's copy and the process block, which the agent's
    // libraries and the children read.
    _putenv_s(name, value.c_str());
    SetEnvironmentVariableA(name, value.c_str());
}

std::string private_ipc_endpoint(const std::filesystem::path&) { return "\\\\.\\pipe\\tb_endpoint_" + std::to_string(GetCurrentProcessId()); }
