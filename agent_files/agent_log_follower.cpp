#include "agent_log_follower.h"

#include <algorithm>
#include <cerrno>

#include "agent_checked_file.h"
#include "agent_path.h"
#include "os_path.h"

namespace {

// Reading stops at this much new log per call; what is left waits for the next.
constexpr int64_t MAX_READ = 1 << 20;
constexpr size_t MAX_RECORD = 64 * 1024;

// Takes the outcome `error` of opening the log's folder or one of its files:
// true for success; otherwise the reason is kept, and a refusal stays.
bool took(log_tail* tail, int error, const std::string& problem) {
    if (error == 0) {
        tail->problem.clear();
        return true;
    }
    tail->problem = problem;
    tail->refused = checked_refusal(error);
    return false;
}

// The log's folder, opened when it was not yet: false while it cannot be.
bool open_folder(log_tail* tail) {
    if (tail->folder.handle != AGENT_NO_FOLDER) return true;
    if (tail->refused) return false;
    std::string folder_path;
    path_split(tail->path, &folder_path, &tail->name);
    std::string problem;
    if (agent_folder_open_to_read(folder_path, &tail->folder, &problem)) return true;
    return took(tail, errno != 0 ? errno : EPERM, problem);
}

// The file at kept place `place` of the log, or FOLLOWED_NO_FILE.
intptr_t open_place(log_tail* tail, int place) {
    intptr_t file = FOLLOWED_NO_FILE;
    std::string problem;
    const int error = checked_open_to_read_in(tail->folder, log_file_at(tail->name, place), &file, &problem);
    // Only the log itself is the reader's to judge: a kept file's trouble
    // shows when it becomes the log's.
    if (place == 0) took(tail, error, problem);
    return error == 0 ? file : FOLLOWED_NO_FILE;
}

}  // namespace

void log_tail_start(log_tail* tail, const std::string& path) {
    log_tail_end(tail);
    *tail = log_tail{};
    tail->path = path;
    if (!open_folder(tail)) return;
    tail->file = open_place(tail, 0);
    if (tail->file != FOLLOWED_NO_FILE) tail->offset = std::max<int64_t>(followed_file_size(tail->file), 0);
}

void log_tail_end(log_tail* tail) {
    if (tail->file != FOLLOWED_NO_FILE) followed_file_close(tail->file);
    tail->file = FOLLOWED_NO_FILE;
    agent_folder_close(&tail->folder);
}

namespace {

// Reads what the file being followed gained since the last read, up to
// MAX_READ, into *lines; *all_read tells whether that reached its end.
bool read_more(log_tail* tail, std::vector<std::string>* lines, bool* all_read) {
    *all_read = false;
    const int64_t size = followed_file_size(tail->file);
    if (size < 0) return false;
    if (size < tail->offset) {
        // Cut short since: what it holds now is all new.
        tail->offset = 0;
        tail->partial.clear();
    }
    const int64_t wanted = std::min(size - tail->offset, MAX_READ);
    if (wanted <= 0) {
        *all_read = true;
        return true;
    }
    std::string chunk(static_cast<size_t>(wanted), '\0');
    const int64_t got = followed_file_read(tail->file, tail->offset, chunk.data(), wanted);
    if (got < 0) return false;
    chunk.resize(static_cast<size_t>(got));
    tail->offset += got;
    *all_read = tail->offset == size;

    std::string text = std::move(tail->partial);
    text += chunk;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string_view line = std::string_view(text).substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines->emplace_back(line);
    }
    tail->partial = text.substr(start);
    // No record is this long: a file that is not a log of records.
    if (tail->partial.size() > MAX_RECORD) tail->partial.clear();
    return true;
}

// The file that took the place of the one being read, which the log's
// rotation moved to a kept place k: the file at k - 1, the log itself for
// k = 1. One that is no longer kept, or was removed, gives way to the log
// itself. FOLLOWED_NO_FILE while there is none to open yet.
intptr_t open_successor(log_tail* tail) {
    for (int place = 1; place <= LOG_KEPT_FILES; ++place) {
        const std::string name = log_file_at(tail->name, place);
        if (!followed_file_named(tail->folder.handle, tail->folder.path, tail->file, name)) continue;
        const intptr_t next = open_place(tail, place - 1);
        // A rotation moves the older file first: while the file read is
        // still where it was found, the one opened was still its successor.
        if (next != FOLLOWED_NO_FILE && followed_file_named(tail->folder.handle, tail->folder.path, tail->file, name))
            return next;
        if (next != FOLLOWED_NO_FILE) followed_file_close(next);
        return FOLLOWED_NO_FILE;
    }
    return open_place(tail, 0);
}

}  // namespace

bool log_tail_read(log_tail* tail, std::vector<std::string>* lines) {
    if (!open_folder(tail)) return false;
    if (tail->file == FOLLOWED_NO_FILE) {
        tail->file = open_place(tail, 0);
        if (tail->file == FOLLOWED_NO_FILE) return false;
    }
    // The base library gives its log's name to a new file only once the
    // last record in the old one is whole: once the name is another's, what
    // the old file holds is all it ever will.
    // Each step moves one kept place nearer the log itself: more steps than
    // places would mean the file's identity cannot be told, and the same
    // file must not be read again and again from its start.
    for (int step = 0; step <= LOG_KEPT_FILES; ++step) {
        const bool replaced = !followed_file_named(tail->folder.handle, tail->folder.path, tail->file, tail->name);
        bool all_read = false;
        if (!read_more(tail, lines, &all_read)) return false;
        if (!replaced || !all_read) return true;
        const intptr_t next = open_successor(tail);
        if (next == FOLLOWED_NO_FILE) return !tail->refused;
        followed_file_close(tail->file);
        tail->file = next;
        tail->offset = 0;
        tail->partial.clear();
    }
    return true;
}
