// The record a command-2 request leaves in the module's log, and what it
// tells (log_follow.h finds it among the lines the log gained since the
// request was sent). The reply says only that the request was taken; the
// count itself goes to the log alone.
#ifndef TBCTL_COUNT_RECORD_H
#define TBCTL_COUNT_RECORD_H

#include <cstdint>
#include <string>
#include <string_view>

enum class count_kind {
    count,       // "curr token num : <n>"
    no_count,    // "get log token num fail!": the buckets are not active, or no such bucket
    type_error,  // "get log token num fail, type err:<n>": the payload named no type at all
};

struct count_record {
    count_kind kind = count_kind::count;
    int value = 0;  // the count, or the type the module refused
};

// The outcome of a token-count query in a record's message; false for any
// other message.
bool count_record_parse(std::string_view message, count_record* out);

// The bucket a payload plainly names: a whole decimal number. False for any
// other text, whose reading the log does not tell.
bool count_payload_bucket(const std::string& payload, int* bucket);

// "bucket 0: 57 tokens", and the like for the other outcomes.
std::string count_record_text(const std::string& payload, const count_record& record);

#endif
