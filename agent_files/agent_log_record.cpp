#include "agent_log_record.h"

#include "text_integer.h"

namespace {

// "[<text>]" at the front of `rest`, taken away with the blank after it.
bool take_bracketed(std::string_view* rest, std::string_view* inside) {
    if (rest->empty() || rest->front() != '[') return false;
    const size_t close = rest->find("] ");
    if (close == std::string_view::npos) return false;
    *inside = rest->substr(1, close - 1);
    rest->remove_prefix(close + 2);
    return true;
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
