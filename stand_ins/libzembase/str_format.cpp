/*
 * Formats through vsnprintf, so the result is the untruncated length, negative on error.
 */
#include <cstdarg>
#include <cstdio>

#include "libzembase.h"

extern "C" int str_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}
