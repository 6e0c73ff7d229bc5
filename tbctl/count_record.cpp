#include "count_record.h"

#include "checked_file.h"
#include "plugin_texts.h"
#include "strict_integer.h"

namespace {

constexpr std::string_view REQUEST_MESSAGE = plugin_text_before_number(PLUGIN_LOG_REQUEST);
constexpr std::string_view COUNT_MESSAGE = plugin_text_before_number(PLUGIN_LOG_COUNT);
constexpr std::string_view NO_COUNT_MESSAGE = PLUGIN_LOG_NO_COUNT;
constexpr std::string_view TYPE_ERROR_MESSAGE = plugin_text_before_number(PLUGIN_LOG_TYPE_ERROR);
// Reading stops at this much new log per call; what is left waits for the next.
constexpr size_t MAX_READ = 1 << 20;
constexpr size_t MAX_RECORD = 64 * 1024;

// "[<text>]" at the front of `rest`, taken away with the blank after it.
bool take_bracketed(std::string_view* rest, std::string_view* inside) {
    if (rest->empty() || rest->front() != '[') return false;
    const size_t close = rest->find("] ");
    if (close == std::string_view::npos) return false;
    *inside = rest->substr(1, close - 1);
    rest->remove_prefix(close + 2);
    return true;
}

// Opened as the agent's files are (checked_file.h): a FIFO or a device in
// the log's place must not hold the command past its time.
int64_t file_size_or_zero(const std::string& path) {
    std::string nothing;
    int64_t size = 0;
    return checked_read_at(path, 0, 0, &nothing, &size) == 0 ? size : 0;
}

// The record of a command-2 request: the request's record with the command
// written in (the log drops the line end that the plug-in's text ends with).
bool is_count_request(std::string_view message) {
    return message.substr(0, REQUEST_MESSAGE.size()) == REQUEST_MESSAGE &&
           message.substr(REQUEST_MESSAGE.size()) == std::to_string(PLUGIN_COMMAND_LOG_TOKEN_NUM);
}

// Looks at one complete record; true when it is the query outcome sought.
bool consider(log_follow* follow, std::string_view line, count_record* out) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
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

bool log_record_parse(std::string_view line, log_record* out) {
    // The date and the time, then the bracketed level and thread.
    const size_t level_start = line.find(" [");
    if (level_start == std::string_view::npos) return false;
    std::string_view rest = line.substr(level_start + 1);
    std::string_view level;
    std::string_view thread;
    if (!take_bracketed(&rest, &level) || !take_bracketed(&rest, &thread)) return false;
    if (!whole_int32(level, &out->level) || thread.empty()) return false;
    const size_t location_end = rest.find(' ');
    if (location_end == std::string_view::npos) return false;
    out->thread = std::string(thread);
    out->message = std::string(rest.substr(location_end + 1));
    return true;
}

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

std::string count_record_text(const std::string& payload, const count_record& record) {
    // A payload that is not a plain number is shown as given, since the log
    // does not say which type the module read it as.
    int plain = 0;
    const std::string label =
        whole_int32(payload, &plain) ? "bucket " + payload : "payload \"" + payload + "\"";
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
    *follow = log_follow{};
    follow->path = path;
    follow->offset = file_size_or_zero(path);
}

log_search log_follow_find_count(log_follow* follow, count_record* out) {
    std::string chunk;
    int64_t size = 0;
    int error = checked_read_at(follow->path, follow->offset, MAX_READ, &chunk, &size);
    if (error == 0 && size < follow->offset) {
        // Cut short or replaced since: what it holds now is all new.
        follow->offset = 0;
        follow->partial.clear();
        error = checked_read_at(follow->path, 0, MAX_READ, &chunk, &size);
    }
    if (error != 0) {
        follow->problem = checked_file_problem(error, MAX_READ);
        return log_search::unreadable;
    }
    if (chunk.empty()) return log_search::not_yet;
    follow->offset += static_cast<int64_t>(chunk.size());

    std::string text = std::move(follow->partial);
    text += chunk;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        if (consider(follow, std::string_view(text).substr(start, end - start), out)) {
            follow->partial.clear();
            return log_search::found;
        }
    }
    follow->partial = text.substr(start);
    // No record is this long: a file that is not a log of records.
    if (follow->partial.size() > MAX_RECORD) follow->partial.clear();
    return log_search::not_yet;
}
