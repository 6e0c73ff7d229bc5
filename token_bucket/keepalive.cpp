#include "keepalive.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "cl_ev.h"
#include "libzembase.h"
#include "tb_log.h"
#include "plugin_texts.h"

namespace {

// The registry's silence budget for the module: six missed heartbeats.
constexpr int LIVENESS_TIMEOUT_S = 180;
constexpr uint32_t HEARTBEAT_MS = 30000;

}  // namespace

extern "C" int token_bucket_keepalive_init(void) {
    // errno is taken right after each failed call, before anything else can
    // change it.
    if (load_keepalive_resource() != 0) {
        const int error = errno;
        TB_LOG(LOG_LEVEL_FAILURE, PLUGIN_LOG_KEEPALIVE_FAILED, std::strerror(error));
        return -1;
    }
    if (reg_module(PLUGIN_LIVENESS_NAME, LIVENESS_TIMEOUT_S) != 0) {
        const int error = errno;
        // Log readers match this text as it has always been written.
        TB_LOG(LOG_LEVEL_FAILURE, PLUGIN_LOG_LIVENESS_FAILED, std::strerror(error));
        return -1;
    }
    module_time_update_timer(nullptr);
    return 0;
}

extern "C" void module_time_update_timer(void*) {
    // The update comes first, so a beat whose re-arming fails still counts.
    update_module_time();
    if (cl_timer_start(HEARTBEAT_MS, module_time_update_timer, nullptr) == nullptr) {
        TB_LOG(LOG_LEVEL_FAILURE, "reg update timer failed");
    }
}
