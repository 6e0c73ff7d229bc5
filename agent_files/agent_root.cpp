#include "agent_root.h"

#include "os_process.h"

std::string agent_root() {
    const std::string configured = environment_setting(AGENT_ROOT_SETTING);
    return configured.empty() ? program_folder() : configured;
}
