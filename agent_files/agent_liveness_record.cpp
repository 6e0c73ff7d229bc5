#include "agent_liveness_record.h"

#include <cerrno>

#include "text_integer.h"
#include "text_name.h"

namespace {

// One line without its "\n": four or five fields, each separated by one
// space.
bool parse_line(const std::string& line, liveness_record* record) {
    std::string fields[5];
    size_t count = 0;
    size_t start = 0;
    for (;;) {
        if (count == 5) return false;
        const size_t space = line.find(' ', start);
        fields[count++] = line.substr(start, space == std::string::npos ? std::string::npos : space - start);
        if (space == std::string::npos) break;
        start = space + 1;
    }
    if (count < 4) return false;
    // Checked over its whole length: a zero byte must not end it early.
    if (!text_is_name(fields[0])) return false;
    record->name = fields[0];
    record->started = LIVENESS_NO_START_TIME;
    return canonical_int32(fields[1], false, &record->timeout_s) && record->timeout_s >= 1 &&
           canonical_int64(fields[2], false, &record->last_update_ms) && record->last_update_ms >= 0 &&
           canonical_int64(fields[3], false, &record->pid) && record->pid >= 0 &&
           (count == 4 || (canonical_int64(fields[4], false, &record->started) && record->started >= 0));
}

}  // namespace

bool liveness_parse(const std::string& text, std::vector<liveness_record>* records,
                    std::string* error) {
    records->clear();
    size_t start = 0;
    int line_number = 0;
    while (start < text.size()) {
        ++line_number;
        const size_t newline = text.find('\n', start);
        liveness_record record{};
        if (newline == std::string::npos) {
            *error = "line " + std::to_string(line_number) + " has no end";
        } else if (!parse_line(text.substr(start, newline - start), &record)) {
            *error = "line " + std::to_string(line_number) + " is not a record";
        } else {
            records->push_back(record);
            start = newline + 1;
            continue;
        }
        records->clear();
        errno = EILSEQ;
        return false;
    }
    return true;
}

std::string liveness_format(const std::vector<liveness_record>& records) {
    std::string text;
    for (const liveness_record& record : records) {
        text += record.name;
        text += ' ';
        text += std::to_string(record.timeout_s);
        text += ' ';
        text += std::to_string(record.last_update_ms);
        text += ' ';
        text += std::to_string(record.pid);
        if (record.started >= 0) {
            text += ' ';
            text += std::to_string(record.started);
        }
        text += '\n';
    }
    return text;
}
