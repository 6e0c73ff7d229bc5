#include "bucket_status.h"

#include <cstdio>

#include "strict_integer.h"

namespace {

// The number that opens `rest`, up to the line's end, which is taken away
// with it. Only what printf's "%d" writes is a number here.
bool take_number_line(std::string_view* rest, int* out) {
    const size_t end = rest->find('\n');
    if (end == std::string_view::npos || end == 0) return false;
    const std::string_view digits = rest->substr(0, end);
    if (!whole_int32(digits, out)) return false;
    rest->remove_prefix(end + 1);
    return true;
}

bool take_labelled(std::string_view* rest, std::string_view label, int* out) {
    if (rest->substr(0, label.size()) != label) return false;
    rest->remove_prefix(label.size());
    return take_number_line(rest, out);
}

std::string cell(int value, bool shown) { return shown ? std::to_string(value) : std::string("-"); }

}  // namespace

bool bucket_status_parse(std::string_view text, bucket_status* out) {
    bucket_status status;
    std::string_view rest = text;
    if (!take_number_line(&rest, &status.type)) return false;
    if (rest == "not active\n") {
        status.active = false;
        *out = status;
        return true;
    }
    status.active = true;
    if (!take_labelled(&rest, "max_token: ", &status.max_token) ||
        !take_labelled(&rest, "token: ", &status.token) ||
        !take_labelled(&rest, "token_per_second: ", &status.token_per_second) || !rest.empty()) {
        return false;
    }
    *out = status;
    return true;
}

bool bucket_status_from_answer(const reply_answer& answer, std::vector<bucket_status>* buckets,
                               std::string* problem) {
    buckets->clear();
    for (const reply_output& output : answer.outputs) {
        if (output.tag != BUCKET_STATUS_TAG) continue;
        bucket_status status;
        if (!bucket_status_parse(output.text, &status)) {
            *problem = "a bucket's status text does not read as one";
            return false;
        }
        buckets->push_back(status);
    }
    return true;
}

std::string bucket_status_table(const std::vector<bucket_status>& buckets) {
    std::string table;
    char line[160];
    std::snprintf(line, sizeof line, "%-6s  %-10s  %9s  %9s  %16s\n", "bucket", "state", "max_token",
                  "token", "token_per_second");
    table += line;
    for (const bucket_status& b : buckets) {
        std::snprintf(line, sizeof line, "%-6d  %-10s  %9s  %9s  %16s\n", b.type,
                      b.active ? "active" : "not active", cell(b.max_token, b.active).c_str(),
                      cell(b.token, b.active).c_str(), cell(b.token_per_second, b.active).c_str());
        table += line;
    }
    return table;
}
