#include "module_log.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "strict_integer.h"

namespace {

constexpr const char* LOG_BELOW_ROOT = "/../var/log/agent/token_bucket.log";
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

int64_t file_size_or_zero(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<int64_t>(size);
}

}  // namespace

std::string module_log_path_for_root(const std::string& agent_root) { return agent_root + LOG_BELOW_ROOT; }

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

void log_tail_start(log_tail* tail, const std::string& path) {
    *tail = log_tail{};
    tail->path = path;
    tail->offset = file_size_or_zero(path);
}

bool log_tail_read(log_tail* tail, std::vector<std::string>* lines) {
    std::ifstream in(tail->path, std::ios::binary);
    if (!in) return false;
    std::error_code error;
    const auto size = static_cast<int64_t>(std::filesystem::file_size(tail->path, error));
    if (error) return false;
    if (size < tail->offset) {
        // Cut short or replaced since: what it holds now is all new.
        tail->offset = 0;
        tail->partial.clear();
    }
    const int64_t wanted = size - tail->offset < MAX_READ ? size - tail->offset : MAX_READ;
    if (wanted <= 0) return true;
    std::string chunk(static_cast<size_t>(wanted), '\0');
    in.seekg(tail->offset);
    in.read(chunk.data(), wanted);
    chunk.resize(static_cast<size_t>(in.gcount()));
    tail->offset += static_cast<int64_t>(chunk.size());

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
