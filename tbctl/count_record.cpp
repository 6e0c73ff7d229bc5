#include "count_record.h"

#include <vector>

#include "agent_log_record.h"
#include "plugin_texts.h"
#include "text_integer.h"

namespace {

constexpr std::string_view REQUEST_MESSAGE = plugin_text_before_number(PLUGIN_LOG_REQUEST);
constexpr std::string_view COUNT_MESSAGE = plugin_text_before_number(PLUGIN_LOG_COUNT);
constexpr std::string_view NO_COUNT_MESSAGE = PLUGIN_LOG_NO_COUNT;
constexpr std::string_view TYPE_ERROR_MESSAGE = plugin_text_before_number(PLUGIN_LOG_TYPE_ERROR);

// The record of a command-2 request: the request's record with the command
// written in (the log drops the line end that the plug-in's text ends with).
bool is_count_request(std::string_view message) {
    return message.substr(0, REQUEST_MESSAGE.size()) == REQUEST_MESSAGE &&
           message.substr(REQUEST_MESSAGE.size()) == std::to_string(PLUGIN_COMMAND_LOG_TOKEN_NUM);
}

// Looks at one complete record; true when it is the query outcome sought.
bool consider(log_follow* follow, std::string_view line, count_record* out) {
    log_record record;
    if (!log_record_parse(line, &record)) return false;
    if (follow->request_thread.empty()) {
        if (is_count_request(record.message)) follow->request_thread = record.thread;
        return false;
    }
    return record.level == PLUGIN_LOG_LEVEL_QUERY && record.thread == follow->request_thread &&
           count_record_parse(record.message, out);
}

}  // namespace

bool count_record_parse(std::string_view message, count_record* out) {
    if (message == NO_COUNT_MESSAGE) {
        *out = count_record{count_kind::no_count, 0};
        return true;
    }
    const bool count = message.substr(0, COUNT_MESSAGE.size()) == COUNT_MESSAGE;
    const bool type_error = message.substr(0, TYPE_ERROR_MESSAGE.size()) == TYPE_ERROR_MESSAGE;
    if (!count && !type_error) return false;
    int value = 0;
    if (!whole_int32(message.substr(count ? COUNT_MESSAGE.size() : TYPE_ERROR_MESSAGE.size()), &value)) {
        return false;
    }
    *out = count_record{count ? count_kind::count : count_kind::type_error, value};
    return true;
}

bool count_payload_bucket(const std::string& payload, int* bucket) {
    int32_t plain = 0;
    if (!whole_int32(payload, &plain)) return false;
    *bucket = plain;
    return true;
}

std::string count_record_text(const std::string& payload, const count_record& record) {
    // A payload that is not a plain number is shown as given, since the log
    // does not say which type the module read it as.
    int plain = 0;
    const std::string label =
        count_payload_bucket(payload, &plain) ? "bucket " + payload : "payload \"" + payload + "\"";
    switch (record.kind) {
    case count_kind::count:
        return label + ": " + std::to_string(record.value) + (record.value == 1 ? " token" : " tokens");
    case count_kind::no_count:
        return label + ": no count (the buckets are not active yet, or there is no such bucket)";
    case count_kind::type_error: break;
    }
    return label + ": not a bucket type (read as " + std::to_string(record.value) + ")";
}

void log_follow_start(log_follow* follow, const std::string& path) {
    log_follow_end(follow);
    *follow = log_follow{};
    log_tail_start(&follow->tail, path);
}

void log_follow_end(log_follow* follow) { log_tail_end(&follow->tail); }

log_search log_follow_find_count(log_follow* follow, count_record* out) {
    std::vector<std::string> lines;
    if (!log_tail_read(&follow->tail, &lines)) return follow->tail.refused ? log_search::refused : log_search::unreadable;
    for (const std::string& line : lines) {
        if (consider(follow, line, out)) return log_search::found;
    }
    return log_search::not_yet;
}
