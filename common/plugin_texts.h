// What the plug-in says through its control handler and in its log, in the
// very words that the control CLI reads back: the plug-in writes with these
// texts and the CLI reads with them, so neither can change a word alone.
// Texts only, all constant: the plug-in takes them in without linking any
// of this folder's code.
#ifndef COMMON_PLUGIN_TEXTS_H
#define COMMON_PLUGIN_TEXTS_H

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

// Its log records (printf layouts): every command request as it comes, and
// the outcome of a command-2 query at the query level.
constexpr int PLUGIN_LOG_LEVEL_QUERY = 3;
constexpr const char* PLUGIN_LOG_REQUEST = "recv a ipc req, cmd: %d\n";
constexpr const char* PLUGIN_LOG_COUNT = "curr token num : %d";
constexpr const char* PLUGIN_LOG_NO_COUNT = "get log token num fail!";
constexpr const char* PLUGIN_LOG_TYPE_ERROR = "get log token num fail, type err:%d";

// What a record of `layout` begins with: its text up to the first
// conversion, or all of it when it has none.
constexpr std::string_view plugin_text_before_number(std::string_view layout) {
    return layout.substr(0, layout.find('%'));
}

#endif
