#include "agent_path.h"
#include "agent_root.h"
#include "libzembase.h"

extern "C" int dirutils_path_transform(const char* path_template, char* out, size_t size) {
    try {
        return agent_path_resolve(agent_root(), path_template, out, size);
    } catch (...) {
        // Out of memory: no path rather than a cut one.
        if (out && size > 0) out[0] = '\0';
        return -1;
    }
}
