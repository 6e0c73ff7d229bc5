// The module log: one line per record, each record appended with a single
// write, so that records from different threads never interleave and no
// thread waits for another's write. A file that would grow past its bound
// makes way for a fresh one (log_rotation.h), and a record lands whole in
// one file or the other.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "libzembase.h"
#include "log_rotation.h"
#include "platform.h"

namespace {

// `filled` while the log's file is being rotated: no record is let in.
constexpr int64_t SEALED = INT64_MAX;

// An open log. A writer announces itself in `writers` before it uses
// `file` and checks afterwards that the log is still the current one, so
// that whoever retires a log can wait for the writes already under way and
// only then close it; later writers find the next log, or none. A log is
// never freed: a writer may still touch `writers` and `filled` of a retired
// one, and that is all it touches.
struct open_log {
    intptr_t file;
    int max_level;
    std::string path;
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
// is being written to it. Under log_mutex.
void replace_log_locked(open_log* next) {
    open_log* previous = current_log.exchange(next);
    if (!previous) return;
    while (previous->writers.load() != 0) std::this_thread::yield();
    platform_close_append(previous->file);
    previous->file = PLATFORM_NO_FILE;
    previous->retired_next = retired_logs;
    retired_logs = previous;
}

// Every log file is opened here, the first and each fresh one after a
// rotation.
intptr_t open_log_file(const std::string& path, std::string* error) {
    return platform_open_append(path, error);
}

open_log* new_log(intptr_t file, int max_level, const std::string& path, int64_t max_bytes) {
    open_log* const log = new open_log{file, max_level, path, max_bytes};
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
    std::string reason;
    if (log_rotate_files(log->path, &reason)) {
        const intptr_t file = open_log_file(log->path, &reason);
        if (file != PLATFORM_NO_FILE) {
            replace_log_locked(new_log(file, log->max_level, log->path, log->max_bytes));
            return;
        }
        reason = "cannot open " + log->path + ": " + reason;  // the old file takes the records, under its new name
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
                      static_cast<unsigned long long>(platform_thread_id()), file ? file : "?", line);
        record = prefix + as_one_line(message) + "\n";
    } catch (...) {
        // Out of memory: this record is lost, as its result says.
        va_end(args);
        leave_log(log);
        return -1;
    }
    va_end(args);

    for (;;) {
        if (!log) return write_to_stderr(record) ? 0 : -1;
        const room outcome = claim_room(log, static_cast<int64_t>(record.size()));
        if (outcome == room::claimed) {
            const bool written = platform_append(log->file, record.data(), record.size());
            leave_log(log);
            return written ? 0 : -1;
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
        const std::string file_path = std::string(path) + ".log";
        std::string complaint;
        const int64_t max_bytes = log_max_bytes(&complaint);
        if (!complaint.empty()) write_to_stderr("autolog_init: " + complaint + "\n");
        std::string error;
        const intptr_t file = open_log_file(file_path, &error);
        if (file == PLATFORM_NO_FILE) {
            write_to_stderr("autolog_init: cannot open " + file_path + ": " + error + "\n");
            return -1;
        }
        open_log* const log = new_log(file, max_level, file_path, max_bytes);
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
