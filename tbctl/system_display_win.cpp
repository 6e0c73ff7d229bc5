#include "system_display.h"

#include <filesystem>
#include <system_error>

#include "text_printable.h"
#include "os_process.h"

std::string shown_path(const std::string& path) {
    std::string shown = path;
    for (char& c : shown) {
        if (c == '/') c = '\\';
    }
    return shown;
}

std::string printable_path(const std::string& path) {
    const std::string shown = shown_path(path);
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t end = shown.find('\\', start);
        out += printable_text(std::string_view(shown).substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return out;
        out += '\\';
        start = end + 1;
    }
}

const char* agent_start_hint_in(const std::string& folder) {
    std::error_code error;
    const std::filesystem::path dev_host = std::filesystem::u8path(folder) / "dev_host.exe";
    if (!folder.empty() && std::filesystem::is_regular_file(dev_host, error)) {
        return "is the agent, or dev_host.exe beside tbctl.exe, running? (see --root)";
    }
    return "is the agent running? (see --root, or ZEM_AGENT_ROOT, for the agent's bin folder)";
}

const char* agent_start_hint() { return agent_start_hint_in(program_folder()); }
