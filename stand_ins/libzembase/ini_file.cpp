// The ini service: the agent's ini syntax is agent_files/' (agent_ini_text.h),
// which tbctl reads settings files by as well.
#include <cstdio>
#include <string>

#include "agent_ini_text.h"
#include "libzembase.h"

namespace {

// The service's handle is the parsed document itself.
ini_file* handle_of(ini_text* text) { return reinterpret_cast<ini_file*>(text); }
ini_text* text_of(ini_file* ini) { return reinterpret_cast<ini_text*>(ini); }
const ini_text* text_of(const ini_file* ini) { return reinterpret_cast<const ini_text*>(ini); }

}  // namespace

extern "C" ini_file* ini_file_load(const char* path) {
    if (!path) return nullptr;
    // A file that cannot be read, or is refused (a link, a FIFO, a device, a
    // file past the bound, one that another user may have written or that
    // lies in such a folder), is one the caller cannot load. A refusal is
    // said here, since the caller only learns that there is no file.
    try {
        ini_text* text = nullptr;
        std::string refusal;
        if (ini_text_load(path, &text, &refusal) == 0) return handle_of(text);
        if (!refusal.empty()) {
            const std::string said = "ini_file_load: cannot load " + std::string(path) + ": " + refusal + "\n";
            std::fwrite(said.data(), 1, said.size(), stderr);
            std::fflush(stderr);
        }
        return nullptr;
    } catch (...) {
        return nullptr;  // no memory for the path's copy
    }
}

extern "C" const char* ini_file_get(const ini_file* ini, const char* section, const char* key) {
    return ini_text_value(text_of(ini), section, key);
}

extern "C" void ini_file_free(ini_file* ini) { ini_text_free(text_of(ini)); }
