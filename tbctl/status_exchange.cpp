#include "status_exchange.h"

#include "plugin_texts.h"
#include "wire_request.h"

control_outcome status_exchange(const std::string& address, int timeout_ms, reply_answer* answer,
                                std::string* detail) {
    return control_exchange(address, control_status_line(PLUGIN_HANDLER_NAME), timeout_ms, answer, detail);
}
