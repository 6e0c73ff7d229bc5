#include "count_record.h"

#include <algorithm>

#include "followed_file.h"
#include "log_file_names.h"
#include "plugin_texts.h"
#include "strict_integer.h"

namespace {

constexpr std::string_view REQUEST_MESSAGE = plugin_text_before_number(PLUGIN_LOG_REQUEST);
constexpr std::string_view COUNT_MESSAGE = plugin_text_before_number(PLUGIN_LOG_COUNT);
constexpr std::string_view NO_COUNT_MESSAGE = PLUGIN_LOG_NO_COUNT;
constexpr std::string_view TYPE_ERROR_MESSAGE = plugin_text_before_number(PLUGIN_LOG_TYPE_ERROR);
// Reading stops at this much new log per call; what is left waits for the next.
constexpr int64_t MAX_READ = 1 << 20;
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
    log_follow_end(follow);
    *follow = log_follow{};
    follow->path = path;
    follow->file = followed_file_open(path);
    if (follow->file != FOLLOWED_NO_FILE) follow->offset = std::max<int64_t>(followed_file_size(follow->file), 0);
}

void log_follow_end(log_follow* follow) {
    if (follow->file != FOLLOWED_NO_FILE) followed_file_close(follow->file);
    follow->file = FOLLOWED_NO_FILE;
}

namespace {

// Reads what the file being followed gained since the last read, up to
// MAX_READ; *all_read tells whether that reached its end.
log_search read_more(log_follow* follow, count_record* out, bool* all_read) {
    *all_read = false;
    const int64_t size = followed_file_size(follow->file);
    if (size < 0) return log_search::unreadable;
    if (size < follow->offset) {
        // Cut short since: what it holds now is all new.
        follow->offset = 0;
        follow->partial.clear();
    }
    const int64_t wanted = std::min(size - follow->offset, MAX_READ);
    if (wanted <= 0) {
        *all_read = true;
        return log_search::not_yet;
    }
    std::string chunk(static_cast<size_t>(wanted), '\0');
    const int64_t got = followed_file_read(follow->file, follow->offset, chunk.data(), wanted);
    if (got < 0) return log_search::unreadable;
    chunk.resize(static_cast<size_t>(got));
    follow->offset += got;
    *all_read = follow->offset == size;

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

// The file that took the place of the one being read, which the log's
// rotation moved to a kept place k: the file at k - 1, the log itself for
// k = 1. One that is no longer kept, or was removed, gives way to the log
// itself. FOLLOWED_NO_FILE while there is none to open yet.
intptr_t open_successor(const log_follow* follow) {
    for (int place = 1; place <= LOG_KEPT_FILES; ++place) {
        const std::string name = log_file_at(follow->path, place);
        if (!followed_file_named(follow->file, name)) continue;
        const intptr_t next = followed_file_open(log_file_at(follow->path, place - 1));
        // A rotation moves the older file first: while the file read is
        // still where it was found, the one opened was still its successor.
        if (next != FOLLOWED_NO_FILE && followed_file_named(follow->file, name)) return next;
        if (next != FOLLOWED_NO_FILE) followed_file_close(next);
        return FOLLOWED_NO_FILE;
    }
    return followed_file_open(follow->path);
}

}  // namespace

log_search log_follow_find_count(log_follow* follow, count_record* out) {
    if (follow->file == FOLLOWED_NO_FILE) {
        follow->file = followed_file_open(follow->path);
        if (follow->file == FOLLOWED_NO_FILE) return log_search::unreadable;
    }
    // The base library gives its log's name to a new file only once the
    // last record in the old one is whole: once the name is another's, what
    // the old file holds is all it ever will.
    for (;;) {
        const bool replaced = !followed_file_named(follow->file, follow->path);
        bool all_read = false;
        const log_search search = read_more(follow, out, &all_read);
        if (search != log_search::not_yet || !replaced || !all_read) return search;
        const intptr_t next = open_successor(follow);
        if (next == FOLLOWED_NO_FILE) return log_search::not_yet;
        followed_file_close(follow->file);
        follow->file = next;
        follow->offset = 0;
        follow->partial.clear();
    }
}
