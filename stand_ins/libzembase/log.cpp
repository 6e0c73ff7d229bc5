// The module log: one line per record, each record appended with a single
// write, so that records from different threads never interleave and no
// thread waits for another's write. A file that would grow past its bound
// makes way for a fresh one (log_rotation.h), and a record lands whole in
// one file or the other. A write the system cuts short (a full disk, a
// file-size limit) is completed or taken back: a record is in the log whole
// or not at all.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "agent_folder.h"
#include "agent_path.h"
#include "libzembase.h"
#include "log_rotation.h"
#include "os_path.h"
#include "os_process.h"
#include "platform.h"

namespace {

// `filled` while the log's file is being rotated: no record is let in.
constexpr int64_t SEALED = INT64_MAX;

// Where a log's files are: its folder, held open from autolog_init on so
// that every file of the log, the fresh ones of its rotations included, is
// made, moved and dropped in that folder, whatever its path leads to later.
// Never freed, as logs are not.
struct log_place {
    agent_folder folder;
    std::string name;  // the log file's name in the folder
    std::string path;  // for messages
};

// An open log. A writer announces itself in `writers` before it uses
// `file` and checks afterwards that the log is still the current one, so
// that whoever retires a log can wait for the writes already under way and
// only then close it; later writers find the next log, or none. A log is
// never freed: a writer may still touch `writers` and `filled` of a retired
// one, and that is all it touches.
struct open_log {
    intptr_t file;
    int max_level;
    log_place* place;
    int64_t max_bytes;
    std::atomic<int> writers{0};
    // The bytes counted against max_bytes: those of the file and those that
    // writes under way have claimed; SEALED while it rotates.
    std::atomic<int64_t> filled{0};
    bool rotation_failure_told = false;  // under log_mutex
    open_log* retired_next = nullptr;    // under log_mutex
};

// Serialises opening, closing and rotating; records take it only to rotate.
std::mutex log_mutex;
constinit std::atomic<open_log*> current_log{nullptr};
constinit open_log* retired_logs = nullptr;  // under log_mutex; keeps them reachable
constinit bool passed_place_told = false;    // under log_mutex

// Writes that failed: told once when they begin, and once more, with how
// many records were lost, when a write goes through again.
constinit std::atomic<bool> failing{false};
constinit std::atomic<long long> lost_records{0};
// Takes turns among writers that take a short write back, so that one
// cannot take another's bytes for its own.
std::mutex repair_mutex;

// The log a record goes to, announced; nullptr for none (stderr).
open_log* enter_log() {
    for (;;) {
        open_log* log = current_log.load();
        if (!log) return nullptr;
        log->writers.fetch_add(1);
        if (current_log.load() == log) return log;
        log->writers.fetch_sub(1);
    }
}

void leave_log(open_log* log) {
    if (log) log->writers.fetch_sub(1);
}

// Makes `next` the current log and closes the one before, once no record
// is being written to it, and its folder when the next log is elsewhere.
// Under log_mutex.
void replace_log_locked(open_log* next) {
    open_log* previous = current_log.exchange(next);
    if (!previous) return;
    while (previous->writers.load() != 0) std::this_thread::yield();
    platform_close_append(previous->file);
    previous->file = PLATFORM_NO_FILE;
    if (!next || next->place != previous->place) agent_folder_close(&previous->place->folder);
    previous->retired_next = retired_logs;
    retired_logs = previous;
}

open_log* new_log(intptr_t file, int max_level, log_place* place, int64_t max_bytes) {
    open_log* const log = new open_log{file, max_level, place, max_bytes};
    log->filled.store(platform_append_size(file));
    return log;
}

enum class room { claimed, rotate, sealed };

// Claims the room for a record of `size` bytes. It fits while the file
// stays within its bound, and always in an empty file, so that a record
// larger than the bound is written whole on its own. The one writer whose
// record does not fit seals the log and rotates it; others wait for it.
room claim_room(open_log* log, int64_t size) {
    int64_t filled = log->filled.load();
    for (;;) {
        if (filled == SEALED) return room::sealed;
        const bool fits = filled == 0 || size <= log->max_bytes - filled;
        if (log->filled.compare_exchange_weak(filled, fits ? filled + size : SEALED)) {
            return fits ? room::claimed : room::rotate;
        }
    }
}

// Gives back the room of a record that is not in the file, unless the log
// is sealed meanwhile, when its count no longer matters.
void return_room(open_log* log, int64_t size) {
    int64_t filled = log->filled.load();
    while (filled != SEALED && !log->filled.compare_exchange_weak(filled, filled - size)) {
    }
}

// Seals the log for a rotation, unless it is sealed already: true when
// this writer is the one to rotate it.
bool seal(open_log* log) {
    int64_t filled = log->filled.load();
    while (filled != SEALED) {
        if (log->filled.compare_exchange_weak(filled, SEALED)) return true;
    }
    return false;
}

bool write_to_stderr(const std::string& text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stderr) == text.size();
    std::fflush(stderr);
    return written;
}

