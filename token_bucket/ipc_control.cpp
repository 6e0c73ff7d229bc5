#include "ipc_control.h"

#include "bucket_table.h"
#include "decimal_value.h"
#include "libipc_handler.h"
#include "libzemipc.h"
#include "tb_log.h"
#include "plugin_texts.h"
#include "token_bucket.h"

namespace {

// The handler's name, its commands and replies, the layouts of its run
// status and the records of its queries are read back by the control CLI,
// word for word: they are defined once for both, in plugin_texts.h. What
// stays here is the plug-in's alone.

// Every reply text is sent with this length, as the agent's own modules
// send theirs.
constexpr int32_t REPLY_TEXT_LENGTH = 9;
static_assert(std::string_view(PLUGIN_REPLY_SUCCESS_TEXT).size() == REPLY_TEXT_LENGTH &&
              std::string_view(PLUGIN_REPLY_ERROR_TEXT).size() == REPLY_TEXT_LENGTH);

// The range test lets 2 through as well: the query itself refuses it.
constexpr uint32_t MAX_QUERIED_TYPE = 2;

int reply(void* conn, uint64_t seq, uint32_t req_id, int code) {
    const char* text = code == PLUGIN_REPLY_SUCCESS ? PLUGIN_REPLY_SUCCESS_TEXT : PLUGIN_REPLY_ERROR_TEXT;
    return zem_ipc_response(conn, seq, req_id, code, text, REPLY_TEXT_LENGTH);
}

}  // namespace

int32_t token_bucket_payload_type(const char* payload) {
    // The registry may deliver a command without any payload text: that
    // reads as the empty text, as an empty payload does.
    return decimal_value_32(payload != nullptr ? payload : "");
}

extern "C" int init_ipc_handle(void) {
    ipc_handler_ops ops{};
    ops.status_change = &handle_zem_status_change_default;
    ops.print_status = token_bucket_print_status;
    ops.on_request = token_bucket_ipc_request;
    const int32_t result = reg_ipc_handler(PLUGIN_HANDLER_NAME, &ops);
    if (result != 0) {
        TB_LOG(LOG_LEVEL_FAILURE, PLUGIN_LOG_IPC_FAILED, result);
        return -1;
    }
    return 0;
}

extern "C" void log_curr_token_num(const char* payload) {
    const int32_t type = token_bucket_payload_type(payload);
    if (static_cast<uint32_t>(type) > MAX_QUERIED_TYPE) {
        TB_LOG(PLUGIN_LOG_LEVEL_QUERY, PLUGIN_LOG_TYPE_ERROR, type);
        return;
    }
    const int count = _get_curr_token_num(type);
    if (count < 0) {
        TB_LOG(PLUGIN_LOG_LEVEL_QUERY, PLUGIN_LOG_NO_COUNT);
        return;
    }
    TB_LOG(PLUGIN_LOG_LEVEL_QUERY, PLUGIN_LOG_COUNT, count);
}

extern "C" int token_bucket_ipc_request(void* conn, uint64_t seq, uint32_t req_id, int32_t cmd,
                                        const char* payload) {
    TB_LOG(LOG_LEVEL_INFO, PLUGIN_LOG_REQUEST, cmd);
    if (cmd == PLUGIN_COMMAND_ACK) return reply(conn, seq, req_id, PLUGIN_REPLY_SUCCESS);
    if (cmd == PLUGIN_COMMAND_LOG_TOKEN_NUM) {
        log_curr_token_num(payload);
        return reply(conn, seq, req_id, PLUGIN_REPLY_SUCCESS);
    }
    return reply(conn, seq, req_id, PLUGIN_REPLY_ERROR);
}

extern "C" int token_bucket_print_status(void* conn, uint64_t seq, uint32_t req_id) {
    TB_LOG(LOG_LEVEL_INFO, "print run status");
    // The print is registered before the settings are read and the locks
    // exist, and stays registered when their creation fails: until the
    // table is active its visit hands over no figures and touches no lock.
    token_bucket_visit([](int type, const token_bucket_figures* figures) {
        if (figures == nullptr) {
            status_output(PLUGIN_STATUS_TAG, PLUGIN_STATUS_NOT_ACTIVE, type);
            return;
        }
        // The table holds the bucket's lock across the output, so that the
        // three values are one reading.
        status_output(PLUGIN_STATUS_TAG, PLUGIN_STATUS_ACTIVE, type, figures->max_token, figures->token,
                      figures->token_per_second);
    });
    return reply(conn, seq, req_id, PLUGIN_REPLY_SUCCESS);
}
