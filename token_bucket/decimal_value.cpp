#include "decimal_value.h"

#include <cstdlib>

int32_t decimal_value_32(const char* text) {
    // strtol saturates instead of overflowing as atoi may; its long is 32
    // bits on Windows and 64 on Linux, so the cut to 32 bits is made here
    // for both.
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}
