// The module log: one line per record, appended under a lock so that records
// from different threads never interleave.
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "libzembase.h"
#include "platform.h"

namespace {

std::mutex log_mutex;
FILE* log_file = nullptr;
int log_max_level = INT_MAX;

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
    std::tm local{};
    platform_local_time(seconds, &local);
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<int>(millis));
    return buffer;
}

}  // namespace

extern "C" int error_output(int level, const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string message = format_message(format, args);
    va_end(args);

    char prefix[160];
    std::snprintf(prefix, sizeof prefix, "%s [%d] [%llu] %s:%d ", timestamp().c_str(), level,
                  static_cast<unsigned long long>(platform_thread_id()), file ? file : "?", line);
    const std::string record = prefix + as_one_line(message) + "\n";

    std::lock_guard<std::mutex> lock(log_mutex);
    if (level > log_max_level) return 0;
    FILE* out = log_file ? log_file : stderr;
    const bool written = std::fwrite(record.data(), 1, record.size(), out) == record.size();
    std::fflush(out);
    return written ? 0 : -1;
}

extern "C" int autolog_init(const char* path, int max_level) {
    if (!path || !*path) return -1;
    const std::string file_path = std::string(path) + ".log";
    platform_make_parent_dirs(file_path);
    FILE* file = std::fopen(file_path.c_str(), "ab");
    if (!file) return -1;

    std::lock_guard<std::mutex> lock(log_mutex);
    if (log_file) std::fclose(log_file);
    log_file = file;
    log_max_level = max_level;
    return 0;
}

extern "C" int autolog_deinit(void) {
    std::lock_guard<std::mutex> lock(log_mutex);
    if (!log_file) return -1;
    std::fclose(log_file);
    log_file = nullptr;
    log_max_level = INT_MAX;
    return 0;
}
