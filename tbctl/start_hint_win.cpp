#include <filesystem>
#include <system_error>

#include "os_process.h"
#include "start_hint.h"

const char* agent_start_hint_in(const std::string& folder) {
    std::error_code error;
    const std::filesystem::path dev_host = std::filesystem::u8path(folder) / "dev_host.exe";
    if (!folder.empty() && std::filesystem::is_regular_file(dev_host, error)) {
        return "is the agent, or dev_host.exe beside tbctl.exe, running? (see --root)";
    }
    return "is the agent running? (see --root, or ZEM_AGENT_ROOT, for the agent's bin folder)";
}

const char* agent_start_hint() { return agent_start_hint_in(program_folder()); }
