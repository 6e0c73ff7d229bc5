// The ini service: the agent's ini syntax is common's (ini_text.h), which
// tbctl reads settings files by as well.
#include "ini_text.h"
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
    // file past the bound), is one the caller cannot load.
    try {
        ini_text* text = nullptr;
        return ini_text_load(path, &text) == 0 ? handle_of(text) : nullptr;
    } catch (...) {
        return nullptr;  // no memory for the path's copy
    }
}

extern "C" const char* ini_file_get(const ini_file* ini, const char* section, const char* key) {
    return ini_text_value(text_of(ini), section, key);
}

extern "C" void ini_file_free(ini_file* ini) { ini_text_free(text_of(ini)); }
