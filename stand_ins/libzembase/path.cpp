#include <cstring>
#include <string>

#include "agent_root.h"
#include "libzembase.h"

extern "C" int dirutils_path_transform(const char* path_template, char* out, size_t size) {
    if (!out || size == 0) return -1;
    out[0] = '\0';
    if (!path_template) return -1;

    try {
        const std::string resolved = path_template[0] == '@'
                                         ? agent_root() + (path_template + 1)
                                         : std::string(path_template);
        // A cut path would name some other file: give none instead.
        if (resolved.size() >= size) return -1;
        std::memcpy(out, resolved.c_str(), resolved.size() + 1);
        return 0;
    } catch (...) {
        return -1;  // out of memory: no path rather than a cut one
    }
}
