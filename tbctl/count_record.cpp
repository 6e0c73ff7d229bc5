#include "count_record.h"

#include "plugin_texts.h"
#include "text_integer.h"

namespace {

constexpr std::string_view COUNT_MESSAGE = plugin_text_before_number(PLUGIN_LOG_COUNT);
constexpr std::string_view NO_COUNT_MESSAGE = PLUGIN_LOG_NO_COUNT;
constexpr std::string_view TYPE_ERROR_MESSAGE = plugin_text_before_number(PLUGIN_LOG_TYPE_ERROR);

}  // namespace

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

bool count_payload_bucket(const std::string& payload, int* bucket) {
    int32_t plain = 0;
    if (!whole_int32(payload, &plain)) return false;
    *bucket = plain;
    return true;
}

std::string count_record_text(const std::string& payload, const count_record& record) {
    // A payload that is not a plain number is shown as given, since the log
    // does not say which type the module read it as.
    int plain = 0;
    const std::string label =
        count_payload_bucket(payload, &plain) ? "bucket " + payload : "payload \"" + payload + "\"";
    switch (record.kind) {
    case count_kind::count:
        return label + ": " + std::to_string(record.value) + (record.value == 1 ? " token" : " tokens");
    case count_kind::no_count:
        return label + ": no count (the buckets are not active yet, or there is no such bucket)";
    case count_kind::type_error: break;
    }
    return label + ": not a bucket type (read as " + std::to_string(record.value) + ")";
}