// Moves the sealed log's file aside and goes on in a fresh one. The writes
// claimed before the seal end first, so that nothing reaches the old file
// once another has its name: a reader following the log by name relies on
// that. When the file cannot be moved, the log goes on in it, says so once,
// and counts its bound again from here.
void rotate(open_log* log) {
    std::lock_guard<std::mutex> lock(log_mutex);
    // Closed or replaced meanwhile: its writers go on to the next log.
    if (current_log.load() != log) return;
    while (log->writers.load() != 0) std::this_thread::yield();
    log_place* const place = log->place;
    std::string reason;
    std::string passed;
    const bool moved = log_rotate_files(place->folder, place->name, &reason, &passed);
    if (!passed.empty() && !passed_place_told) {
        write_to_stderr("autolog: " + passed + " (said once)\n");
        passed_place_told = true;
    }
    if (moved) {
        const intptr_t file = platform_open_append(place->folder, place->name, &reason);
        if (file != PLATFORM_NO_FILE) {
            replace_log_locked(new_log(file, log->max_level, place, log->max_bytes));
            return;
        }
        reason = "cannot open " + place->path + ": " + reason;  // the old file takes the records, under its new name
    }
    if (!log->rotation_failure_told) {
        write_to_stderr("autolog: " + reason + "; the log goes on in the file it has\n");
        log->rotation_failure_told = true;
    }
    log->filled.store(0);
}

// Until the rotation of `log` is over: another log is current, or it goes on.
void wait_for_rotation(open_log* log) {
    while (current_log.load() == log && log->filled.load() == SEALED) std::this_thread::yield();
}

// A record that did not go out whole: the rest of it is written if it can
// be, else the part that went out is taken off the file's end again, so
// that no part of a record is left for the next one to be glued to. Both
// only while the file still ends with this record's bytes: a writer of
// another process may have appended since. True when the record is whole.
bool complete_or_take_back(open_log* log, const std::string& record, size_t written, int* error) {
    std::lock_guard<std::mutex> lock(repair_mutex);
    const log_place& place = *log->place;
    if (!platform_ends_with(place.folder, place.name, log->file, record.data(), written, false)) return false;
    while (written < record.size()) {
        const size_t more = platform_append(log->file, record.data() + written, record.size() - written, error);
        if (more == 0) break;
        written += more;
    }
    if (written == record.size()) return true;
    platform_ends_with(place.folder, place.name, log->file, record.data(), written, true);
    return false;
}

void tell_lost(const open_log* log, int error) {
    lost_records.fetch_add(1);
    if (failing.exchange(true)) return;
    write_to_stderr("autolog: cannot write to " + log->place->path + ": " + std::strerror(error) +
                    "; its records are lost until a write goes through again\n");
}

void tell_recovered(const open_log* log) {
    if (!failing.load(std::memory_order_relaxed) || !failing.exchange(false)) return;
    const long long lost = lost_records.exchange(0);
    write_to_stderr("autolog: writing to " + log->place->path + " works again; " + std::to_string(lost) +
                    (lost == 1 ? " record was" : " records were") + " lost\n");
}

enum class append_outcome { whole, lost, too_big };

// Appends a record for which room was claimed in `log`.
append_outcome append_record(open_log* log, const std::string& record) {
    int error = 0;
    const size_t done = platform_append(log->file, record.data(), record.size(), &error);
    if (done == record.size() || (done > 0 && complete_or_take_back(log, record, done, &error))) {
        tell_recovered(log);
        return append_outcome::whole;
    }
    return_room(log, static_cast<int64_t>(record.size()));
    // Past the largest file this process may write (a file-size limit):
    // a fresh file may still take it.
    if (error == EFBIG) return append_outcome::too_big;
    tell_lost(log, error != 0 ? error : EIO);
    return append_outcome::lost;
}

