#include <cstring>
#include <string>

#include "libzembase.h"
#include "platform.h"

namespace {

// Points "@" somewhere else than the executable's folder, for tests and the
// dev host.
constexpr const char* AGENT_ROOT_SETTING = "ZEM_AGENT_ROOT";

std::string agent_root() {
    const std::string configured = platform_getenv(AGENT_ROOT_SETTING);
    return configured.empty() ? platform_executable_dir() : configured;
}

}  // namespace

extern "C" int dirutils_path_transform(const char* path_template, char* out, size_t size) {
    if (!out || size == 0) return -1;
    out[0] = '\0';
    if (!path_template) return -1;

    const std::string resolved = path_template[0] == '@'
                                     ? agent_root() + (path_template + 1)
                                     : std::string(path_template);
    // A cut path would name some other file: give none instead.
    if (resolved.size() >= size) return -1;
    std::memcpy(out, resolved.c_str(), resolved.size() + 1);
    return 0;
}
