#include "log_follow.h"

#include <string_view>
#include <vector>

#include "plugin_texts.h"

namespace {

constexpr std::string_view REQUEST_MESSAGE = plugin_text_before_number(PLUGIN_LOG_REQUEST);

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