std::string format_message(const char* format, va_list args) {
    char stack_buffer[512];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(stack_buffer, sizeof stack_buffer, format, copy);
    va_end(copy);
    if (length < 0) return "(unformattable record)";
    if (static_cast<size_t>(length) < sizeof stack_buffer) return std::string(stack_buffer, length);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

// One record is one line: a trailing newline ends it, any other is kept
// visible as "\n".
std::string as_one_line(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    std::string line;
    line.reserve(end);
    for (size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') line += "\\n";
        else if (text[i] != '\r') line += text[i];
    }
    return line;
}

std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            now.time_since_epoch()).count() % 1000;
    // The system's conversion to local time takes a process-wide lock;
    // records of the same second share one conversion per thread.
    thread_local std::time_t converted_seconds = -1;
    thread_local std::tm local{};
    if (seconds != converted_seconds) {
        platform_local_time(seconds, &local);
        converted_seconds = seconds;
    }
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<int>(millis));
    return buffer;
}

// Opens the log `file_path` in its folder, by the agent's folder rule.
open_log* open_new_log(const std::string& file_path, int max_level, int64_t max_bytes, std::string* error) {
    std::string folder_path;
    auto* place = new log_place;
    place->path = file_path;
    path_split(file_path, &folder_path, &place->name);
    if (!agent_folder_open(folder_path, &place->folder, error)) {
        delete place;
        return nullptr;
    }
    const intptr_t file = platform_open_append(place->folder, place->name, error);
    if (file == PLATFORM_NO_FILE) {
        agent_folder_close(&place->folder);
        delete place;
        return nullptr;
    }
    return new_log(file, max_level, place, max_bytes);
}

}  // namespace

extern "C" int error_output(int level, const char* file, int line, const char* format, ...) {
    open_log* log = enter_log();
    if (level > (log ? log->max_level : INT_MAX)) {
        leave_log(log);
        return 0;
    }
    std::string record;
    va_list args;
    va_start(args, format);
    try {
        const std::string message = format_message(format, args);
        char prefix[160];
        std::snprintf(prefix, sizeof prefix, "%s [%d] [%llu] %s:%d ", timestamp().c_str(), level,
                      static_cast<unsigned long long>(this_thread_id()), file ? file : "?", line);
        record = prefix + as_one_line(message) + "\n";
    } catch (...) {
        // Out of memory: this record is lost, as its result says.
        va_end(args);
        leave_log(log);
        return -1;
    }
    va_end(args);

    // A record too big for the file it was written to gets one fresh file.
    bool fresh_file_tried = false;
    for (;;) {
        if (!log) return write_to_stderr(record) ? 0 : -1;
        room outcome = claim_room(log, static_cast<int64_t>(record.size()));
        if (outcome == room::claimed) {
            const append_outcome result = append_record(log, record);
            if (result == append_outcome::whole) {
                leave_log(log);
                return 0;
            }
            if (result == append_outcome::lost || fresh_file_tried) {
                if (result == append_outcome::too_big) tell_lost(log, EFBIG);
                leave_log(log);
                return -1;
            }
            fresh_file_tried = true;
            outcome = seal(log) ? room::rotate : room::sealed;
        }
        leave_log(log);
        if (outcome == room::rotate) rotate(log);
        else wait_for_rotation(log);
        log = enter_log();
    }
}

extern "C" int autolog_init(const char* path, int max_level) {
    if (!path || !*path) return -1;
    try {
        const std::string file_path = std::string(path) + LOG_FILE_SUFFIX;
        std::string complaint;
        const int64_t max_bytes = log_max_bytes(&complaint);
        if (!complaint.empty()) write_to_stderr("autolog_init: " + complaint + "\n");
        std::string error;
        open_log* const log = open_new_log(file_path, max_level, max_bytes, &error);
        if (!log) {
            write_to_stderr("autolog_init: cannot open " + file_path + ": " + error + "\n");
            return -1;
        }
        std::lock_guard<std::mutex> lock(log_mutex);
        replace_log_locked(log);
        return 0;
    } catch (...) {
        // Out of memory, or the lock refused: the log stays as it was.
        return -1;
    }
}

extern "C" int autolog_deinit(void) {
    std::lock_guard<std::mutex> lock(log_mutex);
    if (!current_log.load()) return -1;
    replace_log_locked(nullptr);
    return 0;
}
