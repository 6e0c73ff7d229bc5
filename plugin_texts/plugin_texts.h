// What the plug-in says through its control handler and in its log, where
// it writes, and the settings it takes, in the very words and numbers that
// the control CLI and the dev host read back: the plug-in is built with
// these and the tools read with them, so neither can change a word alone.
// Constants only: the plug-in takes them in without linking any code.
#ifndef PLUGIN_TEXTS_PLUGIN_TEXTS_H
#define PLUGIN_TEXTS_PLUGIN_TEXTS_H

#include <cstdint>
#include <string_view>

// The handler the plug-in registers with the agent's IPC registry.
constexpr const char* PLUGIN_HANDLER_NAME = "tk_hdl";

// The commands it takes.
constexpr int32_t PLUGIN_COMMAND_ACK = 1;
constexpr int32_t PLUGIN_COMMAND_LOG_TOKEN_NUM = 2;  // the payload names the bucket type

// Its replies: code and text.
constexpr int PLUGIN_REPLY_SUCCESS = 0;
constexpr int PLUGIN_REPLY_ERROR = 1;
constexpr const char* PLUGIN_REPLY_SUCCESS_TEXT = "recv_succ";
constexpr const char* PLUGIN_REPLY_ERROR_TEXT = "error cmd";

// The name it registers with the agent's liveness registry.
constexpr const char* PLUGIN_LIVENESS_NAME = "token_bucket";

// Its run-status print: one OUTPUT text per bucket under this tag, in one
// of two printf layouts: the bucket's type and "not active" until the
// buckets are active, then the type and its three figures.
constexpr const char* PLUGIN_STATUS_TAG = "token_bucket";
constexpr const char* PLUGIN_STATUS_NOT_ACTIVE = "%d\nnot active\n";
constexpr const char* PLUGIN_STATUS_ACTIVE = "%d\nmax_token: %d\ntoken: %d\ntoken_per_second: %d\n";

// Its log, as a template of the agent's paths ("@" is the agent root), to
// which the base library adds ".log".
constexpr const char* PLUGIN_LOG_PATH_TEMPLATE = "@/../var/log/agent/token_bucket";

// Its settings file, as a template of the agent's paths.
constexpr const char* PLUGIN_SETTINGS_PATH_TEMPLATE = "@/../config/cap_log_conf.ini";

// The built-in settings by bucket type, which the plug-in takes when its
// settings file cannot be used: bucket 0 gains 100 a second and holds 200,
// bucket 1 gains 25600 and holds 131027.
struct plugin_default_setting {
    int32_t token_per_second;
    int32_t max_token;
};
constexpr plugin_default_setting PLUGIN_DEFAULT_SETTINGS[] = {{100, 200}, {25600, 131027}};

// The least value it takes for any setting of its file.
constexpr int32_t PLUGIN_SETTING_MINIMUM = 1;

// Its log records (printf layouts): every command request as it comes, and
// the outcome of a command-2 query at the query level.
constexpr int PLUGIN_LOG_LEVEL_QUERY = 3;
constexpr const char* PLUGIN_LOG_REQUEST = "recv a ipc req, cmd: %d\n";
constexpr const char* PLUGIN_LOG_COUNT = "curr token num : %d";
constexpr const char* PLUGIN_LOG_NO_COUNT = "get log token num fail!";
constexpr const char* PLUGIN_LOG_TYPE_ERROR = "get log token num fail, type err:%d";

// The failure records of the start-up stages that end its worker: the IPC
// registration, the bucket locks, the keepalive resource and the liveness
// registration, in that order. Log readers match these texts as they have
// always been written. Other records of the failure level (a settings file
// that does not read, a heartbeat not re-armed) leave the start-up going.
constexpr int PLUGIN_LOG_LEVEL_FAILURE = 0;
constexpr const char* PLUGIN_LOG_IPC_FAILED = "init_ipc_handle failed, error: %d";
constexpr const char* PLUGIN_LOG_MUTEX_FAILED = "token_bucket mutex init failed";
constexpr const char* PLUGIN_LOG_KEEPALIVE_FAILED = "load keepalive resource failed, error: %s";
constexpr const char* PLUGIN_LOG_LIVENESS_FAILED = "reg modulefailed, error: %s";
constexpr const char* PLUGIN_LOG_WORKER_ENDING[] = {PLUGIN_LOG_IPC_FAILED, PLUGIN_LOG_MUTEX_FAILED,
                                                    PLUGIN_LOG_KEEPALIVE_FAILED, PLUGIN_LOG_LIVENESS_FAILED};

// What a record of `layout` begins with: its text up to the first
// conversion, or all of it when it has none.
constexpr std::string_view plugin_text_before_number(std::string_view layout) {
    return layout.substr(0, layout.find('%'));
}

#endif
