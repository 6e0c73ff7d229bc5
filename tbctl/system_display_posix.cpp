#include "system_display.h"

#include <filesystem>
#include <system_error>

#include "text_printable.h"
#include "os_process.h"

std::string shown_path(const std::string& path) { return path; }

std::string printable_path(const std::string& path) { return printable_text(path); }

const char* agent_start_hint_in(const std::string& folder) {
    std::error_code error;
    if (!folder.empty() && std::filesystem::is_regular_file(std::filesystem::path(folder) / "dev_host", error)) {
        return "is the agent or the dev host running? (start the dev host with scripts/run-dev-host, or see --root)";
    }
    return "is the agent running? (see --root, or ZEM_AGENT_ROOT, for the agent's bin folder)";
}

const char* agent_start_hint() { return agent_start_hint_in(program_folder()); }
