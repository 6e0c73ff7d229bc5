// The bucket settings read from the agent's ini file at start-up.
#ifndef TOKEN_BUCKET_BUCKET_CONFIG_H
#define TOKEN_BUCKET_BUCKET_CONFIG_H

#include <cstdint>

extern "C" {
// Reads the refill amount and capacity of both buckets from the section
// "token_bucket" of "@/../config/cap_log_conf.ini", each value's text read
// as its leading decimal number (see decimal_value.h). 0 when all four were
// found and each is at least 1: the bucket table then holds them. Otherwise
// -1, with the reason logged, and the table is left as it was.
int token_bucket_load_config(void);
}

// A setting's text as a number: white space, one sign, then the decimal
// digits up to the first other character, as atoi reads it; a text that
// does not begin with a number gives 0. Unlike atoi, a number beyond the
// 32-bit range is cut to the nearer limit instead of being undefined.
int32_t token_bucket_setting_value(const char* text);

#endif
