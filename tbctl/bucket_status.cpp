#include "bucket_status.h"

#include <cstdio>

#include "plugin_texts.h"
#include "text_integer.h"

namespace {

// Reads `text` as the plug-in printed it with `layout`, whose conversions
// are all "%d", each at the end of its line: every other character must be
// there as it stands, and each number is the text up to its line's end.
// True when the text is that and nothing more, with its `count` numbers in
// order in `numbers`.
bool read_layout(std::string_view text, std::string_view layout, int* numbers, size_t count) {
    constexpr std::string_view NUMBER = "%d";
    size_t taken = 0;
    while (!layout.empty()) {
        if (layout.substr(0, NUMBER.size()) == NUMBER) {
            const size_t end = text.find('\n');
            if (end == std::string_view::npos || end == 0 || taken == count ||
                !whole_int32(text.substr(0, end), &numbers[taken])) {
                return false;
            }
            ++taken;
            text.remove_prefix(end);
            layout.remove_prefix(NUMBER.size());
            continue;
        }
        if (text.empty() || text.front() != layout.front()) return false;
        text.remove_prefix(1);
        layout.remove_prefix(1);
    }
    return text.empty() && taken == count;
}

std::string cell(int value, bool shown) { return shown ? std::to_string(value) : std::string("-"); }

}  // namespace

bool bucket_status_parse(std::string_view text, bucket_status* out) {
    bucket_status status;
    int numbers[4] = {};
    if (read_layout(text, PLUGIN_STATUS_NOT_ACTIVE, numbers, 1)) {
        status.type = numbers[0];
        status.active = false;
        *out = status;
        return true;
    }
    if (!read_layout(text, PLUGIN_STATUS_ACTIVE, numbers, 4)) return false;
    status.type = numbers[0];
    status.active = true;
    status.max_token = numbers[1];
    status.token = numbers[2];
    status.token_per_second = numbers[3];
    *out = status;
    return true;
}

bool bucket_status_from_answer(const reply_answer& answer, std::vector<bucket_status>* buckets,
                               std::string* problem) {
    buckets->clear();
    bool seen[BUCKET_TYPES] = {};
    for (const reply_output& output : answer.outputs) {
        if (output.tag != PLUGIN_STATUS_TAG) continue;
        bucket_status status;
        if (!bucket_status_parse(output.text, &status)) {
            *problem = "a bucket's status text does not read as one";
            return false;
        }
        if (status.type < 0 || status.type >= BUCKET_TYPES) {
            *problem = "it names bucket type " + std::to_string(status.type) + ", and the plug-in has 0 and 1";
            return false;
        }
        if (seen[status.type]) {
            *problem = "it names bucket " + std::to_string(status.type) + " twice";
            return false;
        }
        seen[status.type] = true;
        buckets->push_back(status);
    }
    return true;
}

std::string bucket_status_table(const std::vector<bucket_status>& buckets) {
    std::string table;
    char line[160];
    // The names of the JSON fields: one name for each figure everywhere.
    std::snprintf(line, sizeof line, "%-6s  %-10s  %9s  %9s  %9s\n", "bucket", "state", "tokens", "capacity",
                  "refill");
    table += line;
    for (const bucket_status& b : buckets) {
        std::snprintf(line, sizeof line, "%-6d  %-10s  %9s  %9s  %9s\n", b.type,
                      b.active ? "active" : "not active", cell(b.token, b.active).c_str(),
                      cell(b.max_token, b.active).c_str(), cell(b.token_per_second, b.active).c_str());
        table += line;
    }
    return table;
}
