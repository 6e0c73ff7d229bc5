// The bucket settings read from the agent's ini file at start-up.
#ifndef TOKEN_BUCKET_BUCKET_CONFIG_H
#define TOKEN_BUCKET_BUCKET_CONFIG_H

extern "C" {
// Reads the refill amount and capacity of both buckets from the section
// "token_bucket" of "@/../config/cap_log_conf.ini", each value's text read
// as its leading decimal number (see decimal_value.h). 0 when all four were
// found and each is at least 1: the bucket table then holds them. Otherwise
// -1, with the reason logged, and the table is left as it was.
int token_bucket_load_config(void);
}

#endif
