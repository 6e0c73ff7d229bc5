#include <unistd.h>

#include <cstdlib>

#include "process_environment.h"

void set_environment(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

std::string private_ipc_endpoint(const std::filesystem::path& folder) {
    return (folder / ("endpoint-" + std::to_string(getpid()) + ".sock")).string();
}
