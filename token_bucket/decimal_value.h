// Decimal numbers in outside text: settings values and command payloads.
#ifndef TOKEN_BUCKET_DECIMAL_VALUE_H
#define TOKEN_BUCKET_DECIMAL_VALUE_H

#include <cstdint>

// The leading decimal number of `text` as a 32-bit value, read as strtol
// reads it: white space, one sign, then digits up to the first other
// character; a text that does not begin with a number gives 0. A number
// beyond the 32-bit range gives the nearer limit, on every target alike.
int32_t decimal_value_32(const char* text);

#endif
