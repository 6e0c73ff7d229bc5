// Fuzz target for the reading of a command-2 payload (and of a settings
// value), which any local client of the control channel chooses. The reading
// is checked against a model of the rule written out digit by digit, so a
// platform whose strtol differs (its long is 32 bits on Windows) or a cut to
// 32 bits that goes wrong at the edges shows up as a mismatch.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "decimal_value.h"

namespace {

bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int32_t model(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Past 2^31 the value only saturates, so the sum never needs to grow further.
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > int64_t{INT32_MAX} + 1) magnitude = int64_t{INT32_MAX} + 1;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The payload reaches the handler as a zero-terminated text: what follows
    // a zero byte is never seen.
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    const int32_t read = decimal_value_32(text.c_str());
    const int32_t expected = model(text);
    if (read != expected) {
        std::fprintf(stderr, "payload_fuzz: \"%s\" read as %d, the rule gives %d\n", text.c_str(),
                     read, expected);
        std::abort();
    }
    return 0;
}
